#include "platform/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace vintrel {
namespace {

constexpr int kFractionDigits = 6;
// Enough digits to write any float exactly (the longest needs 112), so that the
// exponent read from them is that of the value itself, never one a rounding carried.
constexpr int kExactDigits = 120;

// Drops trailing zeros after the point, then a bare point.
void trim_fraction(std::string& text) {
  size_t point = text.find('.');
  if (point == std::string::npos) return;
  size_t end = text.find_last_not_of('0');
  text.resize(end == point ? point : end + 1);
}

}  // namespace

std::string format_number(float value) {
  std::string sign = std::signbit(value) ? "-" : "";
  if (std::isnan(value)) return sign + "nan";
  if (std::isinf(value)) return sign + "inf";
  if (value == 0.0f) return sign + "0";

  float magnitude = std::fabs(value);
  char text[kExactDigits + 16];
  // The notation follows the decimal exponent of the exact value.
  char* end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific,
                            kExactDigits)
                  .ptr;
  *end = '\0';
  int leading = std::atoi(std::strchr(text, 'e') + 1);
  bool fixed = leading >= -4 && leading <= 6;
  end = std::to_chars(text, text + sizeof text, magnitude,
                      fixed ? std::chars_format::fixed : std::chars_format::scientific,
                      kFractionDigits)
            .ptr;
  std::string written(text, end);
  size_t exponent_at = fixed ? written.size() : written.find('e');
  std::string mantissa = written.substr(0, exponent_at);
  trim_fraction(mantissa);
  return sign + mantissa + written.substr(exponent_at);
}

void write_number(std::ostream& out, float value) { out << format_number(value); }

}  // namespace vintrel
