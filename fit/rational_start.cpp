#include "fit/rational_start.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "fit/power_start.h"
#include "fit/search.h"
#include "fit/stepwise.h"

namespace vintrel {
namespace {

// The count of monomials of `inputs` inputs up to total degree `degree`: C(inputs + degree,
// degree), or more than kMostMonomials once past it.
int64_t monomial_count(int inputs, int degree) {
  int64_t count = 1;
  for (int k = 1; k <= degree; ++k) {
    count = count * (inputs + k) / k;
    if (count > kMostMonomials) return kMostMonomials + 1;
  }
  return count;
}

// Appends every monomial of total degree `left` over inputs from..end to `out`, the powers
// of the earlier inputs fixed in `powers`.
void monomials_of_degree(Powers& powers, size_t from, int left, std::vector<Powers>& out) {
  if (from + 1 == powers.size()) {
    powers[from] = static_cast<uint8_t>(left);
    out.push_back(powers);
    powers[from] = 0;
    return;
  }
  for (int p = left; p >= 0; --p) {
    powers[from] = static_cast<uint8_t>(p);
    monomials_of_degree(powers, from + 1, left - p, out);
  }
  powers[from] = 0;
}

int degree_of(const Powers& powers) {
  int degree = 0;
  for (uint8_t p : powers) degree += p;
  return degree;
}

// A coefficient whose term's share of its part (by the terms' root mean squares) is
// below this is the solve's rounding.
constexpr double kNegligible = 1e-6;
// A coefficient this near 1 is written as none.
constexpr double kNearOne = 1e-6;

// The fits' shared columns: each monomial phi_k, the target y and the target times each
// monomial less its mean, y (phi_k - mean_k), scaled to unit norm, and their Gram matrix.
// Taken from the denominator D = 1 + sum q_k (phi_k - mean_k), whose mean over the rows
// is 1, the second kind cannot fit y D = P by a D that vanishes on the rows.
struct Columns {
  std::vector<Powers> basis;
  std::vector<double> mean;           // of each monomial over the rows
  std::vector<double> rms;            // its root mean square
  std::vector<double> numerator_rms;  // of the factor times it: the numerator's column
  Eigen::MatrixXd raw;     // rows x 2m: phi_k, then y, then y (phi_k - mean_k) for k >= 1
  Eigen::VectorXd scale;   // each column's norm; 0 for a column left out
  Eigen::MatrixXd scaled;  // raw / scale
  Eigen::MatrixXd gram;    // scaled' scaled
  std::vector<double> target;
  std::span<const double> factor;  // per row, of the numerator; none: 1
  int extra_parameters = 0;        // fitted outside, counted by the criterion
  double floor = 0.0;              // the least MSE the criterion counts
};

// Divides the numerator and the denominator of `fit` by the highest monomial both are
// multiples of: x (1 + x) / x is 1 + x.
void cancel_common_factor(RationalFit& fit) {
  Powers common = fit.denominator.front().powers;
  for (const auto* part : {&fit.numerator, &fit.denominator}) {
    for (const Term& term : *part) {
      for (size_t i = 0; i < common.size(); ++i) common[i] = std::min(common[i], term.powers[i]);
    }
  }
  for (auto* part : {&fit.numerator, &fit.denominator}) {
    for (Term& term : *part) {
      for (size_t i = 0; i < common.size(); ++i) term.powers[i] -= common[i];
    }
  }
}

class Selection {
 public:
  Selection(const Columns& columns, int most, int64_t& passes, std::vector<RationalFit>& fits)
      : c_(columns), most_(most), passes_(passes), fits_(fits) {}

  // Forward stepwise selection of columns among `candidates` for the scaled column
  // `target` (the target y), `forced` in from the start;
  // every level's fit goes to the fits, until one is exact.
  void run(int target, const std::vector<int>& candidates, const std::vector<int>& forced) {
    if (!usable(target)) return;
    std::vector<int> chosen = forced;
    double rss = c_.gram(target, target);
    if (!chosen.empty() && record(target, chosen)) return;
    for (int step = 0; step < 2 * most_ && static_cast<int>(chosen.size()) < most_; ++step) {
      int best = -1;
      double lowest = rss;
      std::vector<int> trial = chosen;
      trial.push_back(0);
      for (int candidate : candidates) {
        if (!usable(candidate) ||
            std::find(chosen.begin(), chosen.end(), candidate) != chosen.end()) {
          continue;
        }
        trial.back() = candidate;
        double left = residual_of(trial, target);
        if (left < lowest) {
          lowest = left;
          best = candidate;
        }
      }
      if (best < 0) return;
      chosen.push_back(best);
      rss = drop_redundant(
          chosen, forced.size(), lowest, rss - lowest, static_cast<size_t>(most_),
          [&](const std::vector<int>& columns) { return residual_of(columns, target); });
      if (record(target, chosen)) return;
    }
  }

