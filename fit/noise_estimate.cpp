#include "fit/noise_estimate.h"

#include <Eigen/Core>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vintrel {
namespace {

// Polynomials of more terms than this are not fitted (a quadratic in 6 inputs has 28).
constexpr int kMostTerms = 30;
// The median of a chi-square of one degree of freedom.
constexpr double kChiSquareMedian = 0.45493642311957283;

// The monomials of degree 0..degree in `inputs` variables, each as the inputs it
// multiplies (with repeats; the constant is empty), by degree.
std::vector<std::vector<int>> monomials(int inputs, int degree) {
  std::vector<std::vector<int>> all{{}};
  std::vector<std::vector<int>> last{{}};
  for (int q = 1; q <= degree; ++q) {
    std::vector<std::vector<int>> next;
    for (const std::vector<int>& m : last) {
      for (int v = m.empty() ? 0 : m.back(); v < inputs; ++v) {
        next.push_back(m);
        next.back().push_back(v);
      }
    }
    all.insert(all.end(), next.begin(), next.end());
    last = std::move(next);
  }
  return all;
}

// The rows' inputs, standardised, and their targets, in double.
struct Sample {
  int64_t rows = 0;
  int inputs = 0;
  std::vector<double> x;  // row-major, rows * inputs
  std::vector<double> y;
  double variance = 0.0;  // of y
};

Sample sample_of(const DataView& data) {
  Sample s;
  s.rows = std::min(data.rows, kNoiseRows);
  s.inputs = static_cast<int>(data.inputs.size());
  s.x.assign(static_cast<size_t>(s.rows * s.inputs), 0.0);
  s.y.resize(static_cast<size_t>(s.rows));
  auto row = [&](int64_t k) { return k * data.rows / s.rows; };
  for (int j = 0; j < s.inputs; ++j) {
    double sum = 0.0;
    for (int64_t k = 0; k < s.rows; ++k) sum += data.inputs[static_cast<size_t>(j)][row(k)];
    double mean = sum / static_cast<double>(s.rows);
    double squares = 0.0;
    for (int64_t k = 0; k < s.rows; ++k) {
      double d = data.inputs[static_cast<size_t>(j)][row(k)] - mean;
      squares += d * d;
    }
    double sd = std::sqrt(squares / static_cast<double>(s.rows));
    // An input that does not vary tells no rows apart: it stays 0.
    if (!(sd > 0.0) || !std::isfinite(sd)) continue;
    for (int64_t k = 0; k < s.rows; ++k) {
      s.x[static_cast<size_t>(k * s.inputs + j)] =
          (data.inputs[static_cast<size_t>(j)][row(k)] - mean) / sd;
    }
  }
  double sum = 0.0;
  for (int64_t k = 0; k < s.rows; ++k) sum += s.y[static_cast<size_t>(k)] = data.target[row(k)];
  double mean = sum / static_cast<double>(s.rows);
  for (double v : s.y) s.variance += (v - mean) * (v - mean);
  s.variance /= static_cast<double>(s.rows);
  return s;
}

// For every row, the `most` other rows nearest it, nearest first (ties by row order).
std::vector<int32_t> nearest(const Sample& s, int most) {
  std::vector<int32_t> out(static_cast<size_t>(s.rows * most));
  std::vector<std::pair<double, int32_t>> order(static_cast<size_t>(s.rows - 1));
  for (int64_t i = 0; i < s.rows; ++i) {
    const double* xi = &s.x[static_cast<size_t>(i * s.inputs)];
    size_t n = 0;
    for (int64_t j = 0; j < s.rows; ++j) {
      if (j == i) continue;
      const double* xj = &s.x[static_cast<size_t>(j * s.inputs)];
      double d = 0.0;
      for (int c = 0; c < s.inputs; ++c) d += (xi[c] - xj[c]) * (xi[c] - xj[c]);
      order[n++] = {d, static_cast<int32_t>(j)};
    }
    std::partial_sort(order.begin(), order.begin() + most, order.end());
    for (int k = 0; k < most; ++k) out[static_cast<size_t>(i * most + k)] = order[k].second;
  }
  return out;
}

// The estimate of one degree over the first `count` of each row's `most` neighbours.
double estimate_of(const Sample& s, const std::vector<std::vector<int>>& terms,
                   const std::vector<int32_t>& neighbours, int most, int count) {
  auto p = static_cast<Eigen::Index>(terms.size());
  Eigen::MatrixXd at(p, count);  // the design, transposed: a column a neighbour
  Eigen::VectorXd unit = Eigen::VectorXd::Zero(p);
  unit(0) = 1.0;
  std::vector<double> offset(static_cast<size_t>(s.inputs));
  std::vector<double> squared(static_cast<size_t>(s.rows));
  for (int64_t i = 0; i < s.rows; ++i) {
    const int32_t* nb = &neighbours[static_cast<size_t>(i * most)];
    const double* xi = &s.x[static_cast<size_t>(i * s.inputs)];
    // The offsets in units of the farthest neighbour's distance, so that the terms of
    // every degree are of one size.
    double radius = 0.0;
    for (int c = 0; c < s.inputs; ++c) {
      double d = s.x[static_cast<size_t>(nb[count - 1] * s.inputs + c)] - xi[c];
      radius += d * d;
    }
    radius = radius > 0.0 ? std::sqrt(radius) : 1.0;
    for (int k = 0; k < count; ++k) {
      for (int c = 0; c < s.inputs; ++c) {
        offset[static_cast<size_t>(c)] =
            (s.x[static_cast<size_t>(nb[k] * s.inputs + c)] - xi[c]) / radius;
      }
      for (Eigen::Index t = 0; t < p; ++t) {
        double v = 1.0;
        for (int c : terms[static_cast<size_t>(t)]) v *= offset[static_cast<size_t>(c)];
        at(t, k) = v;
      }
    }
    // The prediction at the row is w . y over the neighbours, with w the least-norm
    // solution of at * w = unit: the fitted polynomial's constant term.
    Eigen::VectorXd w = Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>(at).solve(unit);
    double predicted = 0.0;
    for (int k = 0; k < count; ++k) predicted += w(k) * s.y[static_cast<size_t>(nb[k])];
    double e = s.y[static_cast<size_t>(i)] - predicted;
    // The prediction carries the neighbours' noise too: sigma^2 * |w|^2.
    squared[static_cast<size_t>(i)] = e * e / (1.0 + w.squaredNorm());
  }
  auto middle = squared.begin() + (s.rows - 1) / 2;
  std::nth_element(squared.begin(), middle, squared.end());
  return *middle / kChiSquareMedian;
}

}  // namespace

