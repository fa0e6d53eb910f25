#include "fit/constant_fit.h"

#include <Eigen/Core>
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <unsupported/Eigen/NonLinearOptimization>

#include "fit/data_task.h"
#include "fit/least_squares.h"

namespace vintrel {
namespace {

// How a node passes d f / d node on to its arguments.
enum Rule : int8_t {
  kLeaf,  // an input or a constant: no arguments
  kAdd,
  kSub,
  kMul,
  kDiv,
  kPow,
  kNeg,
  kSquare,
  kSqrt,
  kExp,
  kLog,
  kSin,
  kCos,
  kTanh,
  kAbs,
  kSqrtAbs,
  kLogAbs,
  kPowAbs,
  kAq,
  kUnknown,  // no rule: passes nothing on
};

Rule rule_named(std::string_view name) {
  static constexpr std::pair<std::string_view, Rule> kRules[] = {
      {"add", kAdd},       {"sub", kSub}, {"mul", kMul},         {"div", kDiv},
      {"pow", kPow},       {"neg", kNeg}, {"square", kSquare},   {"sqrt", kSqrt},
      {"exp", kExp},       {"log", kLog}, {"sin", kSin},         {"cos", kCos},
      {"tanh", kTanh},     {"abs", kAbs}, {"sqrtabs", kSqrtAbs}, {"logabs", kLogAbs},
      {"powabs", kPowAbs}, {"aq", kAq},
  };
  for (const auto& [known, rule] : kRules) {
    if (name == known) return rule;
  }
  return kUnknown;
}

[[gnu::always_inline]] inline double sign(double v) {
  return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
}

// The local derivatives d y / d a and d y / d b of a node of rule R whose arguments are
// a (and b) and whose result is y; 0 where one is not finite (a pole, outside the
// operator's domain). A template, so that the reverse pass runs one loop per rule, free of
// the choice between rules, which the compiler can vectorise.
template <Rule R>
[[gnu::always_inline]] inline void partials_of(double a, double b, double y, double& da,
                                               double& db) {
  da = 0.0;
  db = 0.0;
  if constexpr (R == kAdd) {
    da = 1.0;
    db = 1.0;
  } else if constexpr (R == kSub) {
    da = 1.0;
    db = -1.0;
  } else if constexpr (R == kMul) {
    da = b;
    db = a;
  } else if constexpr (R == kDiv) {
    da = 1.0 / b;
    db = -a / (b * b);
  } else if constexpr (R == kPow) {  // a^b
    da = b * std::pow(a, b - 1.0);
    db = y * std::log(a);
  } else if constexpr (R == kPowAbs) {  // |a|^b
    da = b * std::pow(std::fabs(a), b - 1.0) * sign(a);
    db = y * std::log(std::fabs(a));
  } else if constexpr (R == kAq) {  // a / sqrt(1 + b^2)
    double q = 1.0 + b * b;
    da = 1.0 / std::sqrt(q);
    db = -a * b / (q * std::sqrt(q));
  } else if constexpr (R == kNeg) {
    da = -1.0;
  } else if constexpr (R == kSquare) {
    da = 2.0 * a;
  } else if constexpr (R == kSqrt) {
    da = 1.0 / (2.0 * y);
  } else if constexpr (R == kSqrtAbs) {  // sqrt |a|
    da = sign(a) / (2.0 * y);
  } else if constexpr (R == kExp) {
    da = y;
  } else if constexpr (R == kLog || R == kLogAbs) {  // log |a| too: 1/a on either side
    da = 1.0 / a;
  } else if constexpr (R == kSin) {
    da = std::cos(a);
  } else if constexpr (R == kCos) {
    da = -std::sin(a);
  } else if constexpr (R == kTanh) {
    da = 1.0 - y * y;
  } else if constexpr (R == kAbs) {
    da = sign(a);
  }
  if (!std::isfinite(da)) da = 0.0;
  if (!std::isfinite(db)) db = 0.0;
}

// Calls f(std::integral_constant<Rule, rule>{}) for the rule known at run time.
template <class F>
void with_rule(Rule rule, F&& f) {
  switch (rule) {
    case kAdd:
      return f(std::integral_constant<Rule, kAdd>{});
    case kSub:
      return f(std::integral_constant<Rule, kSub>{});
    case kMul:
      return f(std::integral_constant<Rule, kMul>{});
    case kDiv:
      return f(std::integral_constant<Rule, kDiv>{});
    case kPow:
      return f(std::integral_constant<Rule, kPow>{});
    case kNeg:
      return f(std::integral_constant<Rule, kNeg>{});
    case kSquare:
      return f(std::integral_constant<Rule, kSquare>{});
    case kSqrt:
      return f(std::integral_constant<Rule, kSqrt>{});
    case kExp:
      return f(std::integral_constant<Rule, kExp>{});
    case kLog:
      return f(std::integral_constant<Rule, kLog>{});
    case kSin:
      return f(std::integral_constant<Rule, kSin>{});
    case kCos:
      return f(std::integral_constant<Rule, kCos>{});
    case kTanh:
      return f(std::integral_constant<Rule, kTanh>{});
    case kAbs:
      return f(std::integral_constant<Rule, kAbs>{});
    case kSqrtAbs:
      return f(std::integral_constant<Rule, kSqrtAbs>{});
    case kLogAbs:
      return f(std::integral_constant<Rule, kLogAbs>{});
    case kPowAbs:
      return f(std::integral_constant<Rule, kPowAbs>{});
    case kAq:
      return f(std::integral_constant<Rule, kAq>{});
    case kLeaf:
    case kUnknown:
      return f(std::integral_constant<Rule, kUnknown>{});
  }
}

void partials(Rule rule, double a, double b, double y, double& da, double& db) {
  with_rule(rule, [&](auto r) { partials_of<decltype(r)::value>(a, b, y, da, db); });
}

// The reverse pass through one node of rule R over n rows: its arguments' adjoints from
// its own (`up`), at its arguments xa, xb and result y. db_out is written only for a
// binary node. Compiled for every instruction-set level (engine/simd.h), all of which
// give the same values.
template <Rule R, bool kBinary>
[[gnu::always_inline]] inline void carry(const float* xa, const float* xb, const float* y,
                                         const double* up, double* da_out, double* db_out, int n) {
  for (int r = 0; r < n; ++r) {
    double da = 0.0;
    double db = 0.0;
    partials_of<R>(xa[r], xb[r], y[r], da, db);
    double carried = up[r];
    da_out[r] = carried * da;
    if constexpr (kBinary) db_out[r] = carried * db;
  }
}

template <Rule R, bool kBinary>
constexpr auto kCarryVariants = level_variants<carry<R, kBinary>, const float*, const float*,
                                               const float*, const double*, double*, double*, int>;

// The reverse pass of a node of `rule` with one argument or two, at `level`.
ConstantFitter::CarryFn carry_for(Rule rule, bool binary, SimdLevel level) {
  ConstantFitter::CarryFn fn = nullptr;
  with_rule(rule, [&](auto known) {
    fn = binary ? for_level(kCarryVariants<decltype(known)::value, true>, level)
                : for_level(kCarryVariants<decltype(known)::value, false>, level);
  });
  return fn;
}

}  // namespace

// Eigen's functor: parameters are the constants in node order, then a, then b.
struct ConstantFitter::Solver : LeastSquaresFunctor {
  ConstantFitter& fitter;
  Individual& individual;
  int64_t passes = 0;
  // f at the starting point, which the first residuals read instead of a pass; null
  // once read, or where it is not known.
  const float* start = nullptr;
  std::vector<float>& f;  // f at the latest residual point (the fitter's trial_)