  // Backward elimination for the scaled column `target`: from `forced` and every one of
  // `candidates` the others do not span, the column whose loss raises the residual least
  // goes, one at a time; every level of at most the most coefficients goes to the fits.
  // Where the columns are few, it keeps what forward steps would drop early: terms that
  // fit only together (a numerator and a denominator that cancel elsewhere).
  void eliminate(int target, const std::vector<int>& candidates, const std::vector<int>& forced) {
    if (!usable(target)) return;
    std::vector<int> chosen = forced;
    for (int candidate : candidates) {
      if (!usable(candidate)) continue;
      chosen.push_back(candidate);
      if (!std::isfinite(residual_of(chosen, target))) chosen.pop_back();
    }
    while (true) {
      if (static_cast<int>(chosen.size()) <= most_) record(target, chosen);
      if (chosen.size() <= forced.size()) return;
      size_t weakest = 0;
      double least = std::numeric_limits<double>::infinity();
      for (size_t k = forced.size(); k < chosen.size(); ++k) {
        std::vector<int> without = chosen;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(k));
        double left = without.empty() ? c_.gram(target, target) : residual_of(without, target);
        if (left < least) {
          least = left;
          weakest = k;
        }
      }
      if (!std::isfinite(least)) return;
      chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(weakest));
    }
  }

 private:
  bool usable(int column) const { return c_.scale[column] > 0.0; }

  // The residual sum of squares of the scaled target on the scaled `subset` by the normal
  // equations; infinity where the last column adds nothing the others do not span.
  double residual_of(const std::vector<int>& subset, int target) const {
    Eigen::MatrixXd g = c_.gram(subset, subset);
    Eigen::LLT<Eigen::MatrixXd> llt(g);
    auto k = static_cast<Eigen::Index>(subset.size());
    // The last pivot is the part of the new column the others leave unexplained.
    if (llt.info() != Eigen::Success || !(llt.matrixLLT()(k - 1, k - 1) > 1e-6)) {
      return std::numeric_limits<double>::infinity();
    }
    Eigen::VectorXd right = c_.gram(subset, target);
    return c_.gram(target, target) - right.dot(llt.solve(right));
  }

