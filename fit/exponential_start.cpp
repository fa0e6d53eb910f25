#include "fit/exponential_start.h"

#include <Eigen/Core>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <utility>

#include "fit/projection.h"
#include "fit/search.h"

namespace vintrel {
namespace {

// The grid Q is screened over, in the scaled input: a u with a in kRates, and
// a (u - p)^2 with a in kCurvatures and p in kCentres.
constexpr double kRates[] = {-4.0, -2.0, -1.0, -0.5, -0.25, 0.25, 0.5, 1.0, 2.0, 4.0};
constexpr double kCurvatures[] = {-4.0, -2.0, -1.0, -0.5, -0.25, 0.25, 0.5, 1.0};
constexpr double kCentres[] = {-1.5, -0.75, 0.0, 0.75, 1.5};
// The screened starts refined per form, the steps of each refinement, and the forms of
// the lowest residual that go on to the sparse selection.
constexpr int kRefined = 2;
constexpr int kSteps = 25;
constexpr size_t kSelected = 1;
// The most monomials up to degree 2 that P's and D's columns take (those of two inputs):
// every residual is a least-squares solve over them, which with more inputs would cost
// many passes' time for one counted.
constexpr size_t kMostQuadratic = 6;

using Form = ScreenedForm;

// What every fit of Q shares: the monomials up to degree 2 of the scaled inputs (or up
// to degree 1 where the inputs are more than two or the rows few), P's columns once times exp(Q),
// and D's, y times each but the constant, orthonormal with the target's residual on them.
class Problem {
 public:
  Problem(const DataView& rows, bool ratios, int64_t& passes) : rows_(rows), passes_(passes) {
    std::vector<Factors> monomials{{}};
    for (int i : rows_.varied) monomials.push_back({i});
    std::vector<Factors> quadratic = monomials;
    for (size_t a = 0; a < rows_.varied.size(); ++a) {
      for (size_t b = a; b < rows_.varied.size(); ++b) {
        quadratic.push_back({rows_.varied[a], rows_.varied[b]});
      }
    }
    // Rows for P, D, Q and a few to tell them apart.
    auto room = [&](size_t m) { return static_cast<Eigen::Index>((ratios ? 2 * m : m) + 4); };
    if (quadratic.size() <= kMostQuadratic && 2 * room(quadratic.size()) <= rows_.n) {
      monomials = std::move(quadratic);
    }
    if (2 * room(monomials.size()) > rows_.n) return;
    monomials_ = rows_.features(monomials);
    if (ratios) {
      Eigen::MatrixXd denominator =
          monomials_.rightCols(monomials_.cols() - 1).array().colwise() * rows_.y.array();
      Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(denominator);
      orthonormal_ = qr.householderQ() * Eigen::MatrixXd::Identity(rows_.n, qr.rank());
    } else {
      orthonormal_.resize(rows_.n, 0);
    }
    left_ = rows_.y - orthonormal_ * (orthonormal_.transpose() * rows_.y);
    passes_ += 2 * static_cast<int64_t>(monomials.size()) + 1;
    usable_ = rows_.variance > 0.0 && std::isfinite(rows_.variance);
  }

  bool usable() const { return usable_; }
  const ScaledRows& rows() const { return rows_; }

  struct Residual {
    double rss = std::numeric_limits<double>::infinity();
    Eigen::VectorXd factor;   // exp(Q - max Q) over the rows
    Eigen::MatrixXd columns;  // P's columns times it, less their part in D's span
    Eigen::VectorXd weights;  // of those columns
  };

  // The residual sum of squares of y on D's columns and P's times exp(F theta).
  Residual residual(const Eigen::MatrixXd& f, const Eigen::VectorXd& theta) const {
    passes_ += 2;
    Residual out;
    Eigen::VectorXd q = f * theta;
    out.factor = (q.array() - q.maxCoeff()).exp();
    if (!out.factor.allFinite()) return out;
    out.columns = monomials_.array().colwise() * out.factor.array();
    out.columns -= orthonormal_ * (orthonormal_.transpose() * out.columns);
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(out.columns);
    out.weights = qr.solve(left_);
    double rss = (left_ - out.columns * out.weights).squaredNorm();
    if (std::isfinite(rss)) out.rss = rss;
    return out;
  }

