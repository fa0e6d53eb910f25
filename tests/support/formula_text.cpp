/*
 * Evaluates an arithmetic formula given as text, taking the values of its names from one row of
 * float columns. A recursive-descent parser computes the result while it reads, without building a
 * tree: each precedence level calls the next tighter one, and parentheses and function arguments
 * lead back to the loosest. All levels share one read position that only moves forward. Malformed
 * text or an unknown name throws std::invalid_argument.
 */
#include "tests/support/formula_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vintrel::testing {
namespace {

// sum := product (("+" | "-") product)*
// product := unary (("*" | "/") unary)*
// unary := "-" unary | power
// power := atom ("^" unary)?        (right-associative; -x^2 is -(x^2))
// atom := number | name | name "(" sum ")" | "(" sum ")"
class Parser {
 public:
  Parser(const std::string& text, const std::map<std::string, const float*>& columns, size_t row)
      : text_(text), columns_(columns), row_(row) {}

  double whole() {
    double v = sum();
    skip();
    if (at_ != text_.size()) fail("trailing text");
    return v;
  }

 private:
  void skip() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // Skips spaces even when c does not follow, so a failed attempt may move at_ but consumes no
  // token.
  bool take(char c) {
    skip();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument(what + " at " + std::to_string(at_) + " of '" + text_ + "'");
  }

  double sum() {
    double v = product();
    // Folding into v from left to right makes the operators left-associative: 8 - 3 - 2 gives 5,
    // then 3.
    for (;;) {
      if (take('+')) {
        v += product();
      } else if (take('-')) {
        v -= product();
      } else {
        return v;
      }
    }
  }
  double product() {
    double v = unary();
    for (;;) {
      if (take('*')) {
        v *= unary();
      } else if (take('/')) {
        v /= unary();
      } else {
        return v;
      }
    }
  }
  double unary() {
    if (take('-')) return -unary();
    return power();
  }
  double power() {
    double base = atom();
    // The exponent is read as a unary, so it may carry a sign and further powers: 2^-1 is 0.5, and
    // 2^3^2 is 2^9 = 512.
    if (take('^')) return std::pow(base, unary());
    return base;
  }
  double atom() {
    skip();
    if (take('(')) {
      double v = sum();
      if (!take(')')) fail("no ')'");
      return v;
    }
    if (at_ < text_.size() &&
        (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) {
      // strtod also takes an exponent, so the minus in 1.5e-05 belongs to the number and is not
      // read as a subtraction.
      const char* begin = text_.c_str() + at_;
      char* end = nullptr;
      double v = std::strtod(begin, &end);
      at_ += static_cast<size_t>(end - begin);
      return v;
    }
    size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
      ++at_;
    }
    std::string name = text_.substr(start, at_ - start);
    if (name.empty()) fail("no operand");
    if (take('(')) {
      double x = sum();
      if (!take(')')) fail("no ')' after the argument");
      if (name == "sqrt") return std::sqrt(x);
      if (name == "exp") return std::exp(x);
      if (name == "log") return std::log(x);
      if (name == "sin") return std::sin(x);
      if (name == "cos") return std::cos(x);
      if (name == "tanh") return std::tanh(x);
      if (name == "abs") return std::fabs(x);
      fail("unknown function '" + name + "'");
    }
    auto column = columns_.find(name);
    if (column == columns_.end()) fail("unknown name '" + name + "'");
    // The row is not checked against the column's length, so the caller must pass one that every
    // column used has.
    return column->second[row_];
  }

  // The text and the columns are held by reference and must outlive the parser.
  const std::string& text_;
  const std::map<std::string, const float*>& columns_;
  size_t row_;
  size_t at_ = 0;
};

}  // namespace

double evaluate_formula(const std::string& text, const std::map<std::string, const float*>& columns,
                        size_t row) {
  return Parser(text, columns, row).whole();
}

}  // namespace vintrel::testing