  // The fit of `subset` on the rows by least squares, measured and kept; whether it is
  // exact by the criterion's floor.
  bool record(int target, const std::vector<int>& subset) {
    const auto m = static_cast<int>(c_.basis.size());
    const Eigen::Index rows = c_.raw.rows();
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(c_.scaled(Eigen::all, subset));
    Eigen::VectorXd solution = qr.solve(c_.scaled.col(target));
    passes_ += static_cast<int64_t>(subset.size());
    // Coefficients by monomial: y = P - sum w_k y (phi_k - mean_k) is y D = P with
    // D = 1 - sum w_k (phi_k - mean_k).
    std::vector<double> numerator(static_cast<size_t>(m), 0.0);
    std::vector<double> denominator(static_cast<size_t>(m), 0.0);
    denominator[0] = 1.0;
    for (size_t k = 0; k < subset.size(); ++k) {
      int column = subset[k];
      double coefficient =
          solution[static_cast<Eigen::Index>(k)] * c_.scale[target] / c_.scale[column];
      if (column < m) {
        numerator[static_cast<size_t>(column)] = coefficient;
      } else {
        auto monomial = static_cast<size_t>(column - m);
        denominator[monomial] = -coefficient;
        denominator[0] += coefficient * c_.mean[monomial];
      }
    }
    // A term whose share of its part is below float rounding is the solve's rounding.
    for (std::vector<double>* part : {&numerator, &denominator}) {
      double largest = 0.0;
      const std::vector<double>& rms = part == &numerator ? c_.numerator_rms : c_.rms;
      for (int k = 0; k < m; ++k) {
        largest = std::max(largest, std::fabs((*part)[static_cast<size_t>(k)]) * rms[k]);
      }
      for (int k = 0; k < m; ++k) {
        double& coefficient = (*part)[static_cast<size_t>(k)];
        if (std::fabs(coefficient) * rms[k] < kNegligible * largest) coefficient = 0.0;
      }
    }
    RationalFit fit;
    double squared = 0.0;
    for (Eigen::Index r = 0; r < rows; ++r) {
      double p = 0.0;
      double d = 0.0;
      for (Eigen::Index k = 0; k < m; ++k) {
        p += numerator[static_cast<size_t>(k)] * c_.raw(r, k);
        d += denominator[static_cast<size_t>(k)] * c_.raw(r, k);
      }
      if (!c_.factor.empty()) p *= c_.factor[static_cast<size_t>(r)];
      double e = c_.target[static_cast<size_t>(r)] - p / d;
      squared += e * e;
    }
    ++passes_;
    fit.mse = squared / static_cast<double>(rows);
    if (!std::isfinite(fit.mse)) return false;
    for (int k = 0; k < m; ++k) {
      const Powers& powers = c_.basis[static_cast<size_t>(k)];
      if (numerator[static_cast<size_t>(k)] != 0.0) {
        fit.numerator.push_back(Term{powers, numerator[static_cast<size_t>(k)]});
      }
      if (denominator[static_cast<size_t>(k)] != 0.0) {
        fit.denominator.push_back(Term{powers, denominator[static_cast<size_t>(k)]});
        ++fit.parameters;
      }
    }
    // D's coefficients count but for one, which its scale fixes.
    fit.parameters += static_cast<int>(fit.numerator.size()) - 1 + c_.extra_parameters;
    if (fit.numerator.empty() || fit.denominator.empty()) return false;
    cancel_common_factor(fit);
    auto n = static_cast<double>(rows);
    fit.criterion = n * std::log(std::max(fit.mse, c_.floor)) + fit.parameters * std::log(n);
    fits_.push_back(std::move(fit));
    return fits_.back().mse <= c_.floor;
  }

  const Columns& c_;
  int most_;
  int64_t& passes_;
  std::vector<RationalFit>& fits_;
};

// The monomial sets of a fit, for telling fits of the same form apart (powers as ints:
// GCC 12 warns wrongly on sorting byte vectors).
using Form = std::pair<std::vector<std::vector<int>>, std::vector<std::vector<int>>>;
Form form_of(const RationalFit& fit) {
  auto sorted = [](const std::vector<Term>& terms) {
    std::vector<std::vector<int>> powers;
    for (const Term& term : terms) powers.emplace_back(term.powers.begin(), term.powers.end());
    std::sort(powers.begin(), powers.end());
    return powers;
  };
  return {sorted(fit.numerator), sorted(fit.denominator)};
}

// Writes polynomials in prefix form; `failed` once an operator is missing or a constant
// is not a finite float.
class Writer {
 public:
  Writer(const ExpressionOps& ops) : ops_(ops) {}

  // Sum of `terms` (distinct monomials, at least one), nested by the input in the most
  // terms: P = P_0 + v^e1 (P_1 + v^(e2-e1) (P_2 + ...)), the P_i polynomials in the rest.
  void polynomial(const std::vector<Term>& terms) {
    std::vector<int> uses(static_cast<size_t>(ops_.inputs), 0);
    for (const Term& term : terms) {
      for (size_t i = 0; i < term.powers.size(); ++i) uses[i] += term.powers[i] > 0 ? 1 : 0;
    }
    auto most = std::max_element(uses.begin(), uses.end());
    if (*most == 0) {
      constant(terms.front().coefficient);
      return;
    }
    auto v = static_cast<size_t>(most - uses.begin());
    std::map<int, std::vector<Term>> groups;
    for (Term term : terms) {
      int power = term.powers[v];
      term.powers[v] = 0;
      groups[power].push_back(std::move(term));
    }
    std::vector<std::pair<int, std::vector<Term>>> ordered(groups.begin(), groups.end());
    horner(static_cast<int>(v), ordered, 0, 0);
  }

