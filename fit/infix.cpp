#include "fit/infix.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vintrel {
namespace {

// A formula as a tree in a normal form: sums and products are flat, with their constant
// term and factor collected apart from the rest.
struct Expr {
  enum Kind { kNumber, kInput, kCall, kPow, kProduct, kSum } kind = kNumber;
  // kNumber: the value; kProduct: the constant factor; kSum: the constant term.
  double number = 0.0;
  int input = 0;
  std::string function;  // kCall: sqrt, exp, log, sin, cos, tanh or abs
  // kCall: the argument; kPow: base and exponent; kProduct: the factors that multiply,
  // then those that divide; kSum: the terms, none of them a number or a sum.
  std::vector<Expr> args;
  size_t multiplying = 0;  // kProduct: how many of args multiply
};

Expr number(double v) {
  Expr e;
  e.number = v;
  return e;
}

bool is_number(const Expr& e) { return e.kind == Expr::kNumber; }

// A product apart: coefficient * (num...) / (den...).
struct Product {
  double coefficient = 1.0;
  std::vector<Expr> num;
  std::vector<Expr> den;
};

Product product_of(const Expr& e) {
  if (is_number(e)) return Product{e.number, {}, {}};
  if (e.kind != Expr::kProduct) return Product{1.0, {e}, {}};
  Product p;
  p.coefficient = e.number;
  auto split = e.args.begin() + static_cast<std::ptrdiff_t>(e.multiplying);
  p.num.assign(e.args.begin(), split);
  p.den.assign(split, e.args.end());
  return p;
}

// --- Writing ---------------------------------------------------------------------------

// Precedence levels of printed pieces.
enum Level : int { kSum = 1, kProduct = 2, kUnaryMinus = 3, kPower = 4, kAtom = 5 };

// A printed subexpression. One that begins with a unary minus also has its magnitude, so
// that a sum writes "x - y" for x plus -y.
struct Piece {
  std::string text;
  int level = kAtom;
  bool negative = false;
  std::string magnitude;  // when negative: the text without its leading minus
};

std::string wrap(const std::string& text, bool parens) { return parens ? "(" + text + ")" : text; }

template <typename T>
std::string shortest(T value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  assert(error == std::errc());
  return std::string(buffer, end);
}

class Writer {
 public:
  Writer(const std::vector<std::string>& names, Digits digits) : names_(names), digits_(digits) {}

  // The text of |v| (v finite).
  std::string magnitude(double v) const {
    v = std::fabs(v);
    if (digits_ == Digits::kShort) {
      auto f = static_cast<float>(v);
      // A value float32 cannot hold keeps its own digits.
      if (std::isfinite(f) && (f != 0.0f || v == 0.0)) return shortest(f);
    }
    return shortest(v);
  }

  Piece number_piece(double v) const {
    std::string m = magnitude(v);
    if (v < 0) return Piece{"-" + m, kUnaryMinus, true, m};
    return Piece{m, kAtom, false, {}};
  }

  Piece write(const Expr& e) const {
    switch (e.kind) {
      case Expr::kNumber:
        return number_piece(e.number);
      case Expr::kInput:
        return Piece{names_[static_cast<size_t>(e.input)], kAtom, false, {}};
      case Expr::kCall:
        return Piece{e.function + "(" + write(e.args[0]).text + ")", kAtom, false, {}};
      case Expr::kPow: {
        Piece base = write(e.args[0]);
        Piece exponent = write(e.args[1]);
        // (-2)^x, (x*y)^2, (x^y)^z; x^(-1), x^(y + 1), but x^y^z is x^(y^z).
        return Piece{wrap(base.text, base.level <= kPower) + "^" +
                         wrap(exponent.text, exponent.level < kPower),
                     kPower,
                     false,
                     {}};
      }
      case Expr::kProduct:
        return write_product(e);
      case Expr::kSum:
        return write_sum(e);
    }
    return {};
  }

