#include "fit/power_start.h"

#include <Eigen/Core>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <limits>
#include <unsupported/Eigen/NonLinearOptimization>

#include "fit/least_squares.h"
#include "fit/search.h"

namespace vintrel {
namespace {

// The rows as the fits read them: the logarithm of each positive input, the target.
struct LogRows {
  std::vector<size_t> inputs;  // the input of each column of logs
  Eigen::MatrixXd logs;        // rows x inputs
  Eigen::VectorXd y;
  double floor = 0.0;  // the least MSE the criterion counts
};

// One power law: the exponents of the log columns, which of them are free, a and b.
struct Law {
  Eigen::VectorXd p;
  std::vector<bool> free;
  bool offset = true;
  double a = 0.0;
  double b = 0.0;
  double mse = 0.0;
  double criterion = 0.0;

  int parameters() const {
    return 1 + (offset ? 1 : 0) + static_cast<int>(std::count(free.begin(), free.end(), true));
  }
};

// Eigen's functor over a, then b where the law has one, then the free exponents.
struct LawFunctor : LeastSquaresFunctor {
  const LogRows& rows;
  Law& law;
  int64_t& passes;

  LawFunctor(const LogRows& r, Law& l, int64_t& p) : rows(r), law(l), passes(p) {}

  int inputs() const { return law.parameters(); }
  int values() const { return static_cast<int>(rows.y.size()); }

  Eigen::VectorXd pack() const {
    Eigen::VectorXd x(inputs());
    Eigen::Index k = 0;
    x[k++] = law.a;
    if (law.offset) x[k++] = law.b;
    for (Eigen::Index j = 0; j < law.p.size(); ++j) {
      if (law.free[static_cast<size_t>(j)]) x[k++] = law.p[j];
    }
    return x;
  }
  void unpack(const Eigen::VectorXd& x) const {
    Eigen::Index k = 0;
    law.a = x[k++];
    law.b = law.offset ? x[k++] : 0.0;
    for (Eigen::Index j = 0; j < law.p.size(); ++j) {
      if (law.free[static_cast<size_t>(j)]) law.p[j] = x[k++];
    }
  }
  Eigen::VectorXd powers() const { return (rows.logs * law.p).array().exp().matrix(); }

  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) {
    ++passes;
    unpack(x);
    residuals = (law.b + law.a * powers().array()).matrix() - rows.y;
    if (!residuals.allFinite()) residuals.setConstant(kHugeResidual);
    return 0;
  }
  int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) {
    ++passes;
    unpack(x);
    Eigen::VectorXd g = powers();
    Eigen::Index k = 0;
    jacobian.col(k++) = g;
    if (law.offset) jacobian.col(k++).setOnes();
    for (Eigen::Index j = 0; j < law.p.size(); ++j) {
      if (law.free[static_cast<size_t>(j)]) {
        jacobian.col(k++) = (law.a * g.array() * rows.logs.col(j).array()).matrix();
      }
    }
    if (!jacobian.allFinite())
      jacobian = jacobian.unaryExpr([](double v) { return std::isfinite(v) ? v : 0.0; });
    return 0;
  }
};

// Sets `law`'s a and b (b where it has one) by least squares at its exponents; the MSE
// of that fit, infinity where it is not finite. One pass.
double scale(const LogRows& rows, Law& law, int64_t& passes) {
  Eigen::VectorXd g = (rows.logs * law.p).array().exp().matrix();
  ++passes;
  if (!g.allFinite()) return std::numeric_limits<double>::infinity();
  if (law.offset) {
    double mg = g.mean();
    double my = rows.y.mean();
    double sgg = (g.array() - mg).square().sum();
    law.a = sgg > 0.0 ? ((g.array() - mg) * (rows.y.array() - my)).sum() / sgg : 0.0;
    law.b = my - law.a * mg;
  } else {
    double gg = g.squaredNorm();
    law.a = gg > 0.0 ? g.dot(rows.y) / gg : 0.0;
    law.b = 0.0;
  }
  double mse = ((law.b + law.a * g.array()).matrix() - rows.y).squaredNorm() /
               static_cast<double>(rows.y.size());
  return std::isfinite(mse) ? mse : std::numeric_limits<double>::infinity();
}

