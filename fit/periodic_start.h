// A start for the search where the operators hold sin or cos: models y = P(x) + c sin(Q(x)),
// P a sparse polynomial of the inputs and Q a short polynomial of one or two of them,
// fitted before the first step and planted among the initial members as ordinary
// expressions, which the search then refines or discards.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/individual.h"
#include "fit/data_task.h"
#include "fit/rational_start.h"

namespace vintrel {

// y = polynomial + amplitude sin(argument) over the rows.
struct PeriodicFit {
  std::vector<Term> polynomial;  // distinct monomials, the constant among them
  std::vector<Term> argument;    // distinct monomials; its constant term is the phase
  double amplitude = 0.0;
  int parameters = 0;      // the coefficients fitted: P's, c and Q's
  double mse = 0.0;        // of y - P - c sin(Q) over the rows
  double criterion = 0.0;  // as a rational fit's: n log(mse) + parameters log(n), mse floored
};

// The models a start plants, and the share of the run's budget of passes it may spend.
constexpr size_t kPeriodicModels = 2;
constexpr double kPeriodicShare = 0.02;

// The best fit of each form of Q that fits within `most_passes` passes over `rows` (which
// have a target), best first by the criterion. The forms, simplest first, in the inputs
// scaled to mean 0 and deviation 1: a u_i, a u_i^2 + b u_i, a u_i + b u_j, and
// a u_i u_j + b u_i + c u_j, their phase and P linear. For each form, Q is screened over a
// fixed grid of scales and centres with P over the monomials up to degree 2, the best
// starts refined by Levenberg-Marquardt on the residual left by P, sin(Q) and cos(Q), and
// P then made sparse by forward selection over the same monomials. `passes` gains the
// passes spent: two for each residual of a Q, one per parameter and one more for each
// Jacobian, two per column of the selection's Gram matrix and one per level's residual.
std::vector<PeriodicFit> periodic_fits(const DataView& rows, int64_t most_passes, int64_t& passes);

// `fit` in prefix form with its constants: P's constant term and c left to the linear
// scaling a + b*f, so P/c + sin(Q) (or cos(Q - pi/2) where the operators hold no sin).
// False, with nothing kept, where the operators cannot write it or it takes more than
// `max_length` nodes.
bool write_periodic(const PeriodicFit& fit, int inputs, std::span<const Operator* const> operators,
                    int max_length, std::vector<Node>& nodes, std::vector<float>& values);

// The best `most` writable fits of periodic_fits on `train` whose criterion is below
// `better_than` (the best fit the rational start found), in at most `most_passes` passes;
// none where the operators hold no add, no mul, or neither sin nor cos.
RationalStart periodic_start(const DataView& train, std::span<const Operator* const> operators,
                             int max_length, size_t most, int64_t most_passes,
                             double better_than = std::numeric_limits<double>::infinity());

}  // namespace vintrel