 private:
  Piece write_product(const Expr& e) const {
    std::string body;
    std::string coefficient = magnitude(e.number);
    bool shown = coefficient != "1" || e.multiplying == 0;
    if (shown) body = coefficient;
    std::string divisor;
    for (size_t i = 0; i < e.args.size(); ++i) {
      Piece factor = write(e.args[i]);
      std::string text = wrap(factor.text, factor.level <= kUnaryMinus);
      std::string& to = i < e.multiplying ? body : divisor;
      to += (to.empty() ? "" : "*") + text;
    }
    // x/(y*z): the divisors as one product.
    if (!divisor.empty())
      body.append(1, '/').append(wrap(divisor, e.args.size() - e.multiplying > 1));
    if (e.number < 0) return Piece{std::string(1, '-').append(body), kUnaryMinus, true, body};
    return Piece{body, kProduct, false, {}};
  }

  Piece write_sum(const Expr& e) const {
    std::string text;
    for (const Expr& term : e.args) {
      Piece t = write(term);
      if (text.empty()) {
        text = t.text;
      } else {
        text += t.negative ? " - " + t.magnitude : " + " + t.text;
      }
    }
    if (e.number != 0.0) text += (e.number < 0 ? " - " : " + ") + magnitude(e.number);
    return Piece{text, kSum, false, {}};
  }

  const std::vector<std::string>& names_;
  Digits digits_;
};

// --- Simplifying -----------------------------------------------------------------------

class Simplifier {
 public:
  explicit Simplifier(const std::vector<std::string>& names) : key_writer_(names, Digits::kFull) {}

  Expr add(const Expr& x, const Expr& y) const {
    Expr sum;
    sum.kind = Expr::kSum;
    for (const Expr* part : {&x, &y}) {
      if (is_number(*part)) {
        sum.number += part->number;
      } else if (part->kind == Expr::kSum) {
        sum.number += part->number;
        sum.args.insert(sum.args.end(), part->args.begin(), part->args.end());
      } else {
        sum.args.push_back(*part);
      }
    }
    return normal_sum(std::move(sum));
  }

  Expr negate(const Expr& x) const { return multiply(number(-1.0), x); }
  Expr subtract(const Expr& x, const Expr& y) const { return add(x, negate(y)); }

  Expr multiply(const Expr& x, const Expr& y) const {
    if (is_number(x) && y.kind == Expr::kSum) return scale(y, x.number);
    if (is_number(y) && x.kind == Expr::kSum) return scale(x, y.number);
    Product p = product_of(x);
    Product q = product_of(y);
    p.coefficient *= q.coefficient;
    p.num.insert(p.num.end(), q.num.begin(), q.num.end());
    p.den.insert(p.den.end(), q.den.begin(), q.den.end());
    return normal_product(std::move(p));
  }

  Expr divide(const Expr& x, const Expr& y) const {
    Product q = product_of(y);
    // A zero divisor stays written: x/0 is what the expression computes.
    if (q.coefficient == 0.0) {
      Product p = product_of(x);
      p.den.push_back(y);
      return normal_product(std::move(p));
    }
    Product inverse{1.0 / q.coefficient, q.den, q.num};
    return multiply(x, normal_product(std::move(inverse)));
  }

  Expr power(const Expr& base, const Expr& exponent) const {
    if (is_number(exponent)) {
      if (exponent.number == 1.0) return base;
      if (exponent.number == 0.0) return number(1.0);  // as pow gives for any base
      if (is_number(base)) return folded(std::pow(base.number, exponent.number), base, exponent);
    }
    Expr e;
    e.kind = Expr::kPow;
    e.args = {base, exponent};
    return e;
  }

  Expr call(const std::string& function, const Expr& arg) const {
    // abs of what is never negative is that.
    if (function == "abs" && arg.kind == Expr::kCall &&
        (arg.function == "abs" || arg.function == "sqrt" || arg.function == "exp")) {
      return arg;
    }
    if (is_number(arg)) {
      double v = arg.number;
      double r = function == "sqrt"   ? std::sqrt(v)
                 : function == "exp"  ? std::exp(v)
                 : function == "log"  ? std::log(v)
                 : function == "sin"  ? std::sin(v)
                 : function == "cos"  ? std::cos(v)
                 : function == "tanh" ? std::tanh(v)
                                      : std::fabs(v);
      if (std::isfinite(r)) return number(r);
    }
    Expr e;
    e.kind = Expr::kCall;
    e.function = function;
    e.args = {arg};
    return e;
  }