  void op(int16_t code) {
    if (code < 0) {
      failed = true;
      return;
    }
    nodes.push_back(Node{static_cast<uint8_t>(code), 0});
    values.push_back(0.0f);
  }

  std::vector<Node> nodes;
  std::vector<float> values;
  bool failed = false;

 private:
  // A factor within float rounding of 1 (as the scaling leaves several on exact rows:
  // x (1.0000001 x - 6)) is no factor.
  static bool is_one(const std::vector<Term>& terms) {
    return terms.size() == 1 && degree_of(terms.front().powers) == 0 &&
           std::fabs(terms.front().coefficient - 1.0) <= kNearOne;
  }

  void horner(int v, const std::vector<std::pair<int, std::vector<Term>>>& groups, size_t i,
              int below) {
    int gap = groups[i].first - below;
    bool last = i + 1 == groups.size();
    if (gap > 0) {
      if (last && is_one(groups[i].second)) {
        power(v, gap);
        return;
      }
      op(ops_.mul);
      power(v, gap);
    }
    if (last) {
      polynomial(groups[i].second);
      return;
    }
    op(ops_.add);
    polynomial(groups[i].second);
    horner(v, groups, i + 1, groups[i].first);
  }

  // x_v^p: squares where the operators have them, else products.
  void power(int v, int p) {
    if (p == 1) {
      nodes.push_back(Node{static_cast<uint8_t>(v), 0});
      values.push_back(0.0f);
    } else if (p % 2 == 0 && ops_.square >= 0) {
      op(ops_.square);
      power(v, p / 2);
    } else {
      op(ops_.mul);
      power(v, 1);
      power(v, p - 1);
    }
  }

  void constant(double value) {
    auto v = static_cast<float>(value);
    if (!std::isfinite(v)) failed = true;
    nodes.push_back(Node{static_cast<uint8_t>(ops_.inputs), 0});
    values.push_back(v);
  }

  const ExpressionOps& ops_;
};

// The shortest writing of `terms` over the scalings that make one coefficient 1; false
// where none can be written.
bool shortest_polynomial(const std::vector<Term>& terms, const ExpressionOps& ops, Writer& best) {
  bool found = false;
  for (const Term& unit : terms) {
    if (!(unit.coefficient != 0.0)) continue;
    std::vector<Term> scaled = terms;
    for (Term& term : scaled) term.coefficient /= unit.coefficient;
    Writer writer(ops);
    writer.polynomial(scaled);
    if (writer.failed) continue;
    if (!found || writer.nodes.size() < best.nodes.size()) {
      best.nodes = std::move(writer.nodes);
      best.values = std::move(writer.values);
      found = true;
    }
  }
  return found;
}

}  // namespace

std::vector<Powers> monomial_basis(int inputs) {
  int degree = 1;
  for (int d = kMostDegree; d >= 1; --d) {
    if (monomial_count(inputs, d) <= kMostMonomials) {
      degree = d;
      break;
    }
  }
  std::vector<Powers> basis;
  Powers powers(static_cast<size_t>(inputs), 0);
  for (int d = 0; d <= degree; ++d) monomials_of_degree(powers, 0, d, basis);
  if (basis.size() > static_cast<size_t>(kMostMonomials)) basis.resize(kMostMonomials);
  return basis;
}

