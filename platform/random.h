// The program's one source of random numbers: 15-bit values, 0 to 32767.
//
// Every random draw in vintrel goes through random15(). By default it comes from a
// built-in Pcg15 generator; tests (or a host program) can install another source
// for a scope with ScopedRandomSource, for instance one that replays a script.
#pragma once

#include <cstdint>

namespace vintrel {

// A source of raw 15-bit values.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Returns the next value, in 0..32767.
  virtual int32_t next() = 0;
};

// PCG32 (O'Neill's permuted congruential generator, XSH-RR output on a 64-bit LCG
// state) reduced to the top 15 bits of each 32-bit output. Every one of the 15 bits is
// of full quality; the low bits of a small LCG are not.
class Pcg15 final : public RandomSource {
 public:
  explicit Pcg15(uint32_t seed_value = 1) { seed(seed_value); }
  // Restarts the sequence from the low 16 bits of `seed_value`.
  void seed(uint32_t seed_value);
  int32_t next() override;

 private:
  uint64_t state_ = 0;
};

// Returns the next raw value, 0..32767, from the installed source.
int32_t random15();

// Seeds the built-in generator from the low 16 bits of `seed_value`. Does not affect
// a source installed with ScopedRandomSource while it is installed.
void seed_random(uint32_t seed_value);

// Installs `source` as the program's random source until destroyed; the previous
// source comes back then. `source` is not owned and must outlive this object.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource* previous_;
};

}  // namespace vintrel
