// The regression demo's driver: evolve, report, and say whether the target was met.
#pragma once

#include <iosfwd>

namespace vintrel {

// Runs the demo with the default parameters and a population of 2000, writing a
// progress report after every period of at most 5 seconds or 1000 steps and a final
// report to `out`. Stops between periods at 80000 steps or once the best fitness is
// at least -4. Seeds the program's generator from the wall clock. Returns 1 when the
// target was reached, else 0: the program's exit status.
int run_regression_demo(std::ostream& out);

}  // namespace vintrel