  int inputs() const { return static_cast<int>(fitter.constants_.size()) + 2; }
  int values() const { return static_cast<int>(fitter.task_.train().rows); }

  void set_constants(const Eigen::VectorXd& x) {
    float* values = individual.values();
    for (size_t k = 0; k < fitter.constants_.size(); ++k) {
      values[fitter.constants_[k]] = static_cast<float>(x[static_cast<Eigen::Index>(k)]);
    }
  }

  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) {
    set_constants(x);
    const DataView& train = fitter.task_.train();
    auto k = static_cast<Eigen::Index>(fitter.constants_.size());
    double a = x[k];
    double b = x[k + 1];
    f.resize(static_cast<size_t>(train.rows));
    if (start != nullptr) {
      std::copy(start, start + train.rows, f.begin());
      start = nullptr;
    } else {
      ++passes;
      fitter.task_.evaluate(individual, train, f);
    }
    fitter.trial_x_.assign(x.begin(), x.end());
    bool finite = true;
    for (int64_t r = 0; r < train.rows; ++r) {
      double e = a + b * static_cast<double>(f[static_cast<size_t>(r)]) - train.target[r];
      finite = finite && std::isfinite(e);
      residuals[r] = e;
    }
    if (!finite) residuals.setConstant(kHugeResidual);
    return 0;
  }

