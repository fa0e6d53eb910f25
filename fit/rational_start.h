// A start for the search: sparse rational models y = P(x) / D(x) over monomials of the
// inputs, fitted by least squares before the first step and planted among the initial
// members as ordinary expressions, which the search then refines or discards.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/individual.h"
#include "fit/data_task.h"

namespace vintrel {

// A monomial: the power of each input.
using Powers = std::vector<uint8_t>;

struct Term {
  Powers powers;
  double coefficient = 0.0;
};

// y = numerator / denominator over the rows, both sums of distinct monomials; a
// polynomial's denominator is the constant 1.
struct RationalFit {
  std::vector<Term> numerator;
  std::vector<Term> denominator;
  int parameters = 0;      // the coefficients fitted (the denominator's first is 1, not fitted)
  double mse = 0.0;        // of y - numerator/denominator over the rows
  double criterion = 0.0;  // n log(mse) + parameters log(n), mse floored (see sparse_rational_fits)
};

// The most monomials in the basis, and the highest total degree of one.
constexpr int kMostMonomials = 60;
constexpr int kMostDegree = 6;
// The most coefficients a model fits.
constexpr int kMostTerms = 12;
// The models a start plants.
constexpr size_t kPlantedModels = 5;

// Every monomial of `inputs` inputs up to the highest total degree (at most kMostDegree)
// whose count stays within kMostMonomials, the constant first, then by degree.
std::vector<Powers> monomial_basis(int inputs);

// The fits of every sparsity level (1..min(kMostTerms, rows/2) coefficients) of forward
// stepwise selections over the monomial basis of `rows` (which has a target): for the
// polynomial, one over the monomials up to each degree, and with `ratios` one for the
// ratio over every monomial, on the linear form y D(x) = P(x) with D = 1 + sum q_k (phi_k -
// mean_k), whose mean over the rows is 1 (D's terms moved to the right). Best first by the
// criterion, the MSE counted as at least kExactUnexplained of the
// target's variance so that exact fits rank by their size; one fit per pair of monomial sets.
// `passes` gains the passes over the rows spent: one per basis column, two per column of the
// products (each column times the target, and its column of the Gram matrix), one per column
// of each level's least-squares solve and one per level's residual. With a `factor` (one
// positive value per row) the fits are y = factor P(x) / D(x), on the linear form
// y D(x) = factor P(x), their parameters counting `extra_parameters` more, and with a
// backward elimination's levels too, from every monomial up to degree 2 in P (and in D
// with `ratios`).
std::vector<RationalFit> sparse_rational_fits(const DataView& rows, bool ratios, int64_t& passes,
                                              std::span<const double> factor = {},
                                              int extra_parameters = 0);

// The operators an expression of a fit may use, as op bytes of a data task of `inputs`
// inputs whose operators are `operators` (-1 where missing).
struct ExpressionOps {
  ExpressionOps(int inputs, std::span<const Operator* const> operators);
  int inputs;
  int16_t add = -1;
  int16_t mul = -1;
  int16_t div = -1;
  int16_t square = -1;
  int16_t sqrt = -1;
  int16_t exp = -1;
  int16_t log = -1;
  int16_t pow = -1;
  int16_t sin = -1;
  int16_t cos = -1;
};

// `fit` as a short expression in prefix form with its constants (one value per node):
// polynomials in Horner form nested by input, the constant term of a polynomial and one
// coefficient of each of P and D left to the linear scaling a + b*f. False, with nothing
// kept, where the operators cannot write it or it takes more than `max_length` nodes.
// Without `constant_to_scaling`, a polynomial's constant term is written too (for a fit
// with a factor, whose scaling cannot take it).
bool write_rational(const RationalFit& fit, const ExpressionOps& ops, int max_length,
                    std::vector<Node>& nodes, std::vector<float>& values,
                    bool constant_to_scaling = true);

// `terms` (distinct monomials, at least one) in prefix form with their coefficients as
// written, appended to `nodes` and `values`; false where the operators cannot write them.
bool write_polynomial(const std::vector<Term>& terms, const ExpressionOps& ops,
                      std::vector<Node>& nodes, std::vector<float>& values);

// `out` and `constants` moved to `nodes` and `values` where `out` takes at most
// `max_length` nodes and every constant is finite; false, with nothing kept, else.
bool keep_written(std::vector<Node>& out, std::vector<float>& constants, int max_length,
                  std::vector<Node>& nodes, std::vector<float>& values);

struct PlantedModel {
  std::vector<Node> nodes;
  std::vector<float> values;
};
struct RationalStart {
  std::vector<PlantedModel> models;  // best first
  int64_t passes = 0;                // over the training rows
  // The best fit's criterion, written or not; infinity where none was fitted.
  double criterion = std::numeric_limits<double>::infinity();
};

// What a start fits.
struct StartKinds {
  bool rational = true;    // sparse_rational_fits, where the operators hold mul
  bool power_laws = true;  // power_law_fits (fit/power_start.h)
};

// The best `most` writable fits of `kinds` on `train` (ratios where the operators hold
// div), ranked together by their criterion, as expressions of at most `max_length` nodes;
// one of each expression.
RationalStart rational_start(const DataView& train, std::span<const Operator* const> operators,
                             int max_length, size_t most, const StartKinds& kinds);

}  // namespace vintrel
