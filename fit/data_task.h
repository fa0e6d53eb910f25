// DataTask: fitting one column of a data set from the others, as a task of the engine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch_evaluator.h"
#include "engine/individual.h"
#include "engine/simd.h"
#include "engine/task.h"

namespace vintrel {

// Non-owning view of rows of a data set: input columns and the target column, all of
// `rows` float32 values. The owner of the columns outlives every view.
struct DataView {
  std::vector<const float*> inputs;
  const float* target = nullptr;  // may be null where no target is known (prediction)
  int64_t rows = 0;

  // Rows begin..begin+count of this view; requires them to lie inside it.
  DataView slice(int64_t begin, int64_t count) const;
};

// An operator the search may use. By default each is the plain function of real numbers
// (div is a/b; sqrt, log and pow are defined where the real functions are), computed in
// float32 with no clamp: where the real function is undefined or overflows, the result
// is a NaN or an infinity, and a formula with one on any training row scores worst. The
// guarded forms have names of their own and compute exactly what `meaning` says.
struct Operator {
  const char* name;  // as written in the engine's text form and on the command line
  int16_t arity;
  EvalFn eval_fn;
  BatchVariants batch_fn;  // for every instruction-set level
  // What it computes, in the formulas' own infix over its arguments a (and b):
  // "a/b", "sqrt(abs(a))", "a/sqrt(1 + b^2)". Recorded in model files.
  const char* meaning;
  // The operator on one pair of arguments (b unused by unary ones), as both evaluation
  // paths compute it.
  float (*value)(float a, float b);
};

// Every operator, in a fixed order: add, sub, mul, div, neg, square, sqrt, exp, log, sin,
// cos, tanh, abs, pow, then the guarded forms sqrtabs (sqrt(abs(a))), logabs
// (log(abs(a))), powabs (abs(a)^b) and aq, the analytic quotient a/sqrt(1 + b^2).
std::span<const Operator> all_operators();
// The operator named `name`, or nullptr.
const Operator* find_operator(std::string_view name);

// 256 round and data-scaled values, one of the two sources new constants are drawn
// from (see DataTask).
using ConstantTable = std::array<float, 256>;

// The constant table for data whose training inputs are `train`, in this order:
//   0..39    the integers 1..20 and -1..-20
//   40..101  the reduced fractions p/q (0 < p < q <= 10), each with its negation
//   102..119 k + 1/2 for k = 1..9, each with its negation
//   120..131 0.001, 0.01, 0.1, 100, 1000, 10000, each with its negation
//   132..143 pi, pi/2, 2 pi, e, sqrt(2), ln(2), each with its negation
//   144..255 values on the data's own scale: for each input in turn its mean, minus its
//            mean, its standard deviation and minus that, while room lasts; the rest
//            +-10^t with t evenly spaced from -2 to 3.
ConstantTable make_constant_table(const DataView& train);

// A standard normal deviate from four raw draws of the program's random source
// (Box-Muller on two 30-bit uniforms in (0, 1)).
double normal_deviate();

// Engine name of input column `i` in the text form: "x0", "x1", ...
std::string input_token(int i);
// Engine name of the constant terminal; a node of it is written "c=<value>".
constexpr const char* kConstantName = "c";

// The best a + b*f for an expression's values f over some rows, by least squares.
struct LinearFit {
  double a = 0.0;
  double b = 0.0;
  double mse = 0.0;    // mean squared error of a + b*f
  bool valid = false;  // false when f is constant or not finite over the rows
};

class ConstantFitter;
struct LaneSums;  // the linear scaling's running sums (data_task.cpp)

// The task: primitives in op order x0..x(n-1), c, then the chosen operators; every one
// has a batch routine. A constant node holds its own real number, the node's value
// (Individual::values). A new constant is, with even odds, a value of the constant table
// drawn uniformly, or s * z with z standard normal and s = constant_scale(), the root
// mean square of all training inputs (1 when that is 0 or not finite); the value
// mutation adds to one constant node, drawn uniformly among them, a normal deviate of
// standard deviation |v| / 10 + s / 100.
//
// Scoring optimises first (Lamarckian): with local_iterations() > 0, an expression with
// constants that is not constant over the rows gets that many Levenberg-Marquardt
// iterations over its constants and its scaling a, b (fit/constant_fit.h), and the
// constants it ends with are written back into its nodes when they score better.
// An expression's score is minus the mean squared error of its best
// linear scaling a + b*f over the training rows, in units of the target's variance (so
// 1 - R^2 on the training rows); higher is better, and an expression that is constant
// there, or a NaN or an infinity on any training row, gets kWorstScore. Rows are evaluated in
// blocks of kBlockRows.
// With a parsimony price (set_parsimony), that error counts at least error_floor() and
// is multiplied by (1 + price) for every node beyond the first: a node must cut the
// error by that share to pay for itself, whatever the scale of the data.
// With screening (set_screening), a child of a step whose plain score, the first pass's,
// shows an error above `factor` times that of the reference (its first parent's score, or
// the replaced member's) keeps that plain score without the optimisation.
// With ties at the floor (set_exact_ties) and no price, an error at or below
// error_floor() counts as error_floor() * length / (max_expr_len + 1): below every error
// above the floor, and the shorter of two such fits is the better; every other error is
// the plain one.
// With ties within the noise (set_noise_ties) and no price, an error at or below the tie
// floor, a multiple of the noise the training rows show (fit/noise_estimate.h), counts as
// (floor * (length - 1) + error) / (max_expr_len + 1): below every error above the floor,
// the shorter of two such fits the better, and of one length the lower error.
//
// The task holds views: the columns and the constant table outlive it.
class DataTask : public Task {
 public:
  static constexpr int kBlockRows = 256;
  static constexpr float kWorstScore = -3.4028235e38f;
  static constexpr int kMaxInputs = Task::kMaxPrimitives - 1;

