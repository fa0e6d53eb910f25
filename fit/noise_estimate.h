// The variance of the noise in a data set's target, estimated from the data alone.
#pragma once

#include <cstdint>

#include "fit/data_task.h"

namespace vintrel {

// What the estimate saw, for the tests and the notes.
struct NoiseEstimate {
  double variance = 0.0;  // the estimate, in the target's units squared; 0: cannot tell
  int degree = 0;         // of the local polynomials it came from; 0: none could be fitted
  double narrow = 0.0;    // the estimate over the narrow neighbourhoods of that degree
  double wide = 0.0;      // over neighbourhoods twice as wide
};

// The rows of `data` (which has a target) predict each other: for each of up to
// kNoiseRows evenly spaced rows, a polynomial of degree 1, 2 or 3 in the inputs
// (standardised) is fitted by least squares to the targets of its nearest rows and
// predicts the row's own target. Where the function is smooth at the scale of the
// neighbours, the prediction errors are the noise (their variance corrected for the
// neighbours' own noise); where it is not, they are larger. The median of the squared
// errors over the rows, over the median of a chi-square of one degree of freedom, is the
// estimate of a degree, so that a few steep rows do not weigh; the least of the degrees'
// estimates over the fewest neighbours (terms + 2) is the candidate. It is given only when
// it holds: over neighbourhoods of twice the terms + 2 it is at most kNoiseWiderAtMost
// times as large (a function's share grows with the neighbourhood, noise does not), and
// it is at most kNoiseShareAtMost of the target's variance (beyond that the neighbours are
// too far apart to show the function: few rows, many inputs). Else the variance is 0.
NoiseEstimate estimate_noise(const DataView& data);

constexpr int64_t kNoiseRows = 2048;
constexpr double kNoiseWiderAtMost = 1.5;
constexpr double kNoiseShareAtMost = 0.1;

}  // namespace vintrel
