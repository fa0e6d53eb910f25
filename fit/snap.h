// Simple constants in a fitted formula: 0.5 rather than 0.4871, 2 rather than 1.9998.
#pragma once

#include <cstdint>
#include <vector>

#include "fit/fit_data.h"
#include "fit/search.h"

namespace vintrel {

// The simple values near `v` that a parameter is tried at, simplest first: 0 where
// `with_zero`, then the reduced fractions p/q (q = 1..kSnapDenominator, p != 0) within
// kSnapReach of |v|, by q. None for a v that is not finite, and never v itself.
// A quarter: on a few noisy rows a fitted constant strays further than a tenth from a
// simple truth (2 fitted as 1.79 on 20 rows at 10 % noise, where 5/3 alone was near); the
// criterion still keeps a constant that matters.
constexpr int kSnapDenominator = 4;
constexpr double kSnapReach = 0.25;
std::vector<double> snap_candidates(double v, bool with_zero);

// The parameters of a formula, a + b*f(x; c): the scaling's a and b and the constants c
// of f's nodes. The constants are first fitted on from where the search's few iterations
// left them, kept where that lowers the criterion below. Then each parameter in turn (the constants
// in node order, then b, then a) is tried at its snap_candidates (with 0 for a and the constants,
// not for b, which would leave a constant formula), the free parameters fitted again to the
// training rows (the scaling by least squares, the constants by Levenberg-Marquardt), and the first
// candidate kept whose n log(MSE) + k log(n) over all n training rows (the validation
// rows with them; k the parameters left free) is at most the formula's before it: a
// parameter fixed at a simple value must cost less than a free one is worth. The MSE
// counts at least the float32 floor of the fit (DataTask::error_floor, at least
// kExactUnexplained), so that fits exact to rounding snap freely and a constant that
// matters on exact data stays. A parameter once fixed stays fixed.
//
// Returns `formula` with its constants, a and b and everything computed from them
// (metrics, texts) anew where something changed; as it was otherwise. `island` is one of
// the run's (its task evaluates on data.train()); its search is left as it was.
struct SnapCount {
  int tried = 0;       // candidates fitted
  int snapped = 0;     // parameters fixed at a simple value
  int64_t passes = 0;  // over the training rows, counted as a scoring's are (residuals and
                       // Jacobians one each)
};
FittedFormula snap_formula(Island& island, const FitData& data, const FittedFormula& formula,
                           SnapCount* count = nullptr);

}  // namespace vintrel
