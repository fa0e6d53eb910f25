// ConstantFitter: Levenberg-Marquardt over the constants of an expression of a data task,
// with derivatives by reverse mode through the expression's own nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/individual.h"
#include "engine/simd.h"

namespace vintrel {

class DataTask;

// The local derivatives d y / d a and d y / d b of a node of primitive `p` whose
// arguments are a (and b) and whose result is y: the rules the fitter's reverse pass
// applies. 0 where one is not finite, and for a terminal.
void local_derivatives(const Primitive& p, double a, double b, double y, double& da, double& db);

// The model is a + b*f(x; c), f the expression and c the values of its constant nodes;
// Eigen's Levenberg-Marquardt (its MINPACK form) minimises the squared residuals
// a + b*f - y over the task's training rows in c, a and b together. Residuals come from
// the task's batch evaluator, so they are the scoring's own values; the Jacobian comes
// from one forward pass that keeps every node's values and one reverse pass that carries
// d f / d node from the root to the leaves, each operator's local derivatives taken at
// its arguments (0 where one is not finite).
//
// The fitter belongs to one task (which outlives it) and holds buffers for expressions
// of up to max_expr_len nodes; it allocates only what the solver sizes to the
// expression. Its reverse pass runs at instruction-set `level` (supported by the
// processor); every level gives the same values.
class ConstantFitter {
 public:
  ConstantFitter(DataTask& task, int16_t max_expr_len, SimdLevel level = simd_level());
  ~ConstantFitter();
  ConstantFitter(const ConstantFitter&) = delete;
  ConstantFitter& operator=(const ConstantFitter&) = delete;

  // How many constant nodes the expression of `individual` has.
  int constant_count(const Individual& individual) const;
  // Up to `iterations` (>= 1) Levenberg-Marquardt iterations from the individual's
  // constants and the scaling a, b; the constants of the best point the solver reached
  // are left in the individual's values (a step that made the error worse or not finite
  // was never taken). Requires a target in the task's training view. Returns the passes
  // over the training rows it made: residual passes and Jacobian passes together.
  int64_t fit(Individual& individual, double a, double b, int iterations);

  // What a fit from known values ended with.
  struct Outcome {
    int64_t passes = 0;         // residual and Jacobian passes over the training rows
    bool moved = false;         // the constants it ends with differ from those it began with
    bool values_known = false;  // `values` holds f at the constants it ends with
  };
  // As fit() above, from `values`, f at the individual's constants on every training row
  // (so its first residuals take no pass over the rows); on return `values` holds f at
  // the constants it ends with where the outcome says so, and is otherwise unspecified.
  Outcome fit_from(Individual& individual, double a, double b, int iterations,
                   std::vector<float>& values);
  // The expression's values f (into `f`, n values) and d f / d c_k (into `d`, row-major,
  // n rows of constant_count values, constants in node order) on training rows
  // begin..begin+n-1, n <= DataTask::kBlockRows.
  void derivatives(const Individual& individual, int64_t begin, int n, float* f, double* d);

  struct Solver;  // the solver's functor, private to the implementation
  // The reverse pass through one node over n rows (arguments' values, the node's values,
  // its adjoint; out: its arguments' adjoints).
  using CarryFn = void (*)(const float* xa, const float* xb, const float* y, const double* up,
                           double* da_out, double* db_out, int n);

 private:
  // fit_from, or fit where `start` is null (then values is only the solver's store).
  Outcome solve(Individual& individual, double a, double b, int iterations, const float* start,
                std::vector<float>& values);
  // The expression's children links and its constants (constants_), for block_pass.
  void link(const Individual& individual);
  // Forward and reverse pass over one block of an expression that link() has seen; leaves
  // the node columns and adjoints.
  void block_pass(const Individual& individual, int64_t begin, int n);
  // The adjoint column of node i.
  double* adjoint(int16_t i);

  DataTask& task_;
  [[maybe_unused]] int16_t max_expr_len_;  // read by an assert only
  // Per primitive of the task: its reverse pass.
  std::vector<CarryFn> carry_;
  // Per node of the current expression: where its children's indices start in
  // children_, and its value and adjoint columns.
  std::vector<int16_t> first_child_;
  std::vector<int16_t> children_;
  std::vector<int16_t> stack_;
  std::vector<const float*> arguments_;
  std::vector<float> values_;       // max_expr_len columns of kBlockRows
  std::vector<double> adjoints_;    // the same
  std::vector<int16_t> constants_;  // node indices of the constants, in node order
  std::vector<float> trial_;        // f at the solver's latest residual point
  std::vector<double> trial_x_;     // that point
};

}  // namespace vintrel
