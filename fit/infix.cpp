#include "fit/infix.h"

#include <cassert>
#include <charconv>
#include <cstring>

namespace vintrel {
namespace {

// Precedence levels of printed pieces.
enum Level : int { kSum = 1, kProduct = 2, kUnaryMinus = 3, kPower = 4, kAtom = 5 };

// A printed subexpression. A piece that begins with a unary minus also knows its
// magnitude, so that "x + -y" can be written "x - y".
struct Piece {
  std::string text;
  int level = kAtom;
  bool negative = false;
  std::string magnitude;  // without the leading minus, when negative
  int magnitude_level = kAtom;
};

std::string wrap(const std::string& text, bool parens) { return parens ? "(" + text + ")" : text; }

Piece atom(std::string text) { return Piece{std::move(text), kAtom, false, {}, kAtom}; }

// A number in its own type's shortest text: a float32 constant as a float.
template <typename T>
Piece number(T value) {
  if (value < 0) {
    std::string magnitude = format_number(-value);
    return Piece{"-" + magnitude, kUnaryMinus, true, magnitude, kAtom};
  }
  return atom(format_number(value));
}

Piece negate(const Piece& x) {
  if (x.negative) {
    // -(-y) is y.
    return Piece{x.magnitude, x.magnitude_level, false, {}, kAtom};
  }
  std::string inner = wrap(x.text, x.level <= kSum);
  return Piece{"-" + inner, kUnaryMinus, true, x.text, x.level};
}

Piece binary(const std::string& op, const Piece& left, const Piece& right) {
  if (op == "add" || op == "sub") {
    bool flip = right.negative;
    bool plus = (op == "add") != flip;
    const std::string& r_text = flip ? right.magnitude : right.text;
    int r_level = flip ? right.magnitude_level : right.level;
    bool r_parens = plus ? r_level < kSum : r_level <= kSum;
    if (plus && !r_parens && r_text.starts_with('-')) {
      // x + (-a + b) is x - a + b: a leading minus on the right becomes the operator.
      return Piece{left.text + " - " + r_text.substr(1), kSum, false, {}, kAtom};
    }
    return Piece{
        left.text + (plus ? " + " : " - ") + wrap(r_text, r_parens), kSum, false, {}, kAtom};
  }
  if (op == "mul" || op == "div") {
    bool l_parens = left.level < kProduct;
    bool r_parens =
        op == "mul" ? right.level < kProduct || right.negative : right.level <= kUnaryMinus;
    std::string text =
        wrap(left.text, l_parens) + (op == "mul" ? "*" : "/") + wrap(right.text, r_parens);
    if (left.negative && !l_parens) {
      // "-x*y": the minus leads the product, which can then be flipped as a whole.
      std::string magnitude =
          wrap(left.magnitude, left.magnitude_level < kProduct) + text.substr(left.text.size());
      return Piece{text, kProduct, true, magnitude, kProduct};
    }
    return Piece{text, kProduct, false, {}, kAtom};
  }
  assert(op == "pow");
  return Piece{wrap(left.text, left.level <= kPower) + "^" + wrap(right.text, right.level < kPower),
               kPower,
               false,
               {},
               kAtom};
}

class Writer {
 public:
  Writer(std::span<const Node> nodes, std::span<const float> values, const Vocabulary& vocabulary)
      : nodes_(nodes), values_(values), vocabulary_(vocabulary) {}

  Piece next() {
    assert(position_ < nodes_.size());
    size_t position = position_++;
    const Node& node = nodes_[position];
    auto inputs = vocabulary_.input_names.size();
    if (node.op < inputs) return atom(vocabulary_.input_names[node.op]);
    if (node.op == inputs) return number(values_[position]);
    const Operator& op = *vocabulary_.operators[node.op - inputs - 1];
    std::string name = op.name;
    if (op.arity == 2) {
      Piece left = next();
      Piece right = next();
      return binary(name, left, right);
    }
    Piece x = next();
    if (name == "neg") return negate(x);
    if (name == "square") return binary("pow", x, atom("2"));
    return atom(name + "(" + x.text + ")");
  }

  bool done() const { return position_ == nodes_.size(); }

 private:
  std::span<const Node> nodes_;
  std::span<const float> values_;
  const Vocabulary& vocabulary_;
  size_t position_ = 0;
};

template <typename T>
std::string shortest(T value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  assert(error == std::errc());
  return std::string(buffer, end);
}

}  // namespace

std::string format_number(double value) { return shortest(value); }
std::string format_number(float value) { return shortest(value); }

std::string infix(std::span<const Node> expression, std::span<const float> values,
                  const Vocabulary& vocabulary, double a, double b) {
  assert(values.size() == expression.size());
  Writer writer(expression, values, vocabulary);
  Piece f = writer.next();
  assert(writer.done());
  Piece body = f;
  if (b == -1.0) {
    body = negate(f);
  } else if (b != 1.0) {
    body = binary("mul", number(b), f);
  }
  if (a == 0.0) return body.text;
  return binary("add", body, number(a)).text;
}

}  // namespace vintrel