std::vector<RationalFit> sparse_rational_fits(const DataView& rows, bool ratios, int64_t& passes,
                                              std::span<const double> factor,
                                              int extra_parameters) {
  std::vector<RationalFit> fits;
  const auto inputs = static_cast<int>(rows.inputs.size());
  const int most = std::min<int64_t>(kMostTerms, rows.rows / 2);
  if (inputs == 0 || most < 1) return fits;
  Columns c;
  c.basis = monomial_basis(inputs);
  const auto m = static_cast<Eigen::Index>(c.basis.size());
  const Eigen::Index n = rows.rows;
  c.raw.resize(n, 2 * m);
  c.target.assign(rows.target, rows.target + n);
  c.factor = factor;
  c.extra_parameters = extra_parameters;
  double mean = 0.0;
  for (double y : c.target) mean += y;
  mean /= static_cast<double>(n);
  double variance = 0.0;
  for (double y : c.target) variance += (y - mean) * (y - mean);
  c.floor = kExactUnexplained * variance / static_cast<double>(n);
  c.mean.assign(static_cast<size_t>(m), 0.0);
  c.rms.assign(static_cast<size_t>(m), 0.0);
  c.numerator_rms.assign(static_cast<size_t>(m), 0.0);
  for (Eigen::Index k = 0; k < m; ++k) {
    const Powers& powers = c.basis[static_cast<size_t>(k)];
    for (Eigen::Index r = 0; r < n; ++r) {
      double value = 1.0;
      for (size_t i = 0; i < powers.size(); ++i) {
        for (int p = 0; p < powers[i]; ++p) value *= rows.inputs[i][r];
      }
      c.raw(r, k) = value;
    }
    c.mean[static_cast<size_t>(k)] = c.raw.col(k).mean();
    c.rms[static_cast<size_t>(k)] = c.raw.col(k).norm() / std::sqrt(static_cast<double>(n));
    for (Eigen::Index r = 0; r < n; ++r) {
      double centred = k == 0 ? 1.0 : c.raw(r, k) - c.mean[static_cast<size_t>(k)];
      c.raw(r, m + k) = centred * c.target[static_cast<size_t>(r)];
    }
  }
  // The numerator's columns are the factor times the monomials.
  Eigen::MatrixXd design = c.raw;
  if (!factor.empty()) {
    Eigen::Map<const Eigen::VectorXd> w(factor.data(), n);
    design.leftCols(m).array().colwise() *= w.array();
  }
  for (Eigen::Index k = 0; k < m; ++k) {
    c.numerator_rms[static_cast<size_t>(k)] =
        design.col(k).norm() / std::sqrt(static_cast<double>(n));
  }
  c.scale = design.colwise().norm().transpose();
  for (Eigen::Index k = 0; k < 2 * m; ++k) {
    if (!std::isfinite(c.scale[k])) c.scale[k] = 0.0;
  }
  c.scaled = std::move(design);
  for (Eigen::Index k = 0; k < 2 * m; ++k) {
    if (c.scale[k] > 0.0) {
      c.scaled.col(k) /= c.scale[k];
    } else {
      c.scaled.col(k).setZero();
    }
  }
  c.gram = c.scaled.transpose() * c.scaled;
  passes += 4 * m;

  Selection selection(c, most, passes, fits);
  std::vector<int> monomials;
  for (int k = 1; k < m; ++k) monomials.push_back(k);
  // The polynomial, y = P, its constant term always in, over the monomials up to each
  // degree: on few rows the greedy steps over the higher degrees pick a high power that
  // mimics a lower one early and never recover.
  for (int k = 1; k < m; ++k) {
    if (k + 1 == m || degree_of(c.basis[static_cast<size_t>(k + 1)]) > degree_of(c.basis[k])) {
      std::vector<int> up_to(monomials.begin(), monomials.begin() + k);
      selection.run(static_cast<int>(m), up_to, {0});
    }
  }
  if (ratios) {
    std::vector<int> joint = monomials;
    for (int k = 1; k < m; ++k) joint.push_back(static_cast<int>(m) + k);
    selection.run(static_cast<int>(m), joint, {0});
  }
  if (!factor.empty()) {
    // Under a factor, also down from every monomial up to degree 2 in P and D.
    std::vector<int> low;
    for (int k = 1; k < m && degree_of(c.basis[static_cast<size_t>(k)]) <= 2; ++k) {
      low.push_back(k);
      if (ratios) low.push_back(static_cast<int>(m) + k);
    }
    selection.eliminate(static_cast<int>(m), low, {0});
  }
  std::stable_sort(fits.begin(), fits.end(), [](const RationalFit& a, const RationalFit& b) {
    return a.criterion < b.criterion;
  });
  std::vector<RationalFit> distinct;
  std::vector<Form> forms;
  for (RationalFit& fit : fits) {
    auto form = form_of(fit);
    if (std::find(forms.begin(), forms.end(), form) != forms.end()) continue;
    forms.push_back(std::move(form));
    distinct.push_back(std::move(fit));
  }
  return distinct;
}