  int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) {
    ++passes;
    set_constants(x);
    auto k = static_cast<Eigen::Index>(fitter.constants_.size());
    double b = x[k + 1];
    const DataView& train = fitter.task_.train();
    fitter.link(individual);
    // Column by column, straight from the adjoints' columns (the matrix is column-major).
    for (int64_t begin = 0; begin < train.rows; begin += DataTask::kBlockRows) {
      int n = static_cast<int>(std::min<int64_t>(DataTask::kBlockRows, train.rows - begin));
      fitter.block_pass(individual, begin, n);
      for (Eigen::Index c = 0; c < k; ++c) {
        const double* adjoint = fitter.adjoint(fitter.constants_[static_cast<size_t>(c)]);
        double* column = jacobian.col(c).data() + begin;
        for (int i = 0; i < n; ++i) column[i] = b * adjoint[i];
      }
      std::fill_n(jacobian.col(k).data() + begin, n, 1.0);
      const float* root = fitter.values_.data();  // f: the root's column
      double* column = jacobian.col(k + 1).data() + begin;
      for (int i = 0; i < n; ++i) column[i] = root[i];
    }
    return 0;
  }
};

void local_derivatives(const Primitive& p, double a, double b, double y, double& da, double& db) {
  partials(p.arity == 0 ? kLeaf : rule_named(p.name), a, b, y, da, db);
}

ConstantFitter::ConstantFitter(DataTask& task, int16_t max_expr_len, SimdLevel level)
    : task_(task),
      max_expr_len_(max_expr_len),
      first_child_(static_cast<size_t>(max_expr_len)),
      children_(static_cast<size_t>(max_expr_len)),
      arguments_(static_cast<size_t>(max_expr_len)),
      values_(static_cast<size_t>(max_expr_len) * DataTask::kBlockRows),
      adjoints_(static_cast<size_t>(max_expr_len) * DataTask::kBlockRows) {
  assert(simd_level_supported(level));
  stack_.reserve(static_cast<size_t>(max_expr_len));
  constants_.reserve(static_cast<size_t>(max_expr_len));
  for (int16_t j = 0; j < task.primitive_count(); ++j) {
    const Primitive& p = *task.primitives()[j];
    carry_.push_back(carry_for(p.arity == 0 ? kLeaf : rule_named(p.name), p.arity > 1, level));
  }
}

ConstantFitter::~ConstantFitter() = default;

int ConstantFitter::constant_count(const Individual& individual) const {
  int count = 0;
  for (int16_t i = 0; i < individual.length(); ++i) {
    count += individual.nodes()[i].op == task_.constant_op() ? 1 : 0;
  }
  return count;
}

double* ConstantFitter::adjoint(int16_t i) {
  return adjoints_.data() + static_cast<size_t>(i) * DataTask::kBlockRows;
}

void ConstantFitter::link(const Individual& individual) {
  assert(individual.length() <= max_expr_len_);
  const Node* nodes = individual.nodes();
  const PrimitiveSlot* primitives = individual.primitives();
  int16_t length = individual.length();
  // Children in argument order: the stack's top entry is the first argument.
  stack_.clear();
  constants_.clear();
  int16_t next = 0;
  for (int16_t i = static_cast<int16_t>(length - 1); i >= 0; --i) {
    int16_t arity = primitives[nodes[i].op]->arity;
    first_child_[static_cast<size_t>(i)] = next;
    for (int16_t c = 0; c < arity; ++c) {
      children_[static_cast<size_t>(next++)] = stack_.back();
      stack_.pop_back();
    }
    stack_.push_back(i);
  }
  for (int16_t i = 0; i < length; ++i) {
    if (nodes[i].op == task_.constant_op()) constants_.push_back(i);
  }
}

void ConstantFitter::block_pass(const Individual& individual, int64_t begin, int n) {
  assert(n >= 1 && n <= DataTask::kBlockRows && individual.length() <= max_expr_len_);
  const Node* nodes = individual.nodes();
  const PrimitiveSlot* primitives = individual.primitives();
  int16_t length = individual.length();
  auto column = [&](int16_t i) {
    return values_.data() + static_cast<size_t>(i) * DataTask::kBlockRows;
  };
  const void* context = task_.block_context(task_.train(), begin);
  const float* values = individual.values();
  for (int16_t i = static_cast<int16_t>(length - 1); i >= 0; --i) {
    const Primitive& p = *primitives[nodes[i].op];
    int16_t first = first_child_[static_cast<size_t>(i)];
    for (int16_t c = 0; c < p.arity; ++c) {
      arguments_[static_cast<size_t>(first + c)] =
          column(children_[static_cast<size_t>(first + c)]);
    }
    BatchArgs args{&p, nodes[i].operand, arguments_.data() + first,           column(i),
                   n,  context,          values != nullptr ? values[i] : 0.0f};
    p.batch_fn(args);
  }

  std::fill(adjoint(0), adjoint(0) + n, 1.0);
  for (int16_t i = 0; i < length; ++i) {
    int16_t arity = primitives[nodes[i].op]->arity;
    if (arity == 0) continue;
    int16_t first = first_child_[static_cast<size_t>(i)];
    int16_t left = children_[static_cast<size_t>(first)];
    int16_t right = arity > 1 ? children_[static_cast<size_t>(first + 1)] : left;
    const float* y = column(i);
    const float* xa = column(left);
    const float* xb = column(right);
    double* up = adjoint(i);
    double* da_out = adjoint(left);
    double* db_out = adjoint(right);
    carry_[nodes[i].op](xa, xb, y, up, da_out, db_out, n);
    // Arguments past the second (no operator has them) get nothing.
    for (int16_t c = 2; c < arity; ++c) {
      double* rest = adjoint(children_[static_cast<size_t>(first + c)]);
      std::fill(rest, rest + n, 0.0);
    }
  }
}