 private:
  // The value of a constant subexpression, or the subexpression where it is not finite.
  Expr folded(double value, const Expr& base, const Expr& exponent) const {
    if (std::isfinite(value)) return number(value);
    Expr e;
    e.kind = Expr::kPow;
    e.args = {base, exponent};
    return e;
  }

  std::string key(const Expr& e) const { return key_writer_.write(e).text; }

  // Numbers written for c*(s), less those for s with c distributed into it.
  static int numbers_saved(const Expr& sum, double c) {
    int saved = std::fabs(c) != 1.0;
    for (const Expr& term : sum.args) {
      double k = product_of(term).coefficient;
      saved += static_cast<int>(std::fabs(k) != 1.0) - static_cast<int>(std::fabs(k * c) != 1.0);
    }
    return saved;
  }

  Expr distributed(const Expr& sum, double c) const {
    Expr scaled;
    scaled.kind = Expr::kSum;
    scaled.number = sum.number * c;
    for (const Expr& term : sum.args) scaled.args.push_back(multiply(number(c), term));
    return normal_sum(std::move(scaled));
  }

  // c*(s) distributed into the sum s where that writes no more numbers.
  Expr scale(const Expr& sum, double c) const {
    if (c == 0.0) return number(0.0);
    if (numbers_saved(sum, c) >= 0) return distributed(sum, c);
    return normal_product(Product{c, {sum}, {}});
  }

  // Equal factors merged into powers: x*y*x is x^2*y.
  std::vector<Expr> merged_factors(const std::vector<Expr>& factors) const {
    std::vector<Expr> merged;
    std::vector<std::string> keys;
    std::vector<int> counts;
    for (const Expr& f : factors) {
      std::string k = key(f);
      size_t i = 0;
      while (i < keys.size() && keys[i] != k) ++i;
      if (i == keys.size()) {
        merged.push_back(f);
        keys.push_back(k);
        counts.push_back(1);
      } else {
        ++counts[i];
      }
    }
    for (size_t i = 0; i < merged.size(); ++i) {
      if (counts[i] > 1) merged[i] = power(merged[i], number(counts[i]));
    }
    return merged;
  }

  Expr normal_product(Product p) const {
    // Zero times anything finite is zero (a NaN or an infinity of a factor makes the whole
    // expression one, and such a formula is never written).
    if (p.coefficient == 0.0) return number(0.0);
    // A sum factor leads with a plus: (-x - y)*z is -(x + y)*z.
    for (std::vector<Expr>* factors : {&p.num, &p.den}) {
      for (Expr& f : *factors) {
        if (f.kind == Expr::kSum && product_of(f.args[0]).coefficient < 0) {
          f = distributed(f, -1.0);
          p.coefficient = -p.coefficient;
        }
      }
    }
    // c*x*(s) is x*(c*s) where that writes fewer numbers.
    size_t sums = 0;
    for (const Expr& f : p.num) sums += f.kind == Expr::kSum;
    if (sums == 1 && p.coefficient != 1.0) {
      for (Expr& f : p.num) {
        if (f.kind == Expr::kSum && numbers_saved(f, p.coefficient) > 0) {
          f = distributed(f, p.coefficient);
          p.coefficient = 1.0;
        }
      }
    }
    p.num = merged_factors(p.num);
    p.den = merged_factors(p.den);
    if (p.num.empty() && p.den.empty()) return number(p.coefficient);
    if (p.coefficient == 1.0 && p.num.size() == 1 && p.den.empty()) return p.num[0];
    Expr e;
    e.kind = Expr::kProduct;
    e.number = p.coefficient;
    e.multiplying = p.num.size();
    e.args = std::move(p.num);
    e.args.insert(e.args.end(), p.den.begin(), p.den.end());
    return e;
  }

  // Terms that differ only in their constant factor merged: x - x is 0, 2*x + x is 3*x.
  Expr normal_sum(Expr sum) const {
    std::vector<Product> parts;
    std::vector<std::string> keys;
    for (const Expr& term : sum.args) {
      Product p = product_of(term);
      std::string k = key(normal_product(Product{1.0, p.num, p.den}));
      size_t i = 0;
      while (i < keys.size() && keys[i] != k) ++i;
      if (i == keys.size()) {
        parts.push_back(std::move(p));
        keys.push_back(k);
      } else {
        parts[i].coefficient += p.coefficient;
      }
    }
    sum.args.clear();
    for (Product& p : parts) {
      if (p.coefficient != 0.0) sum.args.push_back(normal_product(std::move(p)));
    }
    if (sum.args.empty()) return number(sum.number);
    if (sum.number == 0.0 && sum.args.size() == 1) return sum.args[0];
    return sum;
  }

