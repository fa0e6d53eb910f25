#include "platform/random.h"

namespace vintrel {
namespace {

constexpr uint64_t kMultiplier = 6364136223846793005ULL;
constexpr uint64_t kIncrement = 1442695040888963407ULL;

Pcg15 builtin_generator;
RandomSource* installed = &builtin_generator;

}  // namespace

void Pcg15::seed(uint32_t seed_value) {
  // The standard PCG32 seeding: one step from 0, add the seed, one more step.
  state_ = 0;
  next();
  state_ += seed_value & 0xFFFFu;
  next();
}

int32_t Pcg15::next() {
  uint64_t old = state_;
  state_ = old * kMultiplier + kIncrement;
  auto xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  auto rot = static_cast<uint32_t>(old >> 59u);
  uint32_t out = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  return static_cast<int32_t>(out >> 17u);
}

int32_t random15() { return installed->next(); }

void seed_random(uint32_t seed_value) { builtin_generator.seed(seed_value); }

ScopedRandomSource::ScopedRandomSource(RandomSource& source) : previous_(installed) {
  installed = &source;
}

ScopedRandomSource::~ScopedRandomSource() { installed = previous_; }

}  // namespace vintrel
