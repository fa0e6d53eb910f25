/*
 * Moves between the raw inputs and the scaled ones that nonlinear coefficients are fitted in.
 * Constructing ScaledRows copies the rows into double matrices and records each input's mean and
 * deviation; its other methods only read that state. Columns are built from raw powers or from
 * scaled factors, and fitted coefficients are expanded back to raw monomials through small
 * map-based polynomial arithmetic. Two free functions supply the forms to screen and the monomials
 * up to degree 2.
 */
#include "fit/projection.h"

#include <map>

namespace vintrel {
namespace {

// Monomials in order by their powers, compared one by one: GCC 12 warns wrongly on the
// library's comparison of byte vectors.
struct PowersBefore {
  // The first differing power decides, so among vectors of one length the constant monomial sorts
  // first.
  bool operator()(const Powers& a, const Powers& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return a.size() < b.size();
  }
};

// Polynomials of the raw inputs by monomial.
using Polynomial = std::map<Powers, double, PowersBefore>;

// Both operands need power vectors of the same length, as b's are read at a's indices.
Polynomial times(const Polynomial& a, const Polynomial& b) {
  Polynomial product;
  for (const auto& [pa, ca] : a) {
    for (const auto& [pb, cb] : b) {
      Powers p = pa;
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(p[i] + pb[i]);
      // Products that land on the same monomial merge: (0.5x - 3)(0.5x - 3) gives -1.5x twice,
      // kept as one -3x.
      product[p] += ca * cb;
    }
  }
  return product;
}

}  // namespace

ScaledRows::ScaledRows(const DataView& rows) {
  n = rows.rows;
  d = static_cast<int>(rows.inputs.size());
  y.resize(n);
  for (Eigen::Index r = 0; r < n; ++r) y[r] = rows.target[r];
  raw.resize(n, d);
  scaled.resize(n, d);
  mean.assign(static_cast<size_t>(d), 0.0);
  deviation.assign(static_cast<size_t>(d), 0.0);
  for (int i = 0; i < d; ++i) {
    for (Eigen::Index r = 0; r < n; ++r) raw(r, i) = rows.inputs[static_cast<size_t>(i)][r];
    double m = raw.col(i).mean();
    double s = std::sqrt((raw.col(i).array() - m).square().mean());
    mean[static_cast<size_t>(i)] = m;
    deviation[static_cast<size_t>(i)] = s;
    // An input with no spread would divide by zero here, so its column becomes zeros and its index
    // stays out of `varied`.
    if (s > 0.0 && std::isfinite(s)) {
      scaled.col(i) = (raw.col(i).array() - m) / s;
      varied.push_back(i);
    } else {
      scaled.col(i).setZero();
    }
  }
  double m = y.mean();
  variance = (y.array() - m).square().mean();
}

Eigen::VectorXd ScaledRows::column_of(const Powers& powers) const {
  Eigen::VectorXd column = Eigen::VectorXd::Ones(n);
  for (int i = 0; i < d; ++i) {
    for (int p = 0; p < powers[static_cast<size_t>(i)]; ++p) column.array() *= raw.col(i).array();
  }
  return column;
}

Eigen::MatrixXd ScaledRows::features(const std::vector<Factors>& features) const {
  Eigen::MatrixXd f(n, static_cast<Eigen::Index>(features.size()));
  for (size_t k = 0; k < features.size(); ++k) {
    Eigen::VectorXd column = Eigen::VectorXd::Ones(n);
    for (int i : features[k]) column.array() *= scaled.col(i).array();
    f.col(static_cast<Eigen::Index>(k)) = column;
  }
  return f;
}

// Each scaled factor is replaced by x/s - m/s and multiplied out. With mean 4, deviation 2, theta
// 3 and constant 1, the feature u becomes 1.5x - 5. Features must name inputs from `varied` only,
// since a deviation of 0 makes 1/s infinite.
std::vector<Term> ScaledRows::raw_polynomial(const std::vector<Factors>& features,
                                             const Eigen::VectorXd& theta, double constant) const {
  Powers none(static_cast<size_t>(d), 0);
  Polynomial q{{none, constant}};
  for (size_t k = 0; k < features.size(); ++k) {
    Polynomial term{{none, theta[static_cast<Eigen::Index>(k)]}};
    for (int i : features[k]) {
      Powers p = none;
      p[static_cast<size_t>(i)] = 1;
      double s = deviation[static_cast<size_t>(i)];
      term = times(term, Polynomial{{p, 1.0 / s}, {none, -mean[static_cast<size_t>(i)] / s}});
    }
    for (const auto& [powers, c] : term) q[powers] += c;
  }
  std::vector<Term> terms;
  for (const auto& [powers, c] : q) {
    // Only exact zeros are dropped, so the list is empty when every coefficient is 0.
    if (c != 0.0) terms.push_back(Term{powers, c});
  }
  return terms;
}

// Every linear form is offered before the first quadratic one, so an `add` that refuses early
// costs the quadratics first.
bool add_one_input_forms(const std::vector<int>& inputs, std::span<const double> rates,
                         std::span<const double> curvatures, std::span<const double> centres,
                         const std::function<bool(ScreenedForm)>& add) {
  for (int i : inputs) {
    ScreenedForm form{{{i}}, {}};
    for (double a : rates) form.starts.push_back({a});
    if (!add(std::move(form))) return false;
  }
  for (int i : inputs) {
    ScreenedForm form{{{i, i}, {i}}, {}};
    for (double a : curvatures) {
      // The coefficients follow the order of the features, u^2 then u: a = 2 and p = 0.5 give {2,
      // -2}, which is 2(u - 0.5)^2 less its constant 0.5.
      for (double p : centres) form.starts.push_back({a, -2.0 * a * p});
    }
    if (!add(std::move(form))) return false;
  }
  return true;
}

std::vector<Powers> quadratic_basis(int inputs, bool products) {
  Powers none(static_cast<size_t>(inputs), 0);
  std::vector<Powers> basis{none};
  for (int i = 0; i < inputs; ++i) {
    Powers p = none;
    p[static_cast<size_t>(i)] = 1;
    basis.push_back(p);
  }
  for (int i = 0; i < inputs && products; ++i) {
    // Starting j at i takes each pair once and includes the squares: two inputs add x0^2, x0 x1
    // and x1^2, six monomials in all.
    for (int j = i; j < inputs; ++j) {
      Powers p = none;
      ++p[static_cast<size_t>(i)];
      ++p[static_cast<size_t>(j)];
      basis.push_back(p);
    }
  }
  return basis;
}

}  // namespace vintrel
