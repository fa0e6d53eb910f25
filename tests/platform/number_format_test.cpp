#include "platform/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

namespace vintrel {
namespace {

TEST(NumberFormatTest, FormatsAsTheReportsShowNumbers) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      // The reports' own examples.
      {0.5f, "0.5"},
      {100.0f, "100"},
      {-12.5f, "-12.5"},
      {0.00123456f, "0.001235"},
      {-12345678.0f, "-1.234568e+07"},
      {1234567.0f, "1234567"},
      {0.0f, "0"},
      // Six digits after the point, not six significant digits.
      {-19.951836f, "-19.951836"},
      {123456.789f, "123456.789062"},
      // Fixed notation up to exponent 6, exponential from 7.
      {9999999.0f, "9999999"},
      {10000000.0f, "1e+07"},
      {-1.537445e11f, "-1.537445e+11"},
      // Fixed from exponent -4, exponential below.
      {0.0001f, "1e-04"},  // the float lies just below 1e-4
      {0.000100001f, "0.0001"},
      {0.00012345f, "0.000123"},
      {0.000099f, "9.9e-05"},
      // The notation comes from the exponent before rounding.
      {0.00099999997f, "0.001"},
      {0.000099999996f, "1e-04"},
      {9.9999999e22f, "1e+23"},
      {0.00000049f, "4.9e-07"},
      // Exact halves round to even; everything else by its exact value.
      {-12345665.0f, "-1.234566e+07"},
      {-12345675.0f, "-1.234568e+07"},
      {0.1f, "0.1"},
      {2.5f, "2.5"},
      {1e15f, "1e+15"},  // 999999986991104 rounds up into a new leading digit
      {1e-15f, "1e-15"},
      // The population's floor value and the float extremes.
      {std::bit_cast<float>(0xFF7D87D7u), "-3.37e+38"},
      {std::numeric_limits<float>::max(), "3.402823e+38"},
      {std::numeric_limits<float>::denorm_min(), "1.401298e-45"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(c.value), c.text) << "for " << c.value;
  }
}

// The C library's digits, with the notation chosen from the exponent of the exact
// value as the reports choose it.
std::string c_library_form(float value) {
  char exact[64];
  std::snprintf(exact, sizeof exact, "%.40e", static_cast<double>(value));
  int exponent = std::atoi(std::strchr(exact, 'e') + 1);
  char text[64];
  bool fixed = exponent >= -4 && exponent <= 6;
  std::snprintf(text, sizeof text, fixed ? "%.6f" : "%.6e", static_cast<double>(value));
  std::string s = text;
  size_t e = fixed ? s.size() : s.find('e');
  std::string mantissa = s.substr(0, e);
  mantissa.erase(mantissa.find_last_not_of('0') + 1);
  if (mantissa.back() == '.') mantissa.pop_back();
  return mantissa + s.substr(e);
}

TEST(NumberFormatTest, AgreesWithTheCLibraryAcrossTheFloats) {
  // A stride through the bit patterns reaches every exponent and sign.
  for (uint64_t i = 0; i < 200000; ++i) {
    auto bits = static_cast<uint32_t>(i * 2654435761u + 12345u);
    float value = std::bit_cast<float>(bits);
    if (!std::isfinite(value) || value == 0.0f) continue;
    ASSERT_EQ(format_number(value), c_library_form(value)) << "bits " << std::hex << bits;
  }
}

TEST(NumberFormatTest, AgreesWithTheCLibraryNearEveryPowerOfTen) {
  // Where the notation switches and where rounding carries into a new digit: the 200
  // floats on either side of every power of ten a float can come near, both signs.
  for (int k = -45; k <= 38; ++k) {
    float near = std::strtof(("1e" + std::to_string(k)).c_str(), nullptr);
    float value = near;
    for (int step = 0; step < 200; ++step) value = std::nextafter(value, 0.0f);
    for (int step = 0; step <= 400 && std::isfinite(value); ++step) {
      if (value != 0.0f) {
        ASSERT_EQ(format_number(value), c_library_form(value)) << "1e" << k << " step " << step;
        ASSERT_EQ(format_number(-value), c_library_form(-value)) << "-1e" << k << " step " << step;
      }
      value = std::nextafter(value, std::numeric_limits<float>::infinity());
    }
  }
}

TEST(NumberFormatTest, WritesIntoTheStream) {
  std::ostringstream out;
  out << "error = ";
  write_number(out, -4.0f);
  EXPECT_EQ(out.str(), "error = -4");
}

}  // namespace
}  // namespace vintrel
