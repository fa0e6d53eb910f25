// The wall clock in whole seconds, behind a seam that tests can set.
//
// The installed clock is per thread: wall_seconds and ScopedClock act on the calling
// thread only, and a thread with no clock installed reads the system's.
#pragma once

#include <cstdint>

namespace vintrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Returns the current time in whole seconds.
  virtual int32_t now_seconds() = 0;
};

// Returns the current wall-clock seconds from the calling thread's installed clock (by
// default the system's calendar time, truncated to 32 bits).
int32_t wall_seconds();

// Installs `clock` as the calling thread's clock until destroyed; the previous clock
// comes back then. Other threads keep theirs. `clock` is not owned and must outlive this
// object, which must be destroyed on the thread that made it.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  [[maybe_unused]] Clock* clock_;  // checked when it is removed
  Clock* previous_;
};

}  // namespace vintrel
