/*
 * A recursive-descent parser that turns text into nodes in prefix order. The expression method
 * looks at the next character and hands over to itself for a parenthesis, or to the number or name
 * branch for a token; the name branch calls it back once per argument. The methods share the
 * position and the node list, and the first code other than kReadOk passes up unchanged, so both
 * stay as they stood when the read failed.
 */
#include "tests/support/reference_reader.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vintrel::testing {
namespace {

// A longer run is not rejected: the token stops after 79 characters and the 80th begins whatever
// is read next.
constexpr std::size_t kLongestToken = 79;
// Digit runs stop growing here, well above 255, the largest value any check accepts.
constexpr long kSaturated = 1000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_separator(char c) { return is_white(c) || c == ':'; }
bool is_delimiter(char c) { return is_separator(c) || c == '(' || c == ')' || c == '\0'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const std::string& a, const char* b) {
  std::string other(b);
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(other[i])) return false;
  }
  return true;
}

// The value of the digits of `text` from `from` on, up to the first other character.
long digits_from(const std::string& text, std::size_t from) {
  long value = 0;
  for (std::size_t i = from; i < text.size() && is_digit(text[i]); ++i) {
    // Clamping at each digit keeps the intermediate result at or below 10000009, which fits even a
    // 32-bit long.
    value = std::min(value * 10 + (text[i] - '0'), kSaturated);
  }
  return value;
}

class Reader {
 public:
  Reader(std::string_view text, const PrimitiveSlot* primitives, int16_t count, int16_t capacity)
      : text_(text), primitives_(primitives), count_(count), capacity_(capacity) {}

  // expression := separators ( "(" expression separators ")" | number | name expression* )
  int16_t expression() {
    skip_separators();
    if (at_end() || peek() == ')') return kReadMissingExpr;
    // Tested before the token is looked at, so a full individual gives this code even for an
    // unknown name; text that ends here or shows a ')' has already returned kReadMissingExpr.
    if (static_cast<long>(nodes.size()) >= capacity_) return kReadTooManyNodes;
    if (peek() == '(') {
      ++at;
      int16_t inner = expression();
      if (inner != kReadOk) return inner;
      skip_separators();
      if (at_end()) return kReadMissingClose;
      char close = text_[at];
      // The character is consumed even when it is not ')', so the position counts it in a failed
      // read too.
      ++at;
      return close == ')' ? kReadOk : kReadMissingClose;
    }
    std::string token;
    while (!at_end() && !is_delimiter(peek()) && token.size() < kLongestToken) {
      token += peek();
      ++at;
    }
    // Separators and parentheses are dealt with above, so only a zero byte can leave the token
    // empty.
    if (token.empty()) return kReadMissingExpr;
    // The first character alone decides for a number: "12ab" reads as 12 and a lone "-" as 0.
    if (is_digit(token[0]) || token[0] == '-') return number(token);
    return name(token);
  }

  std::vector<Node> nodes;
  std::size_t at = 0;

 private:
  bool at_end() const { return at >= text_.size(); }
  char peek() const { return text_[at]; }
  void skip_separators() {
    while (!at_end() && is_separator(peek())) ++at;
  }

  int16_t number(const std::string& token) {
    bool negative = token[0] == '-';
    long value = digits_from(token, negative ? 1 : 0);
    if (negative) value = -value;
    if (value < -128 || value > 127) return kReadNumberRange;
    // Comes after the range check, so 200 gives kReadNumberRange whether or not primitive 0 is a
    // terminal.
    if (count_ < 1 || primitives_[0]->arity != 0) return kReadNumberNoTerminal;
    nodes.push_back(Node{0, primitives_[0]->operand_for_number(static_cast<int16_t>(value))});
    return kReadOk;
  }

  int16_t name(const std::string& token) {
    std::string name = token;
    long operand = 0;
    std::size_t underscore = token.rfind('_');
    // Only a digit right after the last underscore makes a suffix: "x_12" is name "x" with operand
    // 12. "x_300" exceeds 255, so the whole token stays the name and the operand stays 0.
    if (underscore != std::string::npos && underscore + 1 < token.size() &&
        is_digit(token[underscore + 1])) {
      long suffix = digits_from(token, underscore + 1);
      if (suffix <= 255) {
        name = token.substr(0, underscore);
        operand = suffix;
      }
    }
    int found = -1;
    for (int j = 0; j < count_ && found < 0; ++j) {
      if (same_name(name, primitives_[j]->name)) found = j;
    }
    if (found < 0) return kReadNameNotFound;
    // Stored before the arguments are read, which puts a parent ahead of its subtrees; a failing
    // argument leaves this node in the list.
    nodes.push_back(Node{static_cast<uint8_t>(found), static_cast<uint8_t>(operand)});
    for (int argument = 0; argument < primitives_[found]->arity; ++argument) {
      int16_t result = expression();
      if (result != kReadOk) return result;
    }
    return kReadOk;
  }

  std::string_view text_;
  const PrimitiveSlot* primitives_;
  int16_t count_;
  int16_t capacity_;
};

}  // namespace

ReferenceRead reference_read(std::string_view text, const PrimitiveSlot* primitives, int16_t count,
                             int16_t capacity) {
  Reader reader(text, primitives, count, capacity);
  int16_t code = reader.expression();
  return ReferenceRead{code, std::move(reader.nodes), reader.at};
}

}  // namespace vintrel::testing