  // Requires 1..kMaxInputs inputs and `input_count + 1 + operators.size()` <=
  // kMaxPrimitives (throws std::length_error otherwise). `train` may lack a target when
  // the task only evaluates (prediction); with one, it needs 2 rows and a target that is
  // not constant (throws std::invalid_argument). `max_expr_len` sizes the evaluator.
  // The batch routines are those of `level`, which the processor must support.
  DataTask(const DataView& train, std::span<const Operator* const> operators,
           const ConstantTable& constants, int16_t max_expr_len, SimdLevel level = simd_level());
  ~DataTask() override;

  // The score above, after the local optimisation; requires a target in the training
  // view. Counts its passes over the training rows in evaluations().
  float fitness(Individual& individual) override;
  // fitness(), but with screening on, the optimisation only for a child that passes it
  // (see above); the pass that decides is the one fitness() makes first, so screening
  // costs no pass.
  float child_fitness(Individual& child, float victim, float parent) override;
  // The score without the optimisation, not counted in evaluations(); the individual's
  // fitness is left alone.
  float score_plain(const Individual& individual);
  // The value mutation above; draws one node index, then four raw values for the
  // deviate. A child without constants is left as it is.
  void mutate_values(Individual& child) override;

  // The most training rows taken as cases for lexicase selection.
  static constexpr int kMostCases = 256;
  // Takes min(train().rows, most) training rows, evenly spaced (row k*rows/count for
  // k = 0..count-1), as the cases from now on (most >= 1; requires a target). A member's
  // errors on them are the absolute residuals |y - (a + b*f)| of its scaled values, a and
  // b of its score's linear fit; +infinity on every case where its score is kWorstScore.
  void use_cases(int most);
  int case_count() const override { return static_cast<int>(case_rows_.size()); }
  // The errors above. Just scored, from the rows' values of the scoring's own passes;
  // else by a pass over the training rows for a and b, and one over the cases, neither
  // counted in evaluations(): what scoring found, computed again.
  void case_errors(const Individual& individual, bool just_scored, std::span<float> out) override;
  // The training rows taken as cases, ascending.
  const std::vector<int64_t>& case_rows() const { return case_rows_; }

  // Levenberg-Marquardt iterations per scoring; 0 (the default) switches it off.
  int local_iterations() const { return local_iterations_; }
  void set_local_iterations(int iterations) { local_iterations_ = iterations; }
  // Passes of expressions over the training rows made by scoring so far: one per plain
  // scoring, one per residual and one per Jacobian pass of the optimisation.
  int64_t evaluations() const { return evaluations_; }
  void set_evaluations(int64_t evaluations) { evaluations_ = evaluations; }
  // The scale s of new constants (see above).
  double constant_scale() const { return constant_scale_; }
  // Points the task's block inputs at rows begin.. of `view` and returns them, the
  // context every batch routine of the task reads.
  const void* block_context(const DataView& view, int64_t begin);