// Fits `law`'s a and b at its exponents, then every free parameter by Levenberg-Marquardt;
// its MSE and criterion. False where it is not finite.
bool fit(const LogRows& rows, Law& law, int64_t& passes) {
  const auto n = static_cast<double>(rows.y.size());
  if (!std::isfinite(scale(rows, law, passes))) return false;
  LawFunctor functor(rows, law, passes);
  Eigen::VectorXd x = functor.pack();
  // MINPACK needs at least as many residuals as parameters.
  if (functor.values() >= functor.inputs()) {
    Eigen::LevenbergMarquardt<LawFunctor> lm(functor);
    lm.parameters.maxfev = 2 * kPowerIterations + 1;
    lm.minimize(x);
  }
  functor.unpack(x);
  Eigen::VectorXd residuals(rows.y.size());
  functor(x, residuals);
  law.mse = residuals.squaredNorm() / n;
  if (!std::isfinite(law.mse) || law.mse >= kHugeResidual) return false;
  law.criterion = n * std::log(std::max(law.mse, rows.floor)) + law.parameters() * std::log(n);
  return true;
}

// The exponents each input's is tried at before the fit.
constexpr double kStartingExponents[] = {-2.0, -1.0, -0.5, 0.5, 1.0, 2.0};

// The simple values near an exponent, simplest first: the integer, the half, the third.
std::vector<double> simple_values(double p) {
  std::vector<double> values;
  for (double d : {1.0, 2.0, 3.0}) {
    double v = std::round(p * d) / d;
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  return values;
}

}  // namespace

std::vector<PowerFit> power_law_fits(const DataView& data, int64_t& passes) {
  std::vector<PowerFit> fits;
  const Eigen::Index n = data.rows;
  LogRows rows;
  for (size_t i = 0; i < data.inputs.size() && rows.inputs.size() < kMostPowerInputs; ++i) {
    const float* x = data.inputs[i];
    if (std::all_of(x, x + n, [](float v) { return v > 0.0f && std::isfinite(v); })) {
      rows.inputs.push_back(i);
    }
  }
  const auto k = static_cast<Eigen::Index>(rows.inputs.size());
  if (k == 0 || n < k + 3) return fits;
  rows.logs.resize(n, k);
  for (Eigen::Index j = 0; j < k; ++j) {
    const float* x = data.inputs[rows.inputs[static_cast<size_t>(j)]];
    for (Eigen::Index r = 0; r < n; ++r) rows.logs(r, j) = std::log(static_cast<double>(x[r]));
  }
  passes += k;
  rows.y.resize(n);
  for (Eigen::Index r = 0; r < n; ++r) rows.y[r] = data.target[r];
  if (!rows.y.allFinite()) return fits;
  double variance = (rows.y.array() - rows.y.mean()).square().mean();
  rows.floor = kExactUnexplained * variance;

  Law law;
  law.p = Eigen::VectorXd::Ones(k);
  law.free.assign(static_cast<size_t>(k), true);
  // Where y keeps one sign, log |y| = log |a| + sum p log x is linear.
  double sign = rows.y[0] > 0.0 ? 1.0 : -1.0;
  if ((rows.y.array() * sign > 0.0).all()) {
    Eigen::MatrixXd design(n, k + 1);
    design.col(0).setOnes();
    design.rightCols(k) = rows.logs;
    Eigen::VectorXd logs = (rows.y.array() * sign).log().matrix();
    passes += 1 + (k + 1);
    Eigen::VectorXd solution = design.colPivHouseholderQr().solve(logs);
    if (solution.allFinite()) law.p = solution.tail(k);
  }
  // From there, each exponent in turn set to the best of a few (a and b fitted to each),
  // twice round: the log-linear start ignores b, which can be most of y.
  double lowest = scale(rows, law, passes);
  for (int round = 0; round < 2; ++round) {
    for (Eigen::Index j = 0; j < k; ++j) {
      for (double value : kStartingExponents) {
        Law trial = law;
        trial.p[j] = value;
        double mse = scale(rows, trial, passes);
        if (mse < lowest) {
          lowest = mse;
          law = trial;
        }
      }
    }
  }
  if (!fit(rows, law, passes)) return fits;

  // b and then each exponent made simple where the criterion stays as low.
  Law without = law;
  without.offset = false;
  if (fit(rows, without, passes) && without.criterion <= law.criterion) law = without;
  for (Eigen::Index j = 0; j < k; ++j) {
    Law best = law;
    for (double value : simple_values(law.p[j])) {
      Law trial = law;
      trial.p[j] = value;
      trial.free[static_cast<size_t>(j)] = false;
      if (fit(rows, trial, passes) && trial.criterion <= best.criterion &&
          (best.free[static_cast<size_t>(j)] || trial.criterion < best.criterion)) {
        best = trial;
      }
    }
    law = best;
  }
  if ((law.p.array() == 0.0).all()) return fits;

  PowerFit result;
  result.exponents.assign(data.inputs.size(), 0.0);
  result.fitted.assign(data.inputs.size(), 0);
  for (Eigen::Index j = 0; j < k; ++j) {
    auto input = rows.inputs[static_cast<size_t>(j)];
    result.exponents[input] = law.p[j];
    result.fitted[input] = law.free[static_cast<size_t>(j)] ? 1 : 0;
  }
  result.offset = law.offset;
  result.parameters = law.parameters();
  result.mse = law.mse;
  result.criterion = law.criterion;
  fits.push_back(std::move(result));
  return fits;
}

