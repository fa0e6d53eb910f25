// The program's source of random numbers: 15-bit values, 0 to 32767.
//
// Every random draw in vintrel goes through random15(). By default it comes from a
// built-in Pcg15 generator; tests (or a host program) can install another source for a
// scope with ScopedRandomSource, for instance one that replays a script.
//
// The built-in generator and the installed source are per thread: each thread starts
// with its own built-in generator seeded with 1 and no source installed, and
// seed_random, random15 and ScopedRandomSource act on the calling thread only. So
// populations on different threads draw independently, each from its thread's source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
  static constexpr uint64_t kMultiplier = 6364136223846793005ULL;
  static constexpr uint64_t kIncrement = 1442695040888963407ULL;

  explicit Pcg15(uint32_t seed_value = 1) : state_(seeded_state(seed_value)) {}
  // Restarts the sequence from the low 16 bits of `seed_value`.
  void seed(uint32_t seed_value) { state_ = seeded_state(seed_value); }
  int32_t next() override {
    uint64_t old = state_;
    state_ = step(old);
    return output(old);
  }
  // The whole state, so that a saved run can go on: restore(state()) continues the
  // sequence exactly where it was.
  uint64_t state() const { return state_; }
  void restore(uint64_t state) { state_ = state; }

  // The state a generator seeded with `seed_value` starts from.
  static constexpr uint64_t seeded_state(uint32_t seed_value) {
    // The standard PCG32 seeding: one step from 0, add the seed, one more step.
    return step(step(0) + (seed_value & 0xFFFFu));
  }
  // The state after `state`.
  static constexpr uint64_t step(uint64_t state) { return state * kMultiplier + kIncrement; }
  // The state two steps after `state`: step(step(state)) in one multiply-add.
  static constexpr uint64_t step2(uint64_t state) {
    return state * (kMultiplier * kMultiplier) + (kIncrement * kMultiplier + kIncrement);
  }
  // The 15-bit output of `state`.
  static constexpr int32_t output(uint64_t state) {
    auto xorshifted = static_cast<uint32_t>(((state >> 18u) ^ state) >> 27u);
    auto rot = static_cast<uint32_t>(state >> 59u);
    uint32_t out = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    return static_cast<int32_t>(out >> 17u);
  }

 private:
  uint64_t state_;
};

namespace detail {

// The calling thread's random state. Constant-initialised, so that reaching it costs one
// thread-pointer-relative access and no initialisation check.
struct ThreadRandom {
  uint64_t builtin_state;   // the built-in generator
  RandomSource* installed;  // a source installed with ScopedRandomSource, or null
};
extern constinit thread_local ThreadRandom thread_random;

}  // namespace detail

// Returns the next raw value, 0..32767, from the calling thread's installed source, or
// from its built-in generator when none is installed. The built-in generator is stepped
// in line: it serves every draw of a normal run.
inline int32_t random15() {
  // The thread-local state is read and written by value, never through a reference:
  // GCC 12's null check under UBSan tests such a reference by its offset from the
  // thread pointer, and a small offset reads as null.
  RandomSource* installed = detail::thread_random.installed;
  if (installed == nullptr) [[likely]] {
    uint64_t state = detail::thread_random.builtin_state;
    detail::thread_random.builtin_state = Pcg15::step(state);
    return Pcg15::output(state);
  }
  return installed->next();
}

// Fills `values` with the next values.size() raw values, in order: the same values, from
// the same source, as that many calls of random15(). Keeps the built-in generator's state
// in a register for the whole run, where single calls each store it back, so the chain of
// generator steps runs at the speed of its arithmetic.
inline void random15_fill(std::span<int32_t> values) {
  RandomSource* installed = detail::thread_random.installed;
  if (installed == nullptr) [[likely]] {
    // Two states one step apart, each advanced two steps at a time, so that the two
    // chains of multiplications overlap.
    uint64_t even = detail::thread_random.builtin_state;
    uint64_t odd = Pcg15::step(even);
    size_t i = 0;
    for (; i + 2 <= values.size(); i += 2) {
      values[i] = Pcg15::output(even);
      values[i + 1] = Pcg15::output(odd);
      even = Pcg15::step2(even);
      odd = Pcg15::step2(odd);
    }
    if (i < values.size()) {
      values[i] = Pcg15::output(even);
      even = odd;
    }
    detail::thread_random.builtin_state = even;
    return;
  }
  for (int32_t& value : values) value = installed->next();
}

// Seeds the calling thread's built-in generator from the low 16 bits of `seed_value`.
// Does not affect a source installed with ScopedRandomSource while it is installed.
void seed_random(uint32_t seed_value);

// Installs `source` as the calling thread's random source until destroyed; the
// previous source comes back then. Other threads keep theirs. `source` is not owned and
// must outlive this object, which must be destroyed on the thread that made it.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  [[maybe_unused]] RandomSource* source_;  // checked when it is removed
  RandomSource* previous_;
};

}  // namespace vintrel
