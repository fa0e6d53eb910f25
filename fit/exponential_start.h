// A start for the search where the operators hold exp: models y = exp(Q(x)) P(x) / D(x),
// Q a short polynomial of one input (a decay or a peak) and P / D a sparse ratio of
// monomials, fitted before the first step and planted among the initial members as
// ordinary expressions, which the search then refines or discards.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/individual.h"
#include "fit/data_task.h"
#include "fit/rational_start.h"

namespace vintrel {

struct ExponentialFit {
  std::vector<Term> exponent;  // Q over the raw inputs, its constant among its terms
  RationalFit ratio;           // P / D for the factor exp(Q); its criterion counts Q's terms
};

// The models a start plants, and the share of the run's budget of passes it may spend.
constexpr size_t kExponentialModels = 2;
constexpr double kExponentialShare = 0.02;

// The best fit of the form of Q of the least criterion that fits within `most_passes`
// passes over `rows` (which have a target). The forms, in each input u scaled to mean 0
// and deviation 1: a u and a u^2 + b u. For each form, Q is screened over a fixed grid
// (and, where y keeps one sign, from the least-squares fit of log |y|) with P and, with
// `ratios`, D over the monomials up to degree 2 of at most two inputs, else degree 1
// (y D = exp(Q) P linear in their coefficients), the best starts refined by
// Levenberg-Marquardt with P and D projected out; for the form of the least criterion
// P / D is then the rational start's sparse selection with the factor exp(Q). `passes` gains the
// passes spent: two for each residual of a Q, one per parameter and one more for each Jacobian, one
// per form for the fit of log |y| (and one for the logarithm), and the sparse selections' own.
std::vector<ExponentialFit> exponential_fits(const DataView& rows, bool ratios, int64_t most_passes,
                                             int64_t& passes);

// `fit` in prefix form with its constants: exp(Q) times (or over) the ratio, P's scale left
// to the linear scaling a + b*f; a Q that is a (x - c)^2 with a < 0 written so where the
// operators hold square. False, with nothing kept, where the operators cannot write it or
// it takes more than `max_length` nodes.
bool write_exponential(const ExponentialFit& fit, const ExpressionOps& ops, int max_length,
                       std::vector<Node>& nodes, std::vector<float>& values);

// The best `most` writable fits of exponential_fits on `train` whose criterion is below
// `better_than` (the best the other starts found), in at most `most_passes` passes; none
// where the operators hold no exp or no mul.
RationalStart exponential_start(const DataView& train, std::span<const Operator* const> operators,
                                int max_length, size_t most, int64_t most_passes,
                                double better_than = std::numeric_limits<double>::infinity());

}  // namespace vintrel
