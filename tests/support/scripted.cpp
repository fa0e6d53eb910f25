#include "tests/support/scripted.h"

namespace vintrel::testing {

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

int32_t raw_for(int16_t value, int16_t n) {
  // rnd(n) = r * n / 32768 truncated: the smallest r reaching value is ceil(32768 v / n).
  return (32768 * static_cast<int32_t>(value) + n - 1) / n;
}

int32_t ScriptedClock::now_seconds() {
  ++reads;
  int32_t t = now;
  now += step;
  return t;
}

}  // namespace vintrel::testing
