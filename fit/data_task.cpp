#include "fit/data_task.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "engine/rnd.h"
#include "fit/constant_fit.h"
#include "fit/noise_estimate.h"

namespace vintrel {
namespace {

// --- The operators' arithmetic, shared by both evaluation paths ------------------------

inline float op_add(float a, float b) { return a + b; }
inline float op_sub(float a, float b) { return a - b; }
inline float op_mul(float a, float b) { return a * b; }
inline float op_div(float a, float b) { return a / b; }
inline float op_pow(float a, float b) { return std::pow(a, b); }
inline float op_neg(float a) { return -a; }
inline float op_square(float a) { return a * a; }
inline float op_sqrt(float a) { return std::sqrt(a); }
inline float op_exp(float a) { return std::exp(a); }
inline float op_log(float a) { return std::log(a); }
inline float op_sin(float a) { return std::sin(a); }
inline float op_cos(float a) { return std::cos(a); }
inline float op_tanh(float a) { return std::tanh(a); }
inline float op_abs(float a) { return std::fabs(a); }
// The guarded forms.
inline float op_sqrtabs(float a) { return std::sqrt(std::fabs(a)); }
inline float op_logabs(float a) { return std::log(std::fabs(a)); }
inline float op_powabs(float a, float b) { return std::pow(std::fabs(a), b); }
inline float op_aq(float a, float b) { return a / std::sqrt(1.0f + b * b); }

template <float (*F)(float, float)>
float eval_binary(Individual& individual) {
  float a = individual.eval_next();
  float b = individual.eval_next();
  return F(a, b);
}

// The batch loops, compiled for every instruction-set level (engine/simd.h). The
// columns of one call never overlap.
template <float (*F)(float, float)>
[[gnu::always_inline]] inline void binary_loop(const BatchArgs& args) {
  const float* __restrict a = args.in[0];
  const float* __restrict b = args.in[1];
  float* __restrict out = args.out;
  for (int i = 0; i < args.n; ++i) out[i] = F(a[i], b[i]);
}

template <float (*F)(float, float)>
constexpr BatchVariants batch_binary = batch_variants<binary_loop<F>>;

template <float (*F)(float)>
float eval_unary(Individual& individual) {
  return F(individual.eval_next());
}

template <float (*F)(float)>
[[gnu::always_inline]] inline void unary_loop(const BatchArgs& args) {
  const float* __restrict a = args.in[0];
  float* __restrict out = args.out;
  for (int i = 0; i < args.n; ++i) out[i] = F(a[i]);
}

template <float (*F)(float)>
constexpr BatchVariants batch_unary = batch_variants<unary_loop<F>>;

template <float (*F)(float, float)>
float value_binary(float a, float b) {
  return F(a, b);
}

template <float (*F)(float)>
float value_unary(float a, float /*unused*/) {
  return F(a);
}

constexpr std::array<Operator, 18> kOperators{{
    {"add", 2, eval_binary<op_add>, batch_binary<op_add>, "a + b", value_binary<op_add>},
    {"sub", 2, eval_binary<op_sub>, batch_binary<op_sub>, "a - b", value_binary<op_sub>},
    {"mul", 2, eval_binary<op_mul>, batch_binary<op_mul>, "a*b", value_binary<op_mul>},
    {"div", 2, eval_binary<op_div>, batch_binary<op_div>, "a/b", value_binary<op_div>},
    {"neg", 1, eval_unary<op_neg>, batch_unary<op_neg>, "-a", value_unary<op_neg>},
    {"square", 1, eval_unary<op_square>, batch_unary<op_square>, "a^2", value_unary<op_square>},
    {"sqrt", 1, eval_unary<op_sqrt>, batch_unary<op_sqrt>, "sqrt(a)", value_unary<op_sqrt>},
    {"exp", 1, eval_unary<op_exp>, batch_unary<op_exp>, "exp(a)", value_unary<op_exp>},
    {"log", 1, eval_unary<op_log>, batch_unary<op_log>, "log(a)", value_unary<op_log>},
    {"sin", 1, eval_unary<op_sin>, batch_unary<op_sin>, "sin(a)", value_unary<op_sin>},
    {"cos", 1, eval_unary<op_cos>, batch_unary<op_cos>, "cos(a)", value_unary<op_cos>},
    {"tanh", 1, eval_unary<op_tanh>, batch_unary<op_tanh>, "tanh(a)", value_unary<op_tanh>},
    {"abs", 1, eval_unary<op_abs>, batch_unary<op_abs>, "abs(a)", value_unary<op_abs>},
    {"pow", 2, eval_binary<op_pow>, batch_binary<op_pow>, "a^b", value_binary<op_pow>},
    {"sqrtabs", 1, eval_unary<op_sqrtabs>, batch_unary<op_sqrtabs>, "sqrt(abs(a))",
     value_unary<op_sqrtabs>},
    {"logabs", 1, eval_unary<op_logabs>, batch_unary<op_logabs>, "log(abs(a))",
     value_unary<op_logabs>},
    {"powabs", 2, eval_binary<op_powabs>, batch_binary<op_powabs>, "abs(a)^b",
     value_binary<op_powabs>},
    {"aq", 2, eval_binary<op_aq>, batch_binary<op_aq>, "a/sqrt(1 + b^2)", value_binary<op_aq>},
}};

// --- Terminals -------------------------------------------------------------------------

// Operator weight: every operator is as likely as any other of its arity.
constexpr int16_t kOperatorWeight = 100;
constexpr int16_t kInputWeight = 100;

class InputPrimitive final : public Primitive {
 public:
  InputPrimitive(int column_index, const DataTask& owner)
      : Primitive(input_token(column_index).c_str(), 0, 0, kInputWeight, &eval, &batch),
        column(column_index),
        task(&owner) {
    column_fn = &in_place;
  }

