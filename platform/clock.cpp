#include "platform/clock.h"

#include <ctime>

namespace vintrel {
namespace {

class SystemClock final : public Clock {
 public:
  int32_t now_seconds() override { return static_cast<int32_t>(std::time(nullptr)); }
};

SystemClock system_clock;
Clock* installed = &system_clock;

}  // namespace

int32_t wall_seconds() { return installed->now_seconds(); }

ScopedClock::ScopedClock(Clock& clock) : previous_(installed) { installed = &clock; }

ScopedClock::~ScopedClock() { installed = previous_; }

}  // namespace vintrel
