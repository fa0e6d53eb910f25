#include "platform/clock.h"

#include <cassert>
#include <ctime>

namespace vintrel {
namespace {

class SystemClock final : public Clock {
 public:
  int32_t now_seconds() override { return static_cast<int32_t>(std::time(nullptr)); }
};

// Stateless, so one serves every thread.
SystemClock system_clock;
constinit thread_local Clock* installed = &system_clock;

}  // namespace

int32_t wall_seconds() { return installed->now_seconds(); }

ScopedClock::ScopedClock(Clock& clock) : clock_(&clock), previous_(installed) {
  installed = &clock;
}

ScopedClock::~ScopedClock() {
  // Scopes nest, each on its own thread: the clock removed is the one installed here.
  assert(installed == clock_);
  installed = previous_;
}

}  // namespace vintrel
