#include "fit/snap.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <unsupported/Eigen/NonLinearOptimization>

#include "fit/constant_fit.h"
#include "fit/least_squares.h"

namespace vintrel {

std::vector<double> snap_candidates(double v, bool with_zero) {
  std::vector<double> candidates;
  if (!std::isfinite(v)) return candidates;
  if (with_zero && v != 0.0) candidates.push_back(0.0);
  for (int q = 1; q <= kSnapDenominator; ++q) {
    double p = std::round(v * q);
    // p/q with a common factor was met at a smaller q already.
    if (p == 0.0 || std::fabs(p) > 0x1p52 || std::gcd(static_cast<int64_t>(p), int64_t{q}) != 1) {
      continue;
    }
    double s = p / q;
    if (s != v && std::fabs(s - v) <= kSnapReach * std::fabs(v)) candidates.push_back(s);
  }
  return candidates;
}

namespace {

// The most Levenberg-Marquardt iterations of a fit after a snap: the free constants start
// near their optimum, so few are needed.
constexpr int kSnapIterations = 10;

// A formula being snapped: its expression with its constants, its scaling, and which of
// them are still free.
struct Snapping {
  Snapping(Island& island, const FitData& rows, const FittedFormula& formula)
      : task(island.task()),
        data(rows),
        individual(island.params(), task.picker(), task.primitives(), formula.nodes,
                   formula.values),
        fitter(task, static_cast<int16_t>(formula.nodes.size())),
        a(formula.a),
        b(formula.b) {
    for (int16_t i = 0; i < individual.length(); ++i) {
      if (individual.nodes()[i].op == task.constant_op()) constants.push_back(i);
    }
    constant_free.assign(constants.size(), true);
  }

  DataTask& task;
  const FitData& data;
  Individual individual;
  ConstantFitter fitter;
  double a = 0.0;
  double b = 1.0;
  bool a_free = true;
  bool b_free = true;
  std::vector<int16_t> constants;   // node indices of the constants, in node order
  std::vector<bool> constant_free;  // one per constant
  std::vector<float> f;             // scratch: f on some rows
  int64_t passes = 0;               // over the training rows, as a scoring counts them

  int free_count() const {
    return static_cast<int>(std::count(constant_free.begin(), constant_free.end(), true)) +
           (a_free ? 1 : 0) + (b_free ? 1 : 0);
  }

  // The free ones of a and b by least squares on the training rows, the rest fixed.
  void fit_scaling() {
    if (!a_free && !b_free) return;
    DataView train = data.train();
    f.resize(static_cast<size_t>(train.rows));
    task.evaluate(individual, train, f);
    ++passes;
    auto n = static_cast<double>(train.rows);
    double sf = 0.0, sy = 0.0, sff = 0.0, sfy = 0.0;
    for (int64_t r = 0; r < train.rows; ++r) {
      double x = f[static_cast<size_t>(r)];
      double y = train.target[r];
      sf += x;
      sy += y;
      sff += x * x;
      sfy += x * y;
    }
    if (!std::isfinite(sff) || !std::isfinite(sfy)) return;
    if (a_free && b_free) {
      double spread = sff - sf * sf / n;
      if (spread > 0.0) b = (sfy - sf * sy / n) / spread;
      a = (sy - b * sf) / n;
    } else if (b_free) {
      if (sff > 0.0) b = (sfy - a * sf) / sff;
    } else {
      a = (sy - b * sf) / n;
    }
  }

  // n log(MSE) + k log(n) over every training row, the MSE at least the fit's floor;
  // infinity where the formula is not finite on one of them.
  double criterion() {
    ++passes;  // the training rows and the validation rows kept from them: one pass
    double squared = 0.0;
    int64_t n = 0;
    for (const DataView& view : {data.train(), data.validation()}) {
      if (view.rows == 0) continue;
      f.resize(static_cast<size_t>(view.rows));
      task.evaluate(individual, view, f);
      for (int64_t r = 0; r < view.rows; ++r) {
        double e = scaled_value(a, b, f[static_cast<size_t>(r)]) - view.target[r];
        squared += e * e;
      }
      n += view.rows;
    }
    if (!std::isfinite(squared)) return std::numeric_limits<double>::infinity();
    auto rows = static_cast<double>(n);
    double floor = std::max(kExactUnexplained, task.error_floor()) * task.target_variance();
    double mse = std::max(squared / rows, floor);
    return rows * std::log(mse) + free_count() * std::log(rows);
  }

  // The free constants and the free ones of a and b together, by Levenberg-Marquardt on
  // the training rows; then the free scaling by least squares at the constants reached.
  void fit();
};

// Eigen's functor over the free parameters: the free constants in node order, then a and
// b where free.
struct Refit : LeastSquaresFunctor {
  Snapping& s;
  std::vector<size_t> free;  // positions in s.constants of the free constants
  std::vector<float> f_block;
  std::vector<double> d_block;

  int inputs() const {
    return static_cast<int>(free.size()) + (s.a_free ? 1 : 0) + (s.b_free ? 1 : 0);
  }
  int values() const { return static_cast<int>(s.data.train().rows); }