  Writer key_writer_;
};

// Reads the expression's nodes in prefix order into a simplified tree.
class Reader {
 public:
  Reader(std::span<const Node> nodes, const Vocabulary& vocabulary)
      : nodes_(nodes), vocabulary_(vocabulary), simplify_(vocabulary.input_names) {}

  Expr next() {
    assert(position_ < nodes_.size());
    // A constant subexpression is folded as the expression computes it, in float32, so
    // that its shortest float32 text is exactly the value the expression uses.
    if (constant_from(position_)) {
      float v = fold();
      if (std::isfinite(v)) return number(v);
    }
    size_t at = position_++;
    const Node& node = nodes_[at];
    auto inputs = vocabulary_.input_names.size();
    if (node.op < inputs) {
      Expr e;
      e.kind = Expr::kInput;
      e.input = node.op;
      return e;
    }
    if (node.op == inputs) return number(vocabulary_.constant(nodes_, at));
    const Operator& op = *vocabulary_.operators[node.op - inputs - 1];
    std::string_view name = op.name;
    if (op.arity == 2) {
      Expr x = next();
      Expr y = next();
      if (name == "add") return simplify_.add(x, y);
      if (name == "sub") return simplify_.subtract(x, y);
      if (name == "mul") return simplify_.multiply(x, y);
      if (name == "div") return simplify_.divide(x, y);
      if (name == "pow") return simplify_.power(x, y);
      if (name == "powabs") return simplify_.power(simplify_.call("abs", x), y);
      assert(name == "aq");
      Expr root = simplify_.call("sqrt", simplify_.add(number(1.0), simplify_.power(y, number(2))));
      return simplify_.divide(x, root);
    }
    Expr x = next();
    if (name == "neg") return simplify_.negate(x);
    if (name == "square") return simplify_.power(x, number(2));
    if (name == "sqrtabs") return simplify_.call("sqrt", simplify_.call("abs", x));
    if (name == "logabs") return simplify_.call("log", simplify_.call("abs", x));
    return simplify_.call(std::string(name), x);
  }

  bool done() const { return position_ == nodes_.size(); }
  const Simplifier& simplify() const { return simplify_; }

 private:
  // Whether the subexpression at `at` holds no input.
  bool constant_from(size_t at) const {
    auto inputs = vocabulary_.input_names.size();
    int open = 1;
    for (; open > 0; ++at) {
      const Node& node = nodes_[at];
      if (node.op < inputs) return false;
      open += node.op == inputs ? -1 : vocabulary_.operators[node.op - inputs - 1]->arity - 1;
    }
    return true;
  }

  // The value of the constant subexpression at position_, which it passes; position_ is
  // put back where it was when the value is not finite.
  float fold() {
    size_t start = position_;
    float v = fold_next();
    if (!std::isfinite(v)) position_ = start;
    return v;
  }
  float fold_next() {
    size_t at = position_++;
    const Node& node = nodes_[at];
    auto inputs = vocabulary_.input_names.size();
    if (node.op == inputs) return vocabulary_.constant(nodes_, at);
    const Operator& op = *vocabulary_.operators[node.op - inputs - 1];
    float x = fold_next();
    float y = op.arity == 2 ? fold_next() : 0.0f;
    return op.value(x, y);
  }

  std::span<const Node> nodes_;
  const Vocabulary& vocabulary_;
  Simplifier simplify_;
  size_t position_ = 0;
};

}  // namespace

std::string format_number(double value) { return shortest(value); }
std::string format_number(float value) { return shortest(value); }

std::string infix(std::span<const Node> expression, const Vocabulary& vocabulary, double a,
                  double b, Digits digits) {
  Reader reader(expression, vocabulary);
  Expr f = reader.next();
  assert(reader.done());
  const Simplifier& s = reader.simplify();
  Expr scaled = b == 0.0 ? number(a) : s.add(s.multiply(number(b), f), number(a));
  return Writer(vocabulary.input_names, digits).write(scaled).text;
}

}  // namespace vintrel
