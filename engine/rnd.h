// rnd(n): the engine's random integer, drawn from the program's 15-bit source.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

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

// Fills `values` with values.size() draws of rnd(n), in order: the same values as that
// many calls of rnd(n), with the raw values taken in runs (random15_fill).
inline void rnd_fill(int16_t n, std::span<int16_t> values) {
  constexpr size_t kRun = 64;
  int32_t raw[kRun];
  for (size_t done = 0; done < values.size(); done += kRun) {
    std::span<int32_t> run(raw, std::min(kRun, values.size() - done));
    random15_fill(run);
    for (size_t i = 0; i < run.size(); ++i) values[done + i] = scale_draw(run[i], n);
  }
}

}  // namespace vintrel