  // Levenberg-Marquardt on theta from `start`, P and D projected out at every step (the
  // Jacobian the model's with their weights held, less their span).
  std::pair<Eigen::VectorXd, double> refine(const Eigen::MatrixXd& f, Eigen::VectorXd theta,
                                            int64_t most_passes) const {
    const double floor = kExactUnexplained * rows_.variance * static_cast<double>(rows_.n);
    auto normal = [&](const Residual& at) {
      passes_ += f.cols() + 1;
      Eigen::VectorXd r = left_ - at.columns * at.weights;
      // d/dtheta of exp(Q) P is F exp(Q) P; the shift by max Q only scales P.
      Eigen::VectorXd model = (monomials_ * at.weights).array() * at.factor.array();
      Eigen::MatrixXd j = f.array().colwise() * model.array();
      j -= orthonormal_ * (orthonormal_.transpose() * j);
      Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(at.columns);
      Eigen::MatrixXd cq = qr.householderQ() * Eigen::MatrixXd::Identity(rows_.n, qr.rank());
      j -= cq * (cq.transpose() * j);
      return std::pair<Eigen::MatrixXd, Eigen::VectorXd>(j.transpose() * j, j.transpose() * r);
    };
    return projected_descent(
        std::move(theta), [&](const Eigen::VectorXd& t) { return residual(f, t); }, normal, floor,
        kSteps, passes_, most_passes);
  }

