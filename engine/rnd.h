// rnd(n): the engine's random integer, drawn from the program's 15-bit source.
#pragma once

#include <cstdint>

#include "platform/random.h"

namespace vintrel {

// Returns r * n / 32768 for the next raw value r (0..32767), in 32-bit signed
// arithmetic truncated toward zero: 0..n-1 for n >= 1, and 0 for n = 0.
// Always consumes exactly one raw value, for n = 0 too, so that the order of draws
// does not depend on the values drawn.
inline int16_t rnd(int16_t n) {
  int32_t r = random15();
  return static_cast<int16_t>(r * static_cast<int32_t>(n) / 32768);
}

}  // namespace vintrel
