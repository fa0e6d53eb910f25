// Power laws for the start beside the rational models (fit/rational_start.h):
// y = b + a * x_1^p_1 * ... * x_k^p_k over the inputs positive on every row, the exponents
// fitted, then fixed at small integers, halves or thirds where the start's criterion does
// not get worse. Rational models cannot write a real exponent; a power law writes sqrt(x)
// in five nodes where a ratio needs many to come near it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/individual.h"
#include "fit/data_task.h"
#include "fit/rational_start.h"

namespace vintrel {

struct PowerFit {
  std::vector<double> exponents;  // per input; 0 where the input does not enter
  std::vector<uint8_t> fitted;    // per input: 1 where its exponent was left free
  bool offset = true;             // b fitted (else 0)
  int parameters = 0;             // a, b where fitted, and each free exponent
  double mse = 0.0;               // of y - b - a prod x^p over the rows
  double criterion = 0.0;         // as a RationalFit's, on the same floor
};

// The most inputs a power law takes (the first positive ones), and the most
// Levenberg-Marquardt iterations of each fit.
constexpr size_t kMostPowerInputs = 8;
constexpr int kPowerIterations = 30;

// The power law of `rows` (which has a target) over its positive inputs: started from
// least squares on log |y| where y keeps one sign, else from every exponent 1, fitted by
// Levenberg-Marquardt, then b and one exponent at a time made simple (b = 0; an exponent
// an integer, a half or a third, 0 leaving its input out) where the criterion stays as
// low, the others fitted again each time. None where no input is positive, a fit is not
// finite, or every exponent ends at 0. `passes` gains the passes over the rows: one per
// logarithm's column, one per column of the log-linear solve, one per residual and one
// per Jacobian of each fit.
std::vector<PowerFit> power_law_fits(const DataView& rows, int64_t& passes);

// prod x^p (the scaling a + b*f writes the rest) in prefix form: integer powers by
// products and squares, half ones with sqrt where the operators hold it, the others by
// pow or else exp(p log x), negative exponents under div where there is one. False, with
// nothing kept, where the operators cannot write it or it takes more than `max_length`.
bool write_power_law(const PowerFit& fit, const ExpressionOps& ops, int max_length,
                     std::vector<Node>& nodes, std::vector<float>& values);

}  // namespace vintrel
