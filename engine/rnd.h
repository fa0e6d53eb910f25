// rnd(n): the engine's random integer, drawn from the program's 15-bit source.
#pragma once

#include <cstdint>

#include "platform/random.h"

namespace vintrel {

// r * n / 32768 in 32-bit signed arithmetic, truncated toward zero: the draw rnd(n)
// makes of the raw value r (0..32767). Only r's low 15 bits count: they are all a
// source gives, and knowing it, the compiler divides a product it can see is not
// negative (n a positive constant) by a plain shift.
inline int16_t scale_draw(int32_t r, int16_t n) {
  return static_cast<int16_t>((r & 0x7FFF) * static_cast<int32_t>(n) / 32768);
}

// Returns scale_draw(r, n) for the next raw value r: 0..n-1 for n >= 1, and 0 for n = 0.
// Always consumes exactly one raw value, for n = 0 too, so that the order of draws
// does not depend on the values drawn.
inline int16_t rnd(int16_t n) { return scale_draw(random15(), n); }

}  // namespace vintrel