  static float eval(Individual& individual) {
    const auto& self =
        static_cast<const InputPrimitive&>(individual.primitive(individual.node().op));
    return self.task->current_row()[static_cast<size_t>(self.column)];
  }
  // The context is the input columns, each pointing at the block's first row.
  static const float* in_place(const BatchArgs& args) {
    const auto& self = *static_cast<const InputPrimitive*>(args.primitive);
    return static_cast<const float* const*>(args.context)[self.column];
  }
  static void batch(const BatchArgs& args) {
    const float* column = in_place(args);
    std::copy(column, column + args.n, args.out);
  }

  int column;
  const DataTask* task;
};

}  // namespace

// Its draws go through the run's source like every other.
double normal_deviate() {
  auto uniform = [] {
    auto high = static_cast<uint32_t>(random15() & 0x7FFF);
    auto low = static_cast<uint32_t>(random15() & 0x7FFF);
    return (static_cast<double>(high << 15 | low) + 0.5) / 1073741824.0;
  };
  double u1 = uniform();
  double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

namespace {

[[gnu::always_inline]] inline void constant_fill(const BatchArgs& args);

class ConstantPrimitive final : public Primitive {
 public:
  ConstantPrimitive(const ConstantTable& table, double scale, int16_t draw_weight, SimdLevel level)
      : Primitive(kConstantName, 0, 0, draw_weight, &eval,
                  for_level(batch_variants<constant_fill>, level)),
        values(&table),
        s(scale) {
    has_value = true;
  }

  // One draw for the source; then one for a table entry, or four for a deviate.
  float new_value() const override {
    if (rnd(2) == 0) return (*values)[static_cast<size_t>(rnd(256))];
    return static_cast<float>(s * normal_deviate());
  }
  static float eval(Individual& individual) { return individual.node_value(); }

  const ConstantTable* values;
  double s;
};

inline void constant_fill(const BatchArgs& args) {
  float value = args.value;
  float* __restrict out = args.out;
  for (int i = 0; i < args.n; ++i) out[i] = value;
}

// Sums over rows of the shifted values d = f - shift (the first value seen), which keeps
// the variance of f accurate when its mean is large against its spread. The sums of d
// are kept in kLanes lanes, row r of a view in lane r % kLanes, and added up lane by lane
// at the end: a fixed order, so that every instruction-set level gives the same sums,
// and one the vectoriser can follow.
constexpr int kLanes = 8;
static_assert(DataTask::kBlockRows % kLanes == 0);

}  // namespace

struct LaneSums {
  std::array<double, kLanes> d{};
  std::array<double, kLanes> dd{};
  std::array<double, kLanes> dy{};  // d * (y - target mean)
};

namespace {

// Adds n rows of a block (n a multiple of kLanes but in the last block) to `sums`.
[[gnu::always_inline]] inline void add_lanes(LaneSums* sums, const float* f, const float* y, int n,
                                             double shift, double target_mean) {
  std::array<double, kLanes> sd = sums->d;
  std::array<double, kLanes> sdd = sums->dd;
  std::array<double, kLanes> sdy = sums->dy;
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int k = 0; k < kLanes; ++k) {
      double d = static_cast<double>(f[i + k]) - shift;
      double t = static_cast<double>(y[i + k]) - target_mean;
      sd[k] += d;
      sdd[k] += d * d;
      sdy[k] += d * t;
    }
  }
  for (int k = 0; i + k < n; ++k) {
    double d = static_cast<double>(f[i + k]) - shift;
    double t = static_cast<double>(y[i + k]) - target_mean;
    sd[k] += d;
    sdd[k] += d * d;
    sdy[k] += d * t;
  }
  sums->d = sd;
  sums->dd = sdd;
  sums->dy = sdy;
}

constexpr auto kAddLanes =
    level_variants<add_lanes, LaneSums*, const float*, const float*, int, double, double>;

double lanes_total(const std::array<double, kLanes>& lanes) {
  double total = 0.0;
  for (double lane : lanes) total += lane;
  return total;
}

struct ScalingSums {
  double shift = 0.0;
  LaneSums lanes;
  double sum_y = 0.0;  // (y - target mean), in row order
  double sum_yy = 0.0;
  int64_t rows = 0;

