// The report's number format for 32-bit floats.
#pragma once

#include <iosfwd>
#include <string>

namespace vintrel {

// Formats `value` as the reports show it. With X the decimal exponent of the leading
// digit of the exact value (before rounding): for -4 <= X <= 6 fixed notation, else
// d.dddddde+XX; in both, six digits after the point, rounded half to even on the exact
// value, then trailing zeros dropped, then a bare point. A negative value (negative
// zero included) gets a leading '-'. Infinities are "inf" and "-inf", NaNs "nan" and
// "-nan", as the C library prints them.
std::string format_number(float value);

// Inserts format_number(value) into `out`.
void write_number(std::ostream& out, float value);

}  // namespace vintrel
