#include "platform/number_format.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>

namespace vintrel {
namespace {

constexpr int kFractionDigits = 6;

// An exact decimal: the value is digits * 10^-scale, digits most significant first.
struct Decimal {
  std::string digits;
  int scale;
};

// The exact decimal value of a finite, non-zero |value|: mantissa * 2^exponent,
// multiplied out digit by digit (a float has at most about 110 significant digits).
Decimal exact_decimal(float magnitude) {
  uint32_t bits = std::bit_cast<uint32_t>(magnitude);
  uint32_t mantissa = bits & 0x7FFFFFu;
  int exponent = static_cast<int>((bits >> 23) & 0xFFu);
  if (exponent == 0) {
    exponent = -149;  // subnormal
  } else {
    mantissa |= 0x800000u;
    exponent -= 150;
  }
  std::string little;  // least significant digit first
  for (; mantissa != 0; mantissa /= 10) little.push_back(static_cast<char>(mantissa % 10));
  auto multiply = [&little](int factor) {
    int carry = 0;
    for (char& d : little) {
      int x = d * factor + carry;
      d = static_cast<char>(x % 10);
      carry = x / 10;
    }
    for (; carry != 0; carry /= 10) little.push_back(static_cast<char>(carry % 10));
  };
  // m * 2^e for e >= 0; m * 5^-e / 10^-e otherwise.
  int scale = 0;
  if (exponent >= 0) {
    for (int i = 0; i < exponent; ++i) multiply(2);
  } else {
    for (int i = 0; i < -exponent; ++i) multiply(5);
    scale = -exponent;
  }
  Decimal result{std::string(little.rbegin(), little.rend()), scale};
  for (char& d : result.digits) d = static_cast<char>(d + '0');
  return result;
}

// Keeps the first `keep` digits (keep >= 1), rounding half to even on the rest.
// Returns true when a carry added a leading digit.
bool round_digits(std::string& digits, size_t keep) {
  if (digits.size() <= keep) {
    digits.append(keep - digits.size(), '0');
    return false;
  }
  char first_dropped = digits[keep];
  bool rest_nonzero = digits.find_first_not_of('0', keep + 1) != std::string::npos;
  bool up = first_dropped > '5' ||
            (first_dropped == '5' && (rest_nonzero || (digits[keep - 1] - '0') % 2 == 1));
  digits.resize(keep);
  if (!up) return false;
  for (size_t i = keep; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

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

  Decimal exact = exact_decimal(std::fabs(value));
  int leading = static_cast<int>(exact.digits.size()) - 1 - exact.scale;  // X
  std::string text;
  if (leading >= -4 && leading <= 6) {
    // The digits down to 10^-6 make round(|value| * 10^6): at least three of them, as
    // X >= -4. Pad to one integer digit and six fraction digits, then place the point.
    std::string digits = exact.digits;
    round_digits(digits, static_cast<size_t>(leading + 1 + kFractionDigits));
    if (digits.size() < kFractionDigits + 1)
      digits.insert(0, kFractionDigits + 1 - digits.size(), '0');
    size_t point = digits.size() - kFractionDigits;
    text = digits.substr(0, point) + "." + digits.substr(point);
  } else {
    std::string digits = exact.digits;
    int exponent = leading;
    if (round_digits(digits, 1 + kFractionDigits)) {
      digits.pop_back();
      ++exponent;
    }
    text = digits.substr(0, 1) + "." + digits.substr(1);
    trim_fraction(text);
    char exponent_text[16];
    int magnitude = exponent < 0 ? -exponent : exponent;
    std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+',
                  magnitude);
    return sign + text + exponent_text;
  }
  trim_fraction(text);
  return sign + text;
}

void write_number(std::ostream& out, float value) { out << format_number(value); }

}  // namespace vintrel
