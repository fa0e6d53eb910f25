// What the starts that fit a few nonlinear coefficients by variable projection share: the
// rows with their inputs scaled, and Levenberg-Marquardt on the nonlinear coefficients with
// the linear ones solved at every point (Eigen's headers: included by the fitting library's
// own sources only).
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "fit/data_task.h"
#include "fit/rational_start.h"

namespace vintrel {

// A monomial of the scaled inputs: the inputs it multiplies, with repeats.
using Factors = std::vector<int>;

// The rows (which have a target), their inputs also scaled to mean 0 and deviation 1; an
// input constant on the rows is scaled to 0 and left out of `varied`.
struct ScaledRows {
  explicit ScaledRows(const DataView& rows);

  // The raw monomial `powers` over the rows.
  Eigen::VectorXd column_of(const Powers& powers) const;
  // The products of the scaled inputs `features` over the rows, one column each.
  Eigen::MatrixXd features(const std::vector<Factors>& features) const;
  // constant + sum theta_k features_k as a polynomial of the raw inputs, its zero terms
  // left out.
  std::vector<Term> raw_polynomial(const std::vector<Factors>& features,
                                   const Eigen::VectorXd& theta, double constant) const;

  Eigen::Index n = 0;
  int d = 0;
  Eigen::VectorXd y;
  Eigen::MatrixXd raw;
  Eigen::MatrixXd scaled;
  std::vector<double> mean;
  std::vector<double> deviation;
  std::vector<int> varied;
  double variance = 0.0;  // of y
};

// A form of the nonlinear part of a model: its features, each times one coefficient, and
// the values of those coefficients it is screened from.
struct ScreenedForm {
  std::vector<Factors> features;
  std::vector<std::vector<double>> starts;
};

// Offers `add`, for each of `inputs`, the form a u screened over a in `rates`, then for
// each the form a (u - p)^2 (as a u^2 - 2 a p u; the constant a p^2 is the model's) over a
// in `curvatures` and p in `centres`, until `add` takes no more (false then).
bool add_one_input_forms(const std::vector<int>& inputs, std::span<const double> rates,
                         std::span<const double> curvatures, std::span<const double> centres,
                         const std::function<bool(ScreenedForm)>& add);

// The constant, each input, and with `products` each product of two inputs.
std::vector<Powers> quadratic_basis(int inputs, bool products = true);

// Levenberg-Marquardt on theta from `theta`: `residual(theta)` is the fit at theta with
// the linear coefficients solved (its `rss` infinity where theta fits nothing),
// `normal(fit)` the Gauss-Newton matrix and gradient (J'J, J'r) at a fit. Stops after
// `steps` steps, at an rss of `floor`, once `passes` reaches `most_passes`, or where no
// damping lowers the rss by more than rounding.
template <class Residual, class Normal>
std::pair<Eigen::VectorXd, double> projected_descent(Eigen::VectorXd theta,
                                                     const Residual& residual, const Normal& normal,
                                                     double floor, int steps, const int64_t& passes,
                                                     int64_t most_passes) {
  auto at = residual(theta);
  if (!std::isfinite(at.rss)) return {theta, at.rss};
  double lambda = 1e-3;
  for (int step = 0; step < steps && at.rss > floor && passes < most_passes; ++step) {
    auto [h, g] = normal(at);
    bool moved = false;
    while (lambda < 1e10 && passes < most_passes) {
      Eigen::MatrixXd damped = h;
      damped.diagonal() += lambda * (h.diagonal().array() + 1e-12).matrix();
      Eigen::VectorXd delta = damped.ldlt().solve(g);
      auto trial = residual(theta + delta);
      if (trial.rss < at.rss) {
        theta += delta;
        bool small = at.rss - trial.rss < 1e-12 * at.rss;
        at = std::move(trial);
        lambda = std::max(lambda / 3.0, 1e-12);
        moved = !small;
        break;
      }
      lambda *= 4.0;
    }
    if (!moved) break;
  }
  return {theta, at.rss};
}

// Of `count` starts, the `refined` that `rss_of(s)` ranks lowest (those it finds unfit
// left out, ties in order) refined by `refine(s)`, which returns (theta, rss): the best
// refinement, its rss infinity where none fits.
template <class RssOf, class Refine>
std::pair<Eigen::VectorXd, double> refine_lowest(size_t count, size_t refined, const RssOf& rss_of,
                                                 const Refine& refine) {
  std::vector<std::pair<double, size_t>> screened;
  for (size_t s = 0; s < count; ++s) {
    double rss = rss_of(s);
    if (std::isfinite(rss)) screened.emplace_back(rss, s);
  }
  std::stable_sort(screened.begin(), screened.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Eigen::VectorXd best_theta;
  double best_rss = std::numeric_limits<double>::infinity();
  for (size_t s = 0; s < screened.size() && s < refined; ++s) {
    auto [theta, rss] = refine(screened[s].second);
    if (rss < best_rss) {
      best_rss = rss;
      best_theta = theta;
    }
  }
  return {best_theta, best_rss};
}

}  // namespace vintrel
