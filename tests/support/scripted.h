// Scripted stand-ins for the random source and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/clock.h"
#include "platform/random.h"

namespace vintrel {
class PickTable;
}

namespace vintrel::testing {

// Installs itself as the program's random source for its lifetime. Replays `script`
// value by value; once it runs out it continues from a seeded Pcg15, so a test can
// name the draws it cares about and let the rest run.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::vector<int32_t> script = {}, uint32_t fallback_seed = 1);
  int32_t next() override;
  // Appends values to the script.
  void then(std::initializer_list<int32_t> values);
  // Raw values handed out so far, scripted or not.
  int64_t consumed() const { return consumed_; }
  // Whether every scripted value has been handed out.
  bool exhausted() const { return position_ >= script_.size(); }

 private:
  std::vector<int32_t> script_;
  std::size_t position_ = 0;
  int64_t consumed_ = 0;
  Pcg15 fallback_;
  ScopedRandomSource installed_;
};

// The raw value r for which rnd(n) returns `value` (the smallest such r).
int32_t raw_for(int16_t value, int16_t n);

// The raw value in the middle of those for which `picker`, a roulette (one raw value a
// pick), returns `id`; -1 when none does.
int32_t raw_picking(PickTable& picker, int16_t id);

// Installs itself as the program's clock for its lifetime. Reads `now`, then advances
// it by `step` after every read.
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(int32_t start = 1000, int32_t advance = 0)
      : now(start), step(advance), installed_(*this) {}
  int32_t now_seconds() override;

  int32_t now;
  int32_t step;
  int64_t reads = 0;

 private:
  ScopedClock installed_;
};

}  // namespace vintrel::testing