ExpressionOps::ExpressionOps(int input_count, std::span<const Operator* const> operators)
    : inputs(input_count) {
  for (size_t k = 0; k < operators.size(); ++k) {
    auto code = static_cast<int16_t>(input_count + 1 + static_cast<int>(k));
    std::string_view name = operators[k]->name;
    if (name == "add") add = code;
    if (name == "mul") mul = code;
    if (name == "div") div = code;
    if (name == "square") square = code;
    if (name == "sqrt") sqrt = code;
    if (name == "exp") exp = code;
    if (name == "log") log = code;
    if (name == "pow") pow = code;
    if (name == "sin") sin = code;
    if (name == "cos") cos = code;
  }
}

bool write_rational(const RationalFit& fit, const ExpressionOps& ops, int max_length,
                    std::vector<Node>& nodes, std::vector<float>& values,
                    bool constant_to_scaling) {
  Writer whole(ops);
  bool polynomial = fit.denominator.size() == 1 && degree_of(fit.denominator.front().powers) == 0;
  if (polynomial) {
    // The constant term is the scaling's a, unless a factor multiplies the polynomial.
    std::vector<Term> terms;
    for (const Term& term : fit.numerator) {
      if (!constant_to_scaling || degree_of(term.powers) > 0) terms.push_back(term);
    }
    if (terms.empty() || !shortest_polynomial(terms, ops, whole)) return false;
  } else {
    Writer numerator(ops);
    Writer denominator(ops);
    if (fit.numerator.empty() || !shortest_polynomial(fit.numerator, ops, numerator) ||
        !shortest_polynomial(fit.denominator, ops, denominator)) {
      return false;
    }
    whole.op(ops.div);
    if (whole.failed) return false;
    for (Writer* part : {&numerator, &denominator}) {
      whole.nodes.insert(whole.nodes.end(), part->nodes.begin(), part->nodes.end());
      whole.values.insert(whole.values.end(), part->values.begin(), part->values.end());
    }
  }
  if (whole.nodes.size() > static_cast<size_t>(max_length)) return false;
  nodes = std::move(whole.nodes);
  values = std::move(whole.values);
  return true;
}

bool keep_written(std::vector<Node>& out, std::vector<float>& constants, int max_length,
                  std::vector<Node>& nodes, std::vector<float>& values) {
  if (out.size() > static_cast<size_t>(max_length)) return false;
  for (float v : constants) {
    if (!std::isfinite(v)) return false;
  }
  nodes = std::move(out);
  values = std::move(constants);
  return true;
}

bool write_polynomial(const std::vector<Term>& terms, const ExpressionOps& ops,
                      std::vector<Node>& nodes, std::vector<float>& values) {
  Writer writer(ops);
  writer.polynomial(terms);
  if (writer.failed) return false;
  nodes.insert(nodes.end(), writer.nodes.begin(), writer.nodes.end());
  values.insert(values.end(), writer.values.begin(), writer.values.end());
  return true;
}

RationalStart rational_start(const DataView& train, std::span<const Operator* const> operators,
                             int max_length, size_t most, const StartKinds& kinds) {
  RationalStart start;
  ExpressionOps ops(static_cast<int>(train.inputs.size()), operators);
  if (most == 0) return start;
  std::vector<RationalFit> fits;
  if (kinds.rational && ops.mul >= 0)
    fits = sparse_rational_fits(train, ops.div >= 0, start.passes);
  std::vector<PowerFit> laws;
  if (kinds.power_laws) laws = power_law_fits(train, start.passes);
  // Both kinds by the one criterion; a rational fit first on a tie.
  std::vector<std::pair<double, size_t>> ranked;
  for (size_t k = 0; k < fits.size(); ++k) ranked.emplace_back(fits[k].criterion, k);
  for (size_t k = 0; k < laws.size(); ++k) ranked.emplace_back(laws[k].criterion, fits.size() + k);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!ranked.empty()) start.criterion = ranked.front().first;
  for (auto [criterion, k] : ranked) {
    if (start.models.size() == most) break;
    PlantedModel model;
    bool written =
        k < fits.size()
            ? write_rational(fits[k], ops, max_length, model.nodes, model.values)
            : write_power_law(laws[k - fits.size()], ops, max_length, model.nodes, model.values);
    bool repeated = std::any_of(start.models.begin(), start.models.end(), [&](const auto& m) {
      return m.nodes == model.nodes && m.values == model.values;
    });
    if (written && !repeated) start.models.push_back(std::move(model));
  }
  return start;
}

}  // namespace vintrel