  LinearFit finish(double target_mean) const {
    LinearFit fit;
    auto n = static_cast<double>(rows);
    double sum_d = lanes_total(lanes.d);
    double sum_dd = lanes_total(lanes.dd);
    double sum_dy = lanes_total(lanes.dy);
    double mean_d = sum_d / n;
    double var_f = sum_dd / n - mean_d * mean_d;
    double cov = sum_dy / n - mean_d * (sum_y / n);
    double var_y = sum_yy / n - (sum_y / n) * (sum_y / n);
    double mean_f = shift + mean_d;
    // A NaN or an infinity on any row makes the sum of the values one too (finite
    // float32 values cannot overflow it): such an expression is invalid.
    if (!std::isfinite(sum_d)) return fit;
    // Where the spread of a float32 f is below 1e-4 of its magnitude, its rounding is a
    // share of that spread (1/3000 or more) that the scaling would fit as if it were
    // signal: x + 389152 rounds x to 1/32 and can follow the noise of a few rows, while
    // it reads as a line. Such an f counts as constant.
    bool constant = !(var_f > 1e-8 * mean_f * mean_f) || !(var_f > 1e-60);
    if (constant || !std::isfinite(var_f) || !std::isfinite(cov)) return fit;
    fit.b = cov / var_f;
    fit.a = target_mean + sum_y / n - fit.b * mean_f;
    fit.mse = std::max(0.0, var_y - cov * cov / var_f);
    fit.valid = std::isfinite(fit.a) && std::isfinite(fit.b) && std::isfinite(fit.mse);
    return fit;
  }
};

// The sums of t = y - mean and t * t over the rows, in row order.
void target_sums(const float* y, int64_t rows, double mean, double& sum, double& squares) {
  sum = 0.0;
  squares = 0.0;
  for (int64_t i = 0; i < rows; ++i) {
    double t = static_cast<double>(y[i]) - mean;
    sum += t;
    squares += t * t;
  }
}

double mean_of(const float* values, int64_t n) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += values[i];
  return sum / static_cast<double>(n);
}

}  // namespace

DataView DataView::slice(int64_t begin, int64_t count) const {
  assert(begin >= 0 && count >= 0 && begin + count <= rows);
  DataView part;
  part.inputs.reserve(inputs.size());
  for (const float* column : inputs) part.inputs.push_back(column + begin);
  part.target = target != nullptr ? target + begin : nullptr;
  part.rows = count;
  return part;
}

std::span<const Operator> all_operators() { return kOperators; }