void ConstantFitter::derivatives(const Individual& individual, int64_t begin, int n, float* f,
                                 double* d) {
  link(individual);
  block_pass(individual, begin, n);
  std::copy(values_.data(), values_.data() + n, f);
  size_t k = constants_.size();
  for (size_t c = 0; c < k; ++c) {
    const double* column = adjoint(constants_[c]);
    for (int r = 0; r < n; ++r) d[static_cast<size_t>(r) * k + c] = column[r];
  }
}

int64_t ConstantFitter::fit(Individual& individual, double a, double b, int iterations) {
  std::vector<float> unknown;
  return solve(individual, a, b, iterations, nullptr, unknown).passes;
}

ConstantFitter::Outcome ConstantFitter::fit_from(Individual& individual, double a, double b,
                                                 int iterations, std::vector<float>& values) {
  assert(static_cast<int64_t>(values.size()) == task_.train().rows);
  return solve(individual, a, b, iterations, values.data(), values);
}

ConstantFitter::Outcome ConstantFitter::solve(Individual& individual, double a, double b,
                                              int iterations, const float* start,
                                              std::vector<float>& values) {
  assert(iterations >= 1 && individual.has_values());
  Outcome outcome;
  constants_.clear();
  for (int16_t i = 0; i < individual.length(); ++i) {
    if (individual.nodes()[i].op == task_.constant_op()) constants_.push_back(i);
  }
  auto k = static_cast<Eigen::Index>(constants_.size());
  // MINPACK needs at least as many residuals as parameters.
  if (k == 0 || task_.train().rows < k + 2) {
    outcome.values_known = start != nullptr;
    return outcome;
  }
  Eigen::VectorXd x(k + 2);
  for (Eigen::Index c = 0; c < k; ++c)
    x[c] = individual.values()[constants_[static_cast<size_t>(c)]];
  x[k] = a;
  x[k + 1] = b;
  const Eigen::VectorXd begun = x;
  Solver solver{{}, *this, individual, 0, start, trial_};
  Eigen::LevenbergMarquardt<Solver> lm(solver);
  // Each iteration is one Jacobian pass and at least one residual pass: the residual
  // passes are capped too, so that an iteration that keeps shrinking its step ends.
  lm.parameters.maxfev = 2 * iterations + 1;
  // f at the point x stands at is known while x is the latest point evaluated: the
  // start, then each step's last trial when the step takes it.
  auto at_latest = [&] {
    return std::equal(x.begin(), x.end(), trial_x_.begin(), trial_x_.end(), [](double p, double q) {
      return std::bit_cast<uint64_t>(p) == std::bit_cast<uint64_t>(q);
    });
  };
  trial_x_.clear();
  bool known = false;
  Eigen::VectorXd before = x;
  auto follow = [&] {
    if (at_latest()) {
      values.swap(trial_);
      trial_x_.clear();  // trial_ now holds what values held
      known = true;
    } else if (x != before) {
      known = false;
    }
    before = x;
  };
  Eigen::LevenbergMarquardtSpace::Status status = lm.minimizeInit(x);
  follow();
  for (int i = 0;
       i < iterations && status != Eigen::LevenbergMarquardtSpace::ImproperInputParameters; ++i) {
    status = lm.minimizeOneStep(x);
    follow();
    if (status != Eigen::LevenbergMarquardtSpace::Running) break;
  }
  // x is the best point the solver accepted (it moves only on a reduction).
  solver.set_constants(x);
  outcome.passes = solver.passes;
  for (Eigen::Index c = 0; c < k; ++c) {
    outcome.moved = outcome.moved || static_cast<float>(x[c]) != static_cast<float>(begun[c]);
  }
  outcome.values_known = known;
  return outcome;
}

}  // namespace vintrel
