// The expression reader: text in any layout of the writer, or a raw node list.
//
// Character classes of the text form:
//   white space  tab, line feed, vertical tab, form feed, carriage return, blank
//   separators   white space and ':' (skipped before every expression and every ')')
//   delimiters   separators, '(', ')', a zero byte and the end of the input; they end a
//                token and stay in the stream
// A zero byte is taken as the end of a token, as in the C string the token becomes; it
// can never begin an expression, so it stops the read with kReadMissingExpr. Bytes 128
// to 255 are name characters, compared exactly (only A..Z and a..z fold).
#include <charconv>
#include <cstring>
#include <istream>
#include <string>

#include "engine/individual.h"

namespace vintrel {
namespace {

constexpr int kEnd = std::istream::traits_type::eof();
constexpr int kTokenLength = kTextBufferSize - 1;

bool is_white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_separator(int c) { return is_white(c) || c == ':'; }
bool is_delimiter(int c) { return is_separator(c) || c == '(' || c == ')' || c == 0 || c == kEnd; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

void skip_separators(std::istream& in) {
  while (is_separator(in.peek())) in.get();
}

// The value of the digits that begin `text`. Long runs saturate far above every range
// the reader checks, so they fail those checks instead of overflowing.
int32_t digits_value(const char* text) {
  int32_t value = 0;
  for (; is_digit(*text); ++text) {
    if (value < 100000) value = value * 10 + (*text - '0');
  }
  return value;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the whole of text[0..length) is a float (decimal, or inf / nan), stored in
// `value`. Float text that only begins the range is no value.
bool whole_float(const char* text, size_t length, float& value) {
  auto [end, error] = std::from_chars(text, text + length, value);
  return error == std::errc() && end == text + length && length > 0;
}

}  // namespace

int16_t Individual::read(std::istream& in, int16_t text) {
  return text != 0 ? read_text(in) : read_raw(in);
}

int16_t Individual::read_text(std::istream& in) {
  ip_ = 0;
  // Parse into a fresh buffer, so that a failure leaves the old expression whole.
  auto fresh = std::make_unique<Node[]>(static_cast<size_t>(capacity_));
  std::unique_ptr<float[]> fresh_values;
  if (values_) fresh_values = std::make_unique<float[]>(static_cast<size_t>(capacity_));
  int16_t result = parse_expr(in, fresh.get(), fresh_values.get());
  if (result == kReadOk) {
    nodes_.swap(fresh);
    values_.swap(fresh_values);
    length_ = ip_;  // the parser stops just after the expression's last node
  }
  return result;
}

int16_t Individual::read_raw(std::istream& in) {
  auto fresh = std::make_unique<Node[]>(static_cast<size_t>(capacity_));
  std::unique_ptr<float[]> fresh_values;
  if (values_) fresh_values = std::make_unique<float[]>(static_cast<size_t>(capacity_));
  std::string word;
  for (int16_t i = 0; i < capacity_; ++i) {
    int op = 0;
    int operand = 0;
    if (!(in >> op >> operand)) return kReadRawShort;
    fresh[i] = Node{static_cast<uint8_t>(op), static_cast<uint8_t>(operand)};
    if (fresh_values) {
      if (!(in >> word)) return kReadRawShort;
      if (!whole_float(word.data(), word.size(), fresh_values[i])) return kReadBadValue;
    }
  }
  int16_t length = checked_length(fresh.get(), capacity_, primitives_, primitive_count_);
  if (length < 0) return kReadRawInvalid;
  nodes_.swap(fresh);
  values_.swap(fresh_values);
  length_ = length;
  return kReadOk;
}

// expression := separators* ( "(" expression separators* ")" | number | name expression^arity )
//
// The parentheses around one expression are counted rather than recursed into, so a
// long run of "(" costs no stack; recursion follows only the arguments, each of which
// stores a node first, so its depth is bounded by capacity.
int16_t Individual::parse_expr(std::istream& in, Node* buffer, float* values) {
  int64_t open = 0;
  for (;;) {
    skip_separators(in);
    int c = in.peek();
    if (c == ')' || c == kEnd) return kReadMissingExpr;
    if (ip_ >= capacity_) return kReadTooManyNodes;
    if (c != '(') break;
    in.get();
    ++open;
  }

  char* token = shared_text();
  int length = 0;
  while (length < kTokenLength && !is_delimiter(in.peek())) {
    token[length++] = static_cast<char>(in.get());
  }
  token[length] = '\0';
  if (length == 0) return kReadMissingExpr;

  if (is_digit(token[0]) || token[0] == '-') {
    // number := ["-"] digits, anything after the digits ignored; no digits reads as 0
    bool negative = token[0] == '-';
    int32_t value = digits_value(token + (negative ? 1 : 0));
    if (negative) value = -value;
    if (value < -128 || value > 127) return kReadNumberRange;
    if (primitive_count_ < 1 || primitives_[0]->arity != 0) return kReadNumberNoTerminal;
    buffer[ip_] = Node{0, primitives_[0]->operand_for_number(static_cast<int16_t>(value))};
    if (values != nullptr) values[ip_] = 0.0f;
    ++ip_;
  } else {
    // name := primitive-name ["_" digits] ["=" float], the suffix taken at the last "_"
    // when its digits give 0..255; otherwise the whole token is the name. The value part
    // exists only for individuals that keep values: elsewhere "=" is a name character.
    const char* equals = values != nullptr ? std::strchr(token, '=') : nullptr;
    float node_value = 0.0f;
    if (equals != nullptr) {
      if (!whole_float(equals + 1, std::strlen(equals + 1), node_value)) return kReadBadValue;
      token[equals - token] = '\0';
    }
    int32_t operand = 0;
    int suffix = operand_suffix(token, operand);
    if (suffix >= 0) token[suffix] = '\0';
    int16_t found = find_primitive(token);
    if (found < 0) return kReadNameNotFound;
    if (equals != nullptr && !primitives_[found]->has_value) return kReadBadValue;
    buffer[ip_] = Node{static_cast<uint8_t>(found), static_cast<uint8_t>(operand)};
    if (values != nullptr) values[ip_] = node_value;
    ++ip_;
    for (int16_t i = 0; i < primitives_[found]->arity; ++i) {
      int16_t result = parse_expr(in, buffer, values);
      if (result != kReadOk) return result;
    }
  }

  for (; open > 0; --open) {
    skip_separators(in);
    if (in.get() != ')') return kReadMissingClose;
  }
  return kReadOk;
}

int16_t Individual::find_primitive(const char* name) const {
  for (int16_t j = 0; j < primitive_count_; ++j) {
    if (names_equal(name, primitives_[j]->name)) return j;
  }
  return -1;
}

bool Individual::ends_token(int c) { return is_delimiter(c); }

int Individual::operand_suffix(const char* token, int32_t& operand) {
  const char* underscore = std::strrchr(token, '_');
  if (underscore == nullptr || !is_digit(underscore[1])) return -1;
  int32_t value = digits_value(underscore + 1);
  if (value > 255) return -1;
  operand = value;
  return static_cast<int>(underscore - token);
}

bool Individual::names_equal(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  return *a == *b;
}

}  // namespace vintrel
