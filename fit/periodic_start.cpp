#include "fit/periodic_start.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "fit/projection.h"
#include "fit/search.h"
#include "fit/stepwise.h"

namespace vintrel {
namespace {

// The grid Q is screened over, in the scaled inputs: its scale, and where a product or a
// square is centred.
constexpr int kScales = 9;  // 0.5 * 2^(k/2): about 0.1 to 2 periods per unit
constexpr double kCentres[] = {-1.5, -0.75, 0.0, 0.75, 1.5};
// Directions of a u_i + b u_j, in eighths of a half turn (the axes are forms of their own).
constexpr int kDirections[] = {1, 2, 3, 5, 6, 7};
// The screened starts refined per form, and the steps of each refinement.
constexpr int kRefined = 2;
constexpr int kSteps = 25;
// An amplitude this many times the target's deviation is a polynomial in disguise: sin(Q)
// or cos(Q) of a Q near 0 mimics a power of Q.
constexpr double kMostAmplitude = 100.0;

using Form = ScreenedForm;

// The forms in order, as many as screening them takes at most `most_passes` (two a start):
// with many inputs, the pairs' forms would be too many to hold.
std::vector<Form> forms_of(const std::vector<int>& inputs, int64_t most_passes) {
  std::vector<double> scales;
  for (int k = 0; k < kScales; ++k) scales.push_back(0.5 * std::exp2(0.5 * k));
  std::vector<Form> forms;
  int64_t screens = 0;
  auto add = [&](Form form) {
    screens += 2 * static_cast<int64_t>(form.starts.size());
    if (screens > most_passes) return false;
    forms.push_back(std::move(form));
    return true;
  };
  if (!add_one_input_forms(inputs, scales, scales, kCentres, add)) return forms;
  for (size_t x = 0; x < inputs.size(); ++x) {
    for (size_t z = x + 1; z < inputs.size(); ++z) {
      Form form{{{inputs[x]}, {inputs[z]}}, {}};
      for (double a : scales) {
        for (int d : kDirections) {
          double t = std::numbers::pi * d / 8.0;
          form.starts.push_back({a * std::cos(t), a * std::sin(t)});
        }
      }
      if (!add(std::move(form))) return forms;
    }
  }
  for (size_t x = 0; x < inputs.size(); ++x) {
    for (size_t z = x + 1; z < inputs.size(); ++z) {
      // a (u - p)(v - q) = a u v - a q u - a p v + a p q
      Form form{{{inputs[x], inputs[z]}, {inputs[x]}, {inputs[z]}}, {}};
      for (double a : scales) {
        for (double p : kCentres) {
          for (double q : kCentres) form.starts.push_back({a, -a * q, -a * p});
        }
      }
      if (!add(std::move(form))) return forms;
    }
  }
  return forms;
}

// The rows, their scaled inputs and what every fit of Q shares: an orthonormal basis of
// the monomials up to degree 2 and the target's residual on it.
class Problem {
 public:
  Problem(const DataView& rows, int64_t& passes) : rows_(rows), passes_(passes) {
    n_ = rows_.n;
    y_ = rows_.y;
    // The products of two inputs where they are few enough: P's basis is a matrix of the
    // rows, as the rational start's is.
    const int64_t quadratic = static_cast<int64_t>(rows_.d) * (rows_.d + 1) / 2;
    basis_ = quadratic_basis(rows_.d, 1 + rows_.d + quadratic <= kMostMonomials);
    monomials_.resize(n_, static_cast<Eigen::Index>(basis_.size()));
    for (size_t k = 0; k < basis_.size(); ++k) {
      monomials_.col(static_cast<Eigen::Index>(k)) = rows_.column_of(basis_[k]);
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(monomials_);
    Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(n_, qr.rank());
    orthonormal_ = q;
    left_ = y_ - orthonormal_ * (orthonormal_.transpose() * y_);
    variance_ = rows_.variance;
    passes_ += 2 * static_cast<int64_t>(basis_.size()) + 1;
  }

  Eigen::Index rows() const { return n_; }
  size_t basis_size() const { return basis_.size(); }
  const std::vector<int>& varied() const { return rows_.varied; }
  double variance() const { return variance_; }

  // The feature matrix of `form` over the scaled inputs.
  Eigen::MatrixXd features(const Form& form) const { return rows_.features(form.features); }

  struct Residual {
    double rss = std::numeric_limits<double>::infinity();
    Eigen::VectorXd q;        // Q over the rows, its phase left out
    Eigen::MatrixXd trig;     // sin(Q), cos(Q) less their parts in the monomials' span
    Eigen::Vector2d weights;  // of sin(Q) and cos(Q)
  };

  // The residual sum of squares of y on the monomials, sin(F theta) and cos(F theta).
  Residual residual(const Eigen::MatrixXd& f, const Eigen::VectorXd& theta) const {
    passes_ += 2;
    Residual out;
    out.q = f * theta;
    out.trig.resize(n_, 2);
    out.trig.col(0) = out.q.array().sin();
    out.trig.col(1) = out.q.array().cos();
    out.trig -= orthonormal_ * (orthonormal_.transpose() * out.trig);
    Eigen::Matrix2d gram = out.trig.transpose() * out.trig;
    Eigen::Vector2d right = out.trig.transpose() * left_;
    // Where sin and cos are (nearly) the monomials' or each other's, Q fits nothing.
    double det = gram(0, 0) * gram(1, 1) - gram(0, 1) * gram(1, 0);
    if (!(det > 1e-12 * gram.trace() * gram.trace())) return out;
    out.weights = Eigen::Vector2d(gram(1, 1) * right[0] - gram(0, 1) * right[1],
                                  gram(0, 0) * right[1] - gram(1, 0) * right[0]) /
                  det;
    out.rss = left_.squaredNorm() - right.dot(out.weights);
    return out;
  }

  // Levenberg-Marquardt on theta from `start`, the linear part projected out at every step
  // (its Jacobian the model's with P, sin's and cos's weights held, less their span).
  std::pair<Eigen::VectorXd, double> refine(const Eigen::MatrixXd& f, Eigen::VectorXd theta,
                                            int64_t most_passes) const {
    const double floor = kExactUnexplained * variance_ * static_cast<double>(n_);
    const auto k = f.cols();
    auto normal = [&](const Residual& at) {
      passes_ += k + 1;
      Eigen::VectorXd r = left_ - at.trig * at.weights;
      Eigen::ArrayXd slope =
          at.weights[0] * at.q.array().cos() - at.weights[1] * at.q.array().sin();
      Eigen::MatrixXd j = f.array().colwise() * slope;
      j -= orthonormal_ * (orthonormal_.transpose() * j);
      Eigen::HouseholderQR<Eigen::MatrixXd> trig_qr(at.trig);
      Eigen::MatrixXd tq = trig_qr.householderQ() * Eigen::MatrixXd::Identity(n_, 2);
      j -= tq * (tq.transpose() * j);
      return std::pair<Eigen::MatrixXd, Eigen::VectorXd>(j.transpose() * j, j.transpose() * r);
    };
    return projected_descent(
        std::move(theta), [&](const Eigen::VectorXd& t) { return residual(f, t); }, normal, floor,
        kSteps, passes_, most_passes);
  }

  // Q of `form` and theta with `phase` as a polynomial of the raw inputs.
  std::vector<Term> argument(const Form& form, const Eigen::VectorXd& theta, double phase) const {
    return rows_.raw_polynomial(form.features, theta, phase);
  }

  // P sparse for a fixed Q: forward selection over the monomials with the constant and
  // sin(Q + phase) in from the start, the level of the least criterion kept.
  PeriodicFit sparse(std::vector<Term> argument) const {
    Eigen::VectorXd q = rows_.column_of(argument.front().powers) * argument.front().coefficient;
    for (size_t t = 1; t < argument.size(); ++t) {
      q += rows_.column_of(argument[t].powers) * argument[t].coefficient;
    }
    const auto m = static_cast<Eigen::Index>(basis_.size());
    // Columns: the monomials (the constant first), sin(Q), then y.
    Eigen::MatrixXd columns(n_, m + 2);
    columns.leftCols(m) = monomials_;
    columns.col(m) = q.array().sin();
    columns.col(m + 1) = y_;
    Eigen::VectorXd scale = columns.colwise().norm().transpose();
    for (Eigen::Index c = 0; c < m + 2; ++c) {
      if (scale[c] > 0.0) columns.col(c) /= scale[c];
    }
    Eigen::MatrixXd gram = columns.transpose() * columns;
    passes_ += 2 * (m + 2);
    auto left_of = [&](const std::vector<int>& subset) {
      Eigen::MatrixXd g = gram(subset, subset);
      Eigen::LLT<Eigen::MatrixXd> llt(g);
      auto k = static_cast<Eigen::Index>(subset.size());
      if (llt.info() != Eigen::Success || !(llt.matrixLLT()(k - 1, k - 1) > 1e-6)) {
        return std::numeric_limits<double>::infinity();
      }
      Eigen::VectorXd right = gram(subset, m + 1);
      return gram(m + 1, m + 1) - right.dot(llt.solve(right));
    };
    const double n = static_cast<double>(n_);
    const double floor = kExactUnexplained * variance_;
    PeriodicFit best;
    best.criterion = std::numeric_limits<double>::infinity();
    std::vector<int> chosen{0, static_cast<int>(m)};
    double left = left_of(chosen);
    if (!std::isfinite(left)) return best;
    while (true) {
      // The level's fit on the raw columns.
      Eigen::MatrixXd a(n_, static_cast<Eigen::Index>(chosen.size()));
      for (size_t c = 0; c < chosen.size(); ++c) {
        a.col(static_cast<Eigen::Index>(c)) = columns.col(chosen[c]) * scale[chosen[c]];
      }
      Eigen::VectorXd w = a.colPivHouseholderQr().solve(y_);
      passes_ += 1;
      double mse = (y_ - a * w).squaredNorm() / n;
      int parameters = static_cast<int>(chosen.size() + argument.size()) - 1;
      double criterion = n * std::log(std::max(mse, floor)) + parameters * std::log(n);
      if (std::isfinite(mse) && criterion < best.criterion) {
        best.polynomial.clear();
        for (size_t c = 0; c < chosen.size(); ++c) {
          if (chosen[c] == m) {
            best.amplitude = w[static_cast<Eigen::Index>(c)];
          } else if (w[static_cast<Eigen::Index>(c)] != 0.0) {
            best.polynomial.push_back(
                Term{basis_[static_cast<size_t>(chosen[c])], w[static_cast<Eigen::Index>(c)]});
          }
        }
        best.argument = argument;
        best.parameters = parameters;
        best.mse = mse;
        best.criterion = criterion;
      }
      // At most as many terms as a rational fit's.
      if (mse <= floor || 2 * static_cast<Eigen::Index>(chosen.size()) >= n_ ||
          chosen.size() >= 1 + static_cast<size_t>(kMostTerms)) {
        break;
      }
      int pick = -1;
      double lowest = std::numeric_limits<double>::infinity();
      for (int c = 1; c < m; ++c) {
        if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
        std::vector<int> trial = chosen;
        trial.push_back(c);
        double trial_left = left_of(trial);
        if (trial_left < lowest) {
          lowest = trial_left;
          pick = c;
        }
      }
      if (pick < 0) break;
      chosen.push_back(pick);
      // A monomial the added one made redundant goes again; the constant and the sine stay.
      left = drop_redundant(chosen, 2, lowest, left - lowest, basis_.size(), left_of);
    }
    return best;
  }

 private:
  ScaledRows rows_;
  Eigen::Index n_ = 0;
  Eigen::VectorXd y_;
  std::vector<Powers> basis_;  // up to degree 2, the constant first
  Eigen::MatrixXd monomials_;
  Eigen::MatrixXd orthonormal_;
  Eigen::VectorXd left_;
  double variance_ = 0.0;
  int64_t& passes_;
};

}  // namespace

std::vector<PeriodicFit> periodic_fits(const DataView& rows, int64_t most_passes, int64_t& passes) {
  std::vector<PeriodicFit> fits;
  if (rows.inputs.empty() || rows.target == nullptr) return fits;
  int64_t spent = 0;
  Problem problem(rows, spent);
  // Rows for P over its basis, sin and cos, Q, and a few to tell them apart.
  const auto room = static_cast<Eigen::Index>(problem.basis_size() + 2 + 3 + 2);
  if (problem.rows() < room || !(problem.variance() > 0.0) || !std::isfinite(problem.variance())) {
    passes += spent;
    return fits;
  }
  const double deviation = std::sqrt(problem.variance());
  for (const Form& form : forms_of(problem.varied(), most_passes)) {
    const auto k = static_cast<int64_t>(form.features.size());
    // Room for the form's screen and a few steps of each refinement; the refinements
    // stop once the passes are spent.
    int64_t cost = 2 * static_cast<int64_t>(form.starts.size()) + kRefined * 4 * (k + 3);
    if (spent + cost > most_passes) break;
    Eigen::MatrixXd f = problem.features(form);
    auto start = [&](size_t s) {
      return Eigen::Map<const Eigen::VectorXd>(form.starts[s].data(), k);
    };
    auto [best_theta, best_rss] = refine_lowest(
        form.starts.size(), static_cast<size_t>(kRefined),
        [&](size_t s) { return problem.residual(f, start(s)).rss; },
        [&](size_t s) { return problem.refine(f, start(s), most_passes); });
    if (!std::isfinite(best_rss)) continue;
    Problem::Residual at = problem.residual(f, best_theta);
    // a sin(Q) + b cos(Q) = c sin(Q + phase); the weights on the projected columns are
    // those of the columns themselves.
    double phase = std::atan2(at.weights[1], at.weights[0]);
    PeriodicFit fit = problem.sparse(problem.argument(form, best_theta, phase));
    if (!std::isfinite(fit.criterion) ||
        !(std::fabs(fit.amplitude) <= kMostAmplitude * deviation) || fit.amplitude == 0.0) {
      continue;
    }
    fits.push_back(std::move(fit));
  }
  passes += spent;
  std::stable_sort(fits.begin(), fits.end(), [](const PeriodicFit& a, const PeriodicFit& b) {
    return a.criterion < b.criterion;
  });
  return fits;
}

bool write_periodic(const PeriodicFit& fit, int inputs, std::span<const Operator* const> operators,
                    int max_length, std::vector<Node>& nodes, std::vector<float>& values) {
  ExpressionOps ops(inputs, operators);
  if (ops.add < 0 || ops.mul < 0 || (ops.sin < 0 && ops.cos < 0) || fit.argument.empty()) {
    return false;
  }
  std::vector<Term> argument = fit.argument;
  int16_t periodic = ops.sin;
  if (ops.sin < 0) {
    // sin(Q) = cos(Q - pi/2), the shift on Q's constant term.
    periodic = ops.cos;
    auto constant = std::find_if(argument.begin(), argument.end(), [](const Term& t) {
      return std::all_of(t.powers.begin(), t.powers.end(), [](uint8_t p) { return p == 0; });
    });
    if (constant == argument.end()) {
      argument.insert(argument.begin(),
                      Term{Powers(static_cast<size_t>(inputs), 0), -std::numbers::pi / 2.0});
    } else {
      constant->coefficient -= std::numbers::pi / 2.0;
    }
  }
  std::vector<Term> rest;
  for (const Term& term : fit.polynomial) {
    bool constant =
        std::all_of(term.powers.begin(), term.powers.end(), [](uint8_t p) { return p == 0; });
    if (!constant) rest.push_back(Term{term.powers, term.coefficient / fit.amplitude});
  }
  std::vector<Node> out;
  std::vector<float> constants;
  if (!rest.empty()) {
    out.push_back(Node{static_cast<uint8_t>(ops.add), 0});
    constants.push_back(0.0f);
    if (!write_polynomial(rest, ops, out, constants)) return false;
  }
  out.push_back(Node{static_cast<uint8_t>(periodic), 0});
  constants.push_back(0.0f);
  if (!write_polynomial(argument, ops, out, constants)) return false;
  return keep_written(out, constants, max_length, nodes, values);
}

RationalStart periodic_start(const DataView& train, std::span<const Operator* const> operators,
                             int max_length, size_t most, int64_t most_passes, double better_than) {
  RationalStart start;
  const auto inputs = static_cast<int>(train.inputs.size());
  ExpressionOps ops(inputs, operators);
  if (ops.add < 0 || ops.mul < 0 || most == 0 || (ops.sin < 0 && ops.cos < 0)) {
    return start;
  }
  std::vector<PeriodicFit> fits = periodic_fits(train, most_passes, start.passes);
  if (!fits.empty()) start.criterion = fits.front().criterion;
  for (const PeriodicFit& fit : fits) {
    if (start.models.size() == most || !(fit.criterion < better_than)) break;
    PlantedModel model;
    if (write_periodic(fit, inputs, operators, max_length, model.nodes, model.values)) {
      start.models.push_back(std::move(model));
    }
  }
  return start;
}

}  // namespace vintrel
