// The wall clock in whole seconds, behind a seam that tests can set.
#pragma once

#include <cstdint>

namespace vintrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Returns the current time in whole seconds.
  virtual int32_t now_seconds() = 0;
};

// Returns the current wall-clock seconds from the installed clock (by default the
// system's calendar time, truncated to 32 bits).
int32_t wall_seconds();

// Installs `clock` until destroyed; the previous clock comes back then. `clock` is not
// owned and must outlive this object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace vintrel