  void set(const Eigen::VectorXd& x) {
    auto k = static_cast<Eigen::Index>(free.size());
    for (Eigen::Index c = 0; c < k; ++c) {
      s.individual.values()[s.constants[free[static_cast<size_t>(c)]]] = static_cast<float>(x[c]);
    }
    if (s.a_free) s.a = x[k++];
    if (s.b_free) s.b = x[k];
  }

  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) {
    set(x);
    DataView train = s.data.train();
    s.f.resize(static_cast<size_t>(train.rows));
    s.task.evaluate(s.individual, train, s.f);
    ++s.passes;
    bool finite = true;
    for (int64_t r = 0; r < train.rows; ++r) {
      double e = s.a + s.b * static_cast<double>(s.f[static_cast<size_t>(r)]) - train.target[r];
      finite = finite && std::isfinite(e);
      residuals[r] = e;
    }
    if (!finite) residuals.setConstant(kHugeResidual);
    return 0;
  }

  int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) {
    set(x);
    DataView train = s.data.train();
    size_t all = s.constants.size();
    ++s.passes;
    f_block.resize(DataTask::kBlockRows);
    d_block.resize(DataTask::kBlockRows * std::max<size_t>(all, 1));
    for (int64_t begin = 0; begin < train.rows; begin += DataTask::kBlockRows) {
      int n = static_cast<int>(std::min<int64_t>(DataTask::kBlockRows, train.rows - begin));
      s.fitter.derivatives(s.individual, begin, n, f_block.data(), d_block.data());
      for (int i = 0; i < n; ++i) {
        Eigen::Index row = begin + i;
        Eigen::Index col = 0;
        for (size_t c : free) {
          double d = s.b * d_block[static_cast<size_t>(i) * all + c];
          jacobian(row, col++) = std::isfinite(d) ? d : 0.0;
        }
        if (s.a_free) jacobian(row, col++) = 1.0;
        if (s.b_free) jacobian(row, col) = f_block[static_cast<size_t>(i)];
      }
    }
    return 0;
  }
};

void Snapping::fit() {
  Refit refit{{}, *this, {}, {}, {}};
  for (size_t c = 0; c < constants.size(); ++c) {
    if (constant_free[c]) refit.free.push_back(c);
  }
  int k = refit.inputs();
  if (!refit.free.empty() && data.train().rows >= k) {
    Eigen::VectorXd x(k);
    Eigen::Index i = 0;
    for (size_t c : refit.free) x[i++] = individual.values()[constants[c]];
    if (a_free) x[i++] = a;
    if (b_free) x[i] = b;
    Eigen::LevenbergMarquardt<Refit> lm(refit);
    lm.parameters.maxfev = 2 * kSnapIterations + 1;
    lm.minimize(x);
    refit.set(x);  // the solver's last residuals may have been at a trial point
  }
  fit_scaling();
}

}  // namespace

FittedFormula snap_formula(Island& island, const FitData& data, const FittedFormula& formula,
                           SnapCount* count) {
  // A constant formula has no scaling to snap but its level, which the mean sets.
  if (formula.b == 0.0) return formula;
  Snapping s(island, data, formula);
  int16_t length = s.individual.length();
  double best = s.criterion();
  if (!std::isfinite(best)) {
    if (count != nullptr) count->passes = s.passes;
    return formula;
  }
  // The state to go back to when a trial does not pay.
  std::vector<float> values(s.individual.values(), s.individual.values() + length);
  double a = s.a;
  double b = s.b;
  auto keep = [&] {
    std::copy(s.individual.values(), s.individual.values() + length, values.begin());
    a = s.a;
    b = s.b;
  };
  auto restore = [&] {
    std::copy(values.begin(), values.end(), s.individual.values());
    s.a = a;
    s.b = b;
  };
  // The search's fit stops after a few iterations: a snap is measured against the
  // formula's own optimum, not against where that fit stopped.
  bool polished = false;
  if (!s.constants.empty()) {
    s.fit();
    double criterion = s.criterion();
    if (criterion < best) {
      best = criterion;
      polished = true;
      keep();
    } else {
      restore();
    }
  }
  SnapCount counted;
  // Tries the parameter that `set` fixes at each candidate in turn; keeps the first that
  // does not raise the criterion, or puts everything back.
  auto try_snaps = [&](const std::vector<double>& candidates, auto set, auto release) {
    for (double candidate : candidates) {
      set(candidate);
      s.fit();
      ++counted.tried;
      double criterion = s.criterion();
      if (criterion <= best) {
        best = criterion;
        ++counted.snapped;
        keep();
        return;
      }
      restore();
    }
    release();
  };
  for (size_t c = 0; c < s.constants.size(); ++c) {
    float* value = s.individual.values() + s.constants[c];
    try_snaps(
        snap_candidates(*value, true),
        [&](double v) {
          *value = static_cast<float>(v);
          s.constant_free[c] = false;
        },
        [&] { s.constant_free[c] = true; });
  }
  // b never at 0, which would leave a constant formula.
  struct Scaling {
    double* value;
    bool* free;
    bool with_zero;
  };
  for (Scaling scaling : {Scaling{&s.b, &s.b_free, false}, Scaling{&s.a, &s.a_free, true}}) {
    try_snaps(
        snap_candidates(*scaling.value, scaling.with_zero),
        [&](double v) {
          *scaling.value = v;
          *scaling.free = false;
        },
        [&] { *scaling.free = true; });
  }
  counted.passes = s.passes;
  if (count != nullptr) *count = counted;
  if (counted.snapped == 0 && !polished) return formula;
  return formula_with_scaling(island, data, formula.nodes, values, a, b);
}

}  // namespace vintrel