  // Prices every node beyond an expression's first at `per_node` (>= 0; 0: no price,
  // the plain error) in the scores given from now on.
  void set_parsimony(double per_node);
  double parsimony() const { return parsimony_; }
  // What a child's error is measured against when screened.
  enum class ScreenAgainst { kParent, kVictim };
  // Screens children at `factor` (> 0; 0: off, every child optimised) against `against`
  // from now on.
  void set_screening(double factor, ScreenAgainst against) {
    assert(factor >= 0.0);
    screen_factor_ = factor;
    screen_against_ = against;
  }
  double screen_factor() const { return screen_factor_; }
  // Whether fits at the error floor tie but for their lengths (see above), in the scores
  // given from now on; a price has its own floor, so this counts only without one.
  void set_exact_ties(bool on) { exact_ties_ = on; }
  bool exact_ties() const { return exact_ties_; }
  // Ties within `multiple` times the noise variance estimated from the training rows, in
  // the scores given from now on (>= 0; 0: off). Where the estimate cannot tell (its
  // variance is 0) or the floor would be under error_floor(), there are none; a price
  // has its own floor, so this counts only without one, and before exact ties.
  void set_noise_ties(double multiple);
  // The error at or below which fits tie so (a share of the target's variance); 0: none.
  double tie_floor() const { return tie_floor_; }
  // The noise variance the training rows show, over the target's variance (0: none seen
  // or not estimated).
  double noise_share() const { return noise_share_; }
  // The error below which float32 evaluation cannot tell fits apart: (32 float32
  // epsilons)^2 times the training target's mean square over its variance.
  double error_floor() const { return error_floor_; }
  // The unexplained share of the variance (1 - training R^2, at least error_floor() with
  // a price; error_floor() for a fit tied at the floor; the plain error, to the score's
  // precision, for one tied within the noise) that `score` stands for on an
  // expression of `length` nodes.
  double unexplained(float score, int16_t length) const;

  // The best linear scaling of the expression's values over `view` (which has a target).
  LinearFit linear_fit(const Individual& individual, const DataView& view);
  // The expression's values f (before scaling) on every row of `view`, into `out`
  // (view.rows values), evaluated block by block.
  void evaluate(const Individual& individual, const DataView& view, std::span<float> out);
  // The value f on one row by the per-case interpreter; bit-identical to evaluate().
  float evaluate_row(Individual& individual, const DataView& view, int64_t row);

  const DataView& train() const { return train_; }
  // Mean squared deviation of the training target from its mean (0 without a target).
  double target_variance() const { return target_variance_; }
  const ConstantTable& constants() const { return *constants_; }
  int input_count() const { return static_cast<int>(train_.inputs.size()); }
  // The op byte of the constant terminal; input i has op byte i.
  int16_t constant_op() const { return static_cast<int16_t>(input_count()); }

  // The values the per-case interpreter reads for the inputs of the current row.
  std::span<const float> current_row() const { return current_row_; }

 private:
  // Points block_inputs_ at rows begin.. of `view` and evaluates; returns n values.
  const float* evaluate_block(const Individual& individual, const DataView& view, int64_t begin,
                              int n);
  // linear_fit on the training rows, counted; with `keep`, the values f go there too
  // (train_.rows of them), and with `cases`, those of the case rows (case_count()).
  LinearFit train_fit(const Individual& individual, float* keep = nullptr, float* cases = nullptr);
  // The errors on the cases of values `f` there under `fit`, into `out`.
  void errors_of(const LinearFit& fit, const float* f, float* out) const;
  // The fit linear_fit gives on the training rows for an expression whose values there
  // are `f`, without a pass.
  LinearFit fit_of_values(std::span<const float> f) const;
  // fitness(), optimised only when the plain score is at least `bar`.
  float screened_fitness(Individual& individual, double bar);
  // The score of a fit of an expression of `length` nodes.
  float score_of(const LinearFit& fit, int16_t length) const;

  DataView train_;
  const ConstantTable* constants_;
  BatchEvaluator evaluator_;
  void (*add_lanes_)(LaneSums*, const float*, const float*, int, double, double);
  std::vector<const float*> block_inputs_;
  std::vector<float> current_row_;
  double target_mean_ = 0.0;
  double target_variance_ = 0.0;  // mean squared deviation, > 0
  double constant_scale_ = 1.0;
  int local_iterations_ = 0;
  int64_t evaluations_ = 0;
  std::unique_ptr<ConstantFitter> fitter_;  // made at the first optimisation
  std::vector<float> saved_values_;         // the values before an optimisation
  std::vector<float> train_values_;         // f on the training rows, for the optimiser
  // Over the training rows: the sums of t = target - mean and of t * t, in row order.
  double train_sum_y_ = 0.0;
  double train_sum_yy_ = 0.0;
  double parsimony_ = 0.0;
  double error_floor_ = 0.0;
  bool exact_ties_ = false;
  double tie_floor_ = 0.0;
  double noise_share_ = 0.0;
  double screen_factor_ = 0.0;
  ScreenAgainst screen_against_ = ScreenAgainst::kParent;
  std::vector<double> length_factor_;  // (1 + parsimony_)^(length - 1), by length
  // The cases: their rows, their inputs and targets gathered as a view of their own, the
  // values f of the scoring's passes there, and the errors the last scoring found.
  std::vector<int64_t> case_rows_;
  std::vector<std::vector<float>> case_columns_;
  std::vector<float> case_target_;
  DataView case_view_;
  std::vector<float> case_values_;
  std::vector<float> case_refit_values_;
  std::vector<float> last_case_errors_;
};

}  // namespace vintrel