NoiseEstimate estimate_noise(const DataView& data) {
  NoiseEstimate result;
  if (data.target == nullptr || data.rows < 3 || data.inputs.empty()) return result;
  Sample s = sample_of(data);
  std::vector<std::vector<std::vector<int>>> degrees;
  for (int q = 1; q <= 3; ++q) {
    std::vector<std::vector<int>> terms = monomials(s.inputs, q);
    auto p = static_cast<int64_t>(terms.size());
    if (p > kMostTerms || 2 * p + 2 > s.rows - 1) break;
    degrees.push_back(std::move(terms));
  }
  if (degrees.empty() || !(s.variance > 0.0)) return result;
  int most = 2 * static_cast<int>(degrees.back().size()) + 2;
  std::vector<int32_t> neighbours = nearest(s, most);
  result.narrow = std::numeric_limits<double>::infinity();
  for (size_t q = 0; q < degrees.size(); ++q) {
    int p = static_cast<int>(degrees[q].size());
    double narrow = estimate_of(s, degrees[q], neighbours, most, p + 2);
    if (!(narrow < result.narrow)) continue;
    result.degree = static_cast<int>(q) + 1;
    result.narrow = narrow;
    result.wide = estimate_of(s, degrees[q], neighbours, most, 2 * p + 2);
  }
  bool holds = result.wide <= kNoiseWiderAtMost * result.narrow &&
               result.narrow <= kNoiseShareAtMost * s.variance;
  result.variance = holds ? result.narrow : 0.0;
  return result;
}

}  // namespace vintrel
