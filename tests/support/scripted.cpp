/*
 * Replays known values in place of chance and time, and works backwards from a wanted draw or pick
 * to the raw value to script.
 */
#include "tests/support/scripted.h"

#include <numeric>

#include "engine/pick_table.h"

namespace vintrel::testing {

// The member declared last installs the source, after the script and fallback are ready.
ScriptedRandom::ScriptedRandom(std::vector<int32_t> script, uint32_t fallback_seed)
    : script_(std::move(script)), fallback_(fallback_seed), installed_(*this) {}

int32_t ScriptedRandom::next() {
  ++consumed_;
  if (position_ < script_.size()) return script_[position_++];
  return fallback_.next();
}

void ScriptedRandom::then(std::initializer_list<int32_t> values) {
  script_.insert(script_.end(), values);
}

// For value 3 of 10 this gives 9831, while 9830 would still yield 2.
int32_t raw_for(int16_t value, int16_t n) {
  // rnd(n) = r * n / 32768 truncated: the smallest r reaching value is ceil(32768 v / n).
  return (32768 * static_cast<int32_t>(value) + n - 1) / n;
}

int32_t raw_picking(PickTable& picker, int16_t id) {
  std::vector<int32_t> every(32768);
  std::iota(every.begin(), every.end(), 0);
  // Listing the raw values in order makes pick number r draw exactly r.
  ScriptedRandom random(every);
  int32_t low = -1;
  int32_t high = -1;
  for (int32_t r = 0; r < 32768; ++r) {
    if (picker.pick() != id) continue;
    if (low < 0) low = r;
    high = r;
  }
  return low < 0 ? -1 : (low + high) / 2;
}

int32_t ScriptedClock::now_seconds() {
  ++reads;
  int32_t t = now;
  now += step;
  return t;
}

}  // namespace vintrel::testing