const Operator* find_operator(std::string_view name) {
  for (const Operator& op : kOperators) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

std::string input_token(int i) {
  std::string token = "x";
  return token.append(std::to_string(i));
}

ConstantTable make_constant_table(const DataView& train) {
  ConstantTable table{};
  size_t k = 0;
  auto both = [&](double v) {
    table[k++] = static_cast<float>(v);
    table[k++] = static_cast<float>(-v);
  };
  for (int i = 1; i <= 20; ++i) table[k++] = static_cast<float>(i);
  for (int i = 1; i <= 20; ++i) table[k++] = static_cast<float>(-i);
  for (int q = 2; q <= 10; ++q) {
    for (int p = 1; p < q; ++p) {
      if (std::gcd(p, q) == 1) both(static_cast<double>(p) / q);
    }
  }
  for (int i = 1; i <= 9; ++i) both(i + 0.5);
  for (double v : {0.001, 0.01, 0.1, 100.0, 1000.0, 10000.0}) both(v);
  for (double v : {std::numbers::pi, std::numbers::pi / 2, 2 * std::numbers::pi, std::numbers::e,
                   std::numbers::sqrt2, std::numbers::ln2}) {
    both(v);
  }
  assert(k == 144);
  for (const float* column : train.inputs) {
    if (k + 4 > table.size()) break;
    double mean = mean_of(column, train.rows);
    double squares = 0.0;
    for (int64_t r = 0; r < train.rows; ++r) squares += (column[r] - mean) * (column[r] - mean);
    both(mean);
    both(std::sqrt(squares / static_cast<double>(train.rows)));
  }
  size_t rest = (table.size() - k) / 2;
  for (size_t i = 0; i < rest; ++i) {
    double t =
        rest == 1 ? 0.0 : -2.0 + 5.0 * static_cast<double>(i) / static_cast<double>(rest - 1);
    both(std::pow(10.0, t));
  }
  assert(k == table.size());
  return table;
}

DataTask::DataTask(const DataView& train, std::span<const Operator* const> operators,
                   const ConstantTable& constants, int16_t max_expr_len, SimdLevel level)
    : train_(train),
      constants_(&constants),
      evaluator_(max_expr_len, kBlockRows),
      add_lanes_(for_level(kAddLanes, level)),
      block_inputs_(train.inputs.size()),
      current_row_(train.inputs.size()) {
  int inputs = input_count();
  if (inputs < 1 || inputs + 1 + static_cast<int>(operators.size()) > kMaxPrimitives) {
    throw std::length_error("DataTask: inputs + 1 + operators must be 2 to 100 primitives");
  }
  if (train.target != nullptr) {
    if (train.rows < 2) throw std::invalid_argument("DataTask: fewer than 2 training rows");
    target_mean_ = mean_of(train.target, train.rows);
    double squares = 0.0;
    for (int64_t r = 0; r < train.rows; ++r) {
      double d = train.target[r] - target_mean_;
      squares += d * d;
    }
    target_variance_ = squares / static_cast<double>(train.rows);
    if (!(target_variance_ > 0.0)) throw std::invalid_argument("DataTask: the target is constant");
    target_sums(train.target, train.rows, target_mean_, train_sum_y_, train_sum_yy_);
    double mean_square = target_variance_ + target_mean_ * target_mean_;
    double reach = 32.0 * std::numeric_limits<float>::epsilon();
    error_floor_ = reach * reach * mean_square / target_variance_;
  }

  double squares = 0.0;
  for (const float* column : train.inputs) {
    for (int64_t r = 0; r < train.rows; ++r) squares += static_cast<double>(column[r]) * column[r];
  }
  double rms = std::sqrt(squares / static_cast<double>(inputs * std::max<int64_t>(train.rows, 1)));
  if (std::isfinite(rms) && rms > 0.0) constant_scale_ = rms;

  for (int i = 0; i < inputs; ++i) add_primitive(std::make_unique<InputPrimitive>(i, *this));
  // About a third of terminals drawn are constants when there are several inputs.
  auto constant_weight = static_cast<int16_t>(std::clamp(50 * inputs, 100, 30000));
  add_primitive(
      std::make_unique<ConstantPrimitive>(constants, constant_scale_, constant_weight, level));
  for (const Operator* op : operators) {
    add_primitive(std::make_unique<Primitive>(op->name, op->arity, 0, kOperatorWeight, op->eval_fn,
                                              for_level(op->batch_fn, level)));
  }
}

DataTask::~DataTask() = default;

const void* DataTask::block_context(const DataView& view, int64_t begin) {
  for (size_t j = 0; j < block_inputs_.size(); ++j) block_inputs_[j] = view.inputs[j] + begin;
  return block_inputs_.data();
}

const float* DataTask::evaluate_block(const Individual& individual, const DataView& view,
                                      int64_t begin, int n) {
  return evaluator_.evaluate(individual, n, block_context(view, begin));
}

LinearFit DataTask::linear_fit(const Individual& individual, const DataView& view) {
  assert(view.target != nullptr && view.rows >= 1);
  // The training rows' mean and sums are known; other views centre on their own.
  bool training = view.target == train_.target && view.rows == train_.rows;
  double mean = training ? target_mean_ : mean_of(view.target, view.rows);
  ScalingSums sums;
  if (training) {
    sums.sum_y = train_sum_y_;
    sums.sum_yy = train_sum_yy_;
  } else {
    target_sums(view.target, view.rows, mean, sums.sum_y, sums.sum_yy);
  }
  // Each block's sums are taken as its root column comes out, while it is in cache.
  for (int64_t begin = 0; begin < view.rows; begin += kBlockRows) {
    int n = static_cast<int>(std::min<int64_t>(kBlockRows, view.rows - begin));
    const float* f = evaluate_block(individual, view, begin, n);
    if (begin == 0) sums.shift = f[0];
    add_lanes_(&sums.lanes, f, view.target + begin, n, sums.shift, mean);
  }
  sums.rows = view.rows;
  return sums.finish(mean);
}

LinearFit DataTask::train_fit(const Individual& individual, float* keep, float* cases) {
  ++evaluations_;
  ScalingSums sums;
  sums.sum_y = train_sum_y_;
  sums.sum_yy = train_sum_yy_;
  size_t next_case = 0;
  for (int64_t begin = 0; begin < train_.rows; begin += kBlockRows) {
    int n = static_cast<int>(std::min<int64_t>(kBlockRows, train_.rows - begin));
    const float* f = evaluate_block(individual, train_, begin, n);
    if (keep != nullptr) std::copy(f, f + n, keep + begin);
    if (cases != nullptr) {
      for (; next_case < case_rows_.size() && case_rows_[next_case] < begin + n; ++next_case) {
        cases[next_case] = f[case_rows_[next_case] - begin];
      }
    }
    if (begin == 0) sums.shift = f[0];
    add_lanes_(&sums.lanes, f, train_.target + begin, n, sums.shift, target_mean_);
  }
  sums.rows = train_.rows;
  return sums.finish(target_mean_);
}

LinearFit DataTask::fit_of_values(std::span<const float> f) const {
  assert(static_cast<int64_t>(f.size()) == train_.rows);
  // The blocks and lanes of a pass, so that the sums are those of train_fit.
  ScalingSums sums;
  sums.sum_y = train_sum_y_;
  sums.sum_yy = train_sum_yy_;
  sums.shift = f[0];
  for (int64_t begin = 0; begin < train_.rows; begin += kBlockRows) {
    int n = static_cast<int>(std::min<int64_t>(kBlockRows, train_.rows - begin));
    add_lanes_(&sums.lanes, f.data() + begin, train_.target + begin, n, sums.shift, target_mean_);
  }
  sums.rows = train_.rows;
  return sums.finish(target_mean_);
}

float DataTask::score_of(const LinearFit& fit, int16_t length) const {
  if (!fit.valid) return kWorstScore;
  double error = fit.mse / target_variance_;
  if (parsimony_ > 0.0) {
    error = std::max(error, error_floor_) * length_factor_[static_cast<size_t>(length)];
  } else if (tie_floor_ > 0.0 && error <= tie_floor_) {
    // Fits the noise cannot tell apart rank by length first, then by error.
    error = (tie_floor_ * static_cast<double>(length - 1) + error) /
            static_cast<double>(evaluator_.max_expr_len() + 1);
  } else if (exact_ties_ && error <= error_floor_) {
    // Fits float32 cannot tell apart are ranked by length alone.
    error = error_floor_ * static_cast<double>(length) /
            static_cast<double>(evaluator_.max_expr_len() + 1);
  }
  return static_cast<float>(-error);
}

float DataTask::score_plain(const Individual& individual) {
  assert(train_.target != nullptr);
  return score_of(linear_fit(individual, train_), individual.length());
}

float DataTask::fitness(Individual& individual) { return screened_fitness(individual, -INFINITY); }

float DataTask::child_fitness(Individual& child, float victim, float parent) {
  if (screen_factor_ <= 0.0) return fitness(child);
  float reference = screen_against_ == ScreenAgainst::kVictim ? victim : parent;
  // Scores are minus errors: an error above factor times the reference's is a score
  // below factor times its score. Behind a reference that scored worst, nothing is.
  double bar =
      reference > kWorstScore ? screen_factor_ * static_cast<double>(reference) : -INFINITY;
  return screened_fitness(child, bar);
}

float DataTask::screened_fitness(Individual& individual, double bar) {
  assert(train_.target != nullptr);
  if (!fitter_ && local_iterations_ > 0) {
    fitter_ = std::make_unique<ConstantFitter>(*this, evaluator_.max_expr_len());
  }
  bool optimise = local_iterations_ > 0 && fitter_->constant_count(individual) > 0;
  // The optimiser starts from the values of this pass, so that its first residuals
  // cost no pass of their own.
  if (optimise) train_values_.resize(static_cast<size_t>(train_.rows));
  // With cases, each pass also keeps the case rows' values, and the errors come from
  // the pass whose values the member ends with.
  bool cases = !case_rows_.empty();
  LinearFit fit = train_fit(individual, optimise ? train_values_.data() : nullptr,
                            cases ? case_values_.data() : nullptr);
  LinearFit kept = fit;
  float score = score_of(fit, individual.length());
  if (optimise && fit.valid && static_cast<double>(score) >= bar) {
    // The optimiser works on the individual's own values; the saved ones put them
    // back when the optimised constants do not score better.
    saved_values_.assign(individual.values(), individual.values() + individual.capacity());
    ConstantFitter::Outcome outcome =
        fitter_->fit_from(individual, fit.a, fit.b, local_iterations_, train_values_);
    evaluations_ += outcome.passes;
    // Unmoved constants score what they scored; where the solver's last residuals were
    // taken at its end point, their values give the score without a pass.
    if (outcome.moved) {
      LinearFit refit =
          outcome.values_known
              ? fit_of_values(train_values_)
              : train_fit(individual, nullptr, cases ? case_refit_values_.data() : nullptr);
      float refit_score = score_of(refit, individual.length());
      if (refit_score > score) {
        score = refit_score;
        kept = refit;
        if (cases && outcome.values_known) {
          for (size_t k = 0; k < case_rows_.size(); ++k) {
            case_values_[k] = train_values_[static_cast<size_t>(case_rows_[k])];
          }
        } else if (cases) {
          case_values_.swap(case_refit_values_);
        }
      } else {
        std::copy(saved_values_.begin(), saved_values_.end(), individual.values());
      }
    }
  }
  if (cases) errors_of(kept, case_values_.data(), last_case_errors_.data());
  individual.set_fitness(score);
  return score;
}

void DataTask::use_cases(int most) {
  assert(most >= 1 && train_.target != nullptr);
  auto count = std::min<int64_t>(train_.rows, most);
  case_rows_.resize(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) case_rows_[static_cast<size_t>(k)] = k * train_.rows / count;
  case_columns_.assign(train_.inputs.size(), std::vector<float>(static_cast<size_t>(count)));
  case_target_.resize(static_cast<size_t>(count));
  case_view_ = DataView{};
  for (size_t j = 0; j < train_.inputs.size(); ++j) {
    for (size_t k = 0; k < case_rows_.size(); ++k)
      case_columns_[j][k] = train_.inputs[j][case_rows_[k]];
    case_view_.inputs.push_back(case_columns_[j].data());
  }
  for (size_t k = 0; k < case_rows_.size(); ++k) case_target_[k] = train_.target[case_rows_[k]];
  case_view_.target = case_target_.data();
  case_view_.rows = count;
  case_values_.resize(case_rows_.size());
  case_refit_values_.resize(case_rows_.size());
  last_case_errors_.assign(case_rows_.size(), INFINITY);
}

void DataTask::errors_of(const LinearFit& fit, const float* f, float* out) const {
  for (size_t k = 0; k < case_rows_.size(); ++k) {
    // a + b*f as the reported formula computes it (a alone where b is 0).
    double value = fit.b == 0.0 ? fit.a : fit.a + fit.b * static_cast<double>(f[k]);
    double e = std::fabs(static_cast<double>(case_target_[k]) - value);
    out[k] = fit.valid && std::isfinite(e) ? static_cast<float>(e) : INFINITY;
  }
}

void DataTask::case_errors(const Individual& individual, bool just_scored, std::span<float> out) {
  assert(out.size() == case_rows_.size());
  if (just_scored) {
    std::copy(last_case_errors_.begin(), last_case_errors_.end(), out.begin());
    return;
  }
  LinearFit fit = linear_fit(individual, train_);
  evaluate(individual, case_view_, case_refit_values_);
  errors_of(fit, case_refit_values_.data(), out.data());
}

void DataTask::mutate_values(Individual& child) {
  int16_t constants = 0;
  const Node* nodes = child.nodes();
  for (int16_t i = 0; i < child.length(); ++i) constants += nodes[i].op == constant_op() ? 1 : 0;
  int16_t pick = rnd(constants);
  if (constants == 0) return;
  for (int16_t i = 0; i < child.length(); ++i) {
    if (nodes[i].op != constant_op() || pick-- != 0) continue;
    float& v = child.values()[i];
    double sd = std::fabs(static_cast<double>(v)) / 10.0 + constant_scale_ / 100.0;
    v = static_cast<float>(v + sd * normal_deviate());
    return;
  }
}

void DataTask::set_parsimony(double per_node) {
  assert(per_node >= 0.0 && train_.target != nullptr);
  parsimony_ = per_node;
  length_factor_.assign(static_cast<size_t>(evaluator_.max_expr_len()) + 1, 1.0);
  for (size_t length = 2; length < length_factor_.size(); ++length) {
    length_factor_[length] = length_factor_[length - 1] * (1.0 + per_node);
  }
}

void DataTask::set_noise_ties(double multiple) {
  assert(multiple >= 0.0 && train_.target != nullptr);
  noise_share_ = multiple > 0.0 ? estimate_noise(train_).variance / target_variance_ : 0.0;
  double floor = multiple * noise_share_;
  tie_floor_ = floor > error_floor_ ? floor : 0.0;
}

double DataTask::unexplained(float score, int16_t length) const {
  double error = -static_cast<double>(score);
  if (parsimony_ > 0.0 && score > kWorstScore) {
    error /= length_factor_[static_cast<size_t>(length)];
  } else if (tie_floor_ > 0.0 && score > kWorstScore && error < tie_floor_) {
    error = std::max(0.0, error * static_cast<double>(evaluator_.max_expr_len() + 1) -
                              tie_floor_ * static_cast<double>(length - 1));
  } else if (exact_ties_ && score > kWorstScore && error < error_floor_) {
    error = error_floor_;
  }
  return error;
}

void DataTask::evaluate(const Individual& individual, const DataView& view, std::span<float> out) {
  assert(static_cast<int64_t>(out.size()) == view.rows);
  for (int64_t begin = 0; begin < view.rows; begin += kBlockRows) {
    int n = static_cast<int>(std::min<int64_t>(kBlockRows, view.rows - begin));
    const float* f = evaluate_block(individual, view, begin, n);
    std::copy(f, f + n, out.begin() + begin);
  }
}

float DataTask::evaluate_row(Individual& individual, const DataView& view, int64_t row) {
  assert(row >= 0 && row < view.rows);
  for (size_t j = 0; j < current_row_.size(); ++j) current_row_[j] = view.inputs[j][row];
  return individual.evaluate();
}

}  // namespace vintrel
