// The regression demo's driver: evolve, report, and say whether the target was met.
#pragma once

#include <iosfwd>

namespace vintrel {

// The demo's exit statuses.
constexpr int kStatusNotReached = 0;    // the step limit came first
constexpr int kStatusReached = 1;       // the best fitness reached the target
constexpr int kStatusOutputFailed = 2;  // a report could not be written

// Runs the demo with the default parameters and a population of 2000, writing a
// progress report after every period of at most 5 seconds or 1000 steps and a final
// report to `out`. Stops between periods at 80000 steps or once the best fitness is
// at least -4. Seeds the program's generator from the wall clock.
//
// `out` is flushed after every report, so that a run stopped from outside keeps every
// report written so far, and checked: once a report fails, the run says so in one line
// on `diagnostics` and stops. Returns kStatusReached, kStatusNotReached or
// kStatusOutputFailed: the program's exit status.
int run_regression_demo(std::ostream& out, std::ostream& diagnostics);
// The same with std::cerr for `diagnostics`.
int run_regression_demo(std::ostream& out);

}  // namespace vintrel