 private:
  ScaledRows rows_;
  Eigen::MatrixXd monomials_;
  Eigen::MatrixXd orthonormal_;
  Eigen::VectorXd left_;
  bool usable_ = false;
  int64_t& passes_;
};

bool is_constant(const Term& term) {
  return std::all_of(term.powers.begin(), term.powers.end(), [](uint8_t p) { return p == 0; });
}

// Q written as a (x - c)^2 where it is one with a < 0 and the operators hold square:
// shorter than its expansion, and at most 1 under exp.
bool write_peak(const std::vector<Term>& q, const ExpressionOps& ops, std::vector<Node>& nodes,
                std::vector<float>& values) {
  if (ops.square < 0 || ops.add < 0) return false;
  double a = 0.0;
  double b = 0.0;
  int input = -1;
  for (const Term& term : q) {
    if (is_constant(term)) continue;
    for (size_t i = 0; i < term.powers.size(); ++i) {
      if (term.powers[i] == 0) continue;
      if (input >= 0 && input != static_cast<int>(i)) return false;
      input = static_cast<int>(i);
      if (term.powers[i] == 2) {
        a = term.coefficient;
      } else {
        b = term.coefficient;
      }
    }
  }
  if (input < 0 || !(a < 0.0)) return false;
  auto curvature = static_cast<float>(a);
  auto shift = static_cast<float>(b / (2.0 * a));
  if (!std::isfinite(curvature) || !std::isfinite(shift)) return false;
  auto op = [&](int16_t code, float value) {
    nodes.push_back(Node{static_cast<uint8_t>(code), 0});
    values.push_back(value);
  };
  op(ops.mul, 0.0f);
  op(static_cast<int16_t>(ops.inputs), curvature);
  op(ops.square, 0.0f);
  op(ops.add, 0.0f);
  op(static_cast<int16_t>(input), 0.0f);
  op(static_cast<int16_t>(ops.inputs), shift);
  return true;
}

}  // namespace

std::vector<ExponentialFit> exponential_fits(const DataView& rows, bool ratios, int64_t most_passes,
                                             int64_t& passes) {
  std::vector<ExponentialFit> fits;
  if (rows.inputs.empty() || rows.target == nullptr) return fits;
  int64_t spent = 0;
  Problem problem(rows, ratios, spent);
  if (!problem.usable()) {
    passes += spent;
    return fits;
  }
  const ScaledRows& scaled = problem.rows();
  const auto n = static_cast<double>(scaled.n);
  // log |y| where y keeps one sign, for a start of Q by least squares.
  Eigen::VectorXd log_y;
  if ((scaled.y.array() > 0.0).all() || (scaled.y.array() < 0.0).all()) {
    log_y = scaled.y.array().abs().log();
    ++spent;
  }
  struct Fitted {
    double criterion;
    size_t form;
    Eigen::VectorXd theta;
  };
  std::vector<Fitted> fitted;
  std::vector<Form> forms;
  add_one_input_forms(scaled.varied, kRates, kCurvatures, kCentres, [&](Form form) {
    forms.push_back(std::move(form));
    return true;
  });
  for (size_t index = 0; index < forms.size(); ++index) {
    const Form& form = forms[index];
    const auto k = static_cast<int64_t>(form.features.size());
    // Room for the form's screen and a few steps of each refinement; the refinements
    // stop once the passes are spent.
    int64_t cost = 2 * static_cast<int64_t>(form.starts.size() + 1) + kRefined * 4 * (k + 3);
    if (spent + cost > most_passes) break;
    Eigen::MatrixXd f = scaled.features(form.features);
    std::vector<Eigen::VectorXd> starts;
    for (const auto& start : form.starts)
      starts.push_back(Eigen::Map<const Eigen::VectorXd>(start.data(), k));
    if (log_y.size() > 0) {
      Eigen::MatrixXd a(scaled.n, k + 1);
      a.col(0).setOnes();
      a.rightCols(k) = f;
      Eigen::VectorXd solution = a.colPivHouseholderQr().solve(log_y);
      ++spent;
      if (solution.allFinite()) starts.push_back(solution.tail(k));
    }
    auto [best_theta, best_rss] = refine_lowest(
        starts.size(), static_cast<size_t>(kRefined),
        [&](size_t s) { return problem.residual(f, starts[s]).rss; },
        [&](size_t s) { return problem.refine(f, starts[s], most_passes); });
    if (!std::isfinite(best_rss)) continue;
    double floor = kExactUnexplained * scaled.variance;
    fitted.push_back(
        {n * std::log(std::max(best_rss / n, floor)) + static_cast<double>(k) * std::log(n), index,
         best_theta});
  }
  std::stable_sort(fitted.begin(), fitted.end(),
                   [](const Fitted& a, const Fitted& b) { return a.criterion < b.criterion; });
  // Each selection after the first only where one more as costly fits in the budget.
  int64_t selection_cost = 0;
  for (size_t s = 0; s < fitted.size() && s < kSelected && spent + selection_cost <= most_passes;
       ++s) {
    const int64_t before = spent;
    const Form& form = forms[fitted[s].form];
    Eigen::VectorXd q = scaled.features(form.features) * fitted[s].theta;
    double top = q.maxCoeff();
    std::vector<double> factor(static_cast<size_t>(scaled.n));
    for (Eigen::Index r = 0; r < scaled.n; ++r)
      factor[static_cast<size_t>(r)] = std::exp(q[r] - top);
    ++spent;
    std::vector<RationalFit> ratios_fitted =
        sparse_rational_fits(rows, ratios, spent, factor, static_cast<int>(form.features.size()));
    selection_cost = spent - before;
    if (ratios_fitted.empty()) continue;
    fits.push_back({scaled.raw_polynomial(form.features, fitted[s].theta, -top),
                    std::move(ratios_fitted.front())});
  }
  passes += spent;
  std::stable_sort(fits.begin(), fits.end(), [](const ExponentialFit& a, const ExponentialFit& b) {
    return a.ratio.criterion < b.ratio.criterion;
  });
  return fits;
}

bool write_exponential(const ExponentialFit& fit, const ExpressionOps& ops, int max_length,
                       std::vector<Node>& nodes, std::vector<float>& values) {
  if (ops.exp < 0 || ops.mul < 0 || fit.exponent.empty()) return false;
  std::vector<Node> ratio_nodes;
  std::vector<float> ratio_values;
  if (!write_rational(fit.ratio, ops, max_length, ratio_nodes, ratio_values, false)) return false;
  std::vector<Node> out{Node{static_cast<uint8_t>(ops.exp), 0}};
  std::vector<float> constants{0.0f};
  if (!write_peak(fit.exponent, ops, out, constants) &&
      !write_polynomial(fit.exponent, ops, out, constants)) {
    return false;
  }
  const auto constant = static_cast<uint8_t>(ops.inputs);
  if (ratio_nodes.size() == 1 && ratio_nodes.front().op == constant) {
    // P / D a constant: exp(Q) is the model, scaled.
  } else if (ratio_nodes.size() > 2 && ratio_nodes[0].op == static_cast<uint8_t>(ops.div) &&
             ratio_nodes[1].op == constant && ratio_values[1] == 1.0f) {
    // 1 / D: exp(Q) / D.
    out.insert(out.begin(), ratio_nodes.front());
    constants.insert(constants.begin(), 0.0f);
    out.insert(out.end(), ratio_nodes.begin() + 2, ratio_nodes.end());
    constants.insert(constants.end(), ratio_values.begin() + 2, ratio_values.end());
  } else {
    out.insert(out.begin(), Node{static_cast<uint8_t>(ops.mul), 0});
    constants.insert(constants.begin(), 0.0f);
    out.insert(out.end(), ratio_nodes.begin(), ratio_nodes.end());
    constants.insert(constants.end(), ratio_values.begin(), ratio_values.end());
  }
  return keep_written(out, constants, max_length, nodes, values);
}

RationalStart exponential_start(const DataView& train, std::span<const Operator* const> operators,
                                int max_length, size_t most, int64_t most_passes,
                                double better_than) {
  RationalStart start;
  ExpressionOps ops(static_cast<int>(train.inputs.size()), operators);
  if (ops.exp < 0 || ops.mul < 0 || most == 0) return start;
  std::vector<ExponentialFit> fits =
      exponential_fits(train, ops.div >= 0, most_passes, start.passes);
  if (!fits.empty()) start.criterion = fits.front().ratio.criterion;
  for (const ExponentialFit& fit : fits) {
    if (start.models.size() == most || !(fit.ratio.criterion < better_than)) break;
    PlantedModel model;
    if (write_exponential(fit, ops, max_length, model.nodes, model.values)) {
      start.models.push_back(std::move(model));
    }
  }
  return start;
}

}  // namespace vintrel