namespace {

// The largest integer power written by products and squares.
constexpr double kMostIntegerPower = 6.0;

class PowerWriter {
 public:
  explicit PowerWriter(const ExpressionOps& ops) : ops_(ops) {}

  void op(int16_t code) {
    if (code < 0) {
      failed = true;
      return;
    }
    push(static_cast<uint8_t>(code), 0.0f);
  }
  void input(size_t v) { push(static_cast<uint8_t>(v), 0.0f); }
  void constant(double value) {
    auto v = static_cast<float>(value);
    if (!std::isfinite(v)) failed = true;
    push(static_cast<uint8_t>(ops_.inputs), v);
  }
  // x_v^k for an integer k >= 1.
  void integer_power(size_t v, int k) {
    if (k == 1) {
      input(v);
    } else if (k % 2 == 0 && ops_.square >= 0) {
      op(ops_.square);
      integer_power(v, k / 2);
    } else {
      op(ops_.mul);
      input(v);
      integer_power(v, k - 1);
    }
  }
  // x_v^(h/2) for an odd h >= 1: sqrt(x) times an integer power.
  void half_power(size_t v, int h) {
    if (h > 1) {
      op(ops_.mul);
      integer_power(v, h / 2);
    }
    op(ops_.sqrt);
    input(v);
  }
  void append(const PowerWriter& other) {
    nodes.insert(nodes.end(), other.nodes.begin(), other.nodes.end());
    values.insert(values.end(), other.values.begin(), other.values.end());
    failed = failed || other.failed;
  }
  // The product of `factors` (at least one).
  void product(const std::vector<PowerWriter>& factors) {
    for (size_t k = 0; k + 1 < factors.size(); ++k) {
      op(ops_.mul);
      append(factors[k]);
    }
    append(factors.back());
  }

  std::vector<Node> nodes;
  std::vector<float> values;
  bool failed = false;

 private:
  void push(uint8_t code, float value) {
    nodes.push_back(Node{code, 0});
    values.push_back(value);
  }
  const ExpressionOps& ops_;
};

}  // namespace

bool write_power_law(const PowerFit& fit, const ExpressionOps& ops, int max_length,
                     std::vector<Node>& nodes, std::vector<float>& values) {
  std::vector<PowerWriter> above;
  std::vector<PowerWriter> below;
  std::vector<std::pair<size_t, double>> real;  // by pow, or in one exp(sum p log x)
  for (size_t v = 0; v < fit.exponents.size(); ++v) {
    double p = fit.exponents[v];
    if (p == 0.0) continue;
    double magnitude = std::fabs(p);
    bool integer = magnitude == std::round(magnitude) && magnitude <= kMostIntegerPower;
    bool half = !integer && 2.0 * magnitude == std::round(2.0 * magnitude) &&
                magnitude <= kMostIntegerPower && ops.sqrt >= 0;
    if (!(integer || half) || (p < 0.0 && ops.div < 0)) {
      real.emplace_back(v, p);
      continue;
    }
    PowerWriter factor(ops);
    if (integer) {
      factor.integer_power(v, static_cast<int>(magnitude));
    } else {
      factor.half_power(v, static_cast<int>(2.0 * magnitude));
    }
    (p > 0.0 ? above : below).push_back(std::move(factor));
  }
  if (ops.pow >= 0) {
    for (auto [v, p] : real) {
      PowerWriter factor(ops);
      factor.op(ops.pow);
      factor.input(v);
      factor.constant(p);
      above.push_back(std::move(factor));
    }
  } else if (!real.empty()) {
    PowerWriter factor(ops);
    factor.op(ops.exp);
    for (size_t k = 0; k + 1 < real.size(); ++k) factor.op(ops.add);
    for (auto [v, p] : real) {
      factor.op(ops.mul);
      factor.constant(p);
      factor.op(ops.log);
      factor.input(v);
    }
    above.push_back(std::move(factor));
  }
  if (above.empty() && below.empty()) return false;
  PowerWriter whole(ops);
  if (!below.empty()) {
    whole.op(ops.div);
    if (above.empty()) {
      whole.constant(1.0);
    } else {
      whole.product(above);
    }
    whole.product(below);
  } else {
    whole.product(above);
  }
  if (whole.failed || whole.nodes.size() > static_cast<size_t>(max_length)) return false;
  nodes = std::move(whole.nodes);
  values = std::move(whole.values);
  return true;
}

}  // namespace vintrel
