// The rational start: sparse fits recover polynomials and ratios from exact rows, their
// expressions compute them, operator sets that cannot write a model get none, and an
// island counts the start's passes and plants its models first; power laws of the
// positive inputs come with their simple exponents and rank among the rational models.
#include "fit/rational_start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_params.h"
#include "fit/power_start.h"
#include "fit/search.h"
#include "tests/fit/fit_fixture.h"

namespace vintrel {
namespace {

using testing::ScatterRows;

// The coefficient of `powers` among `terms`, 0 where it is missing.
double coefficient_of(const std::vector<Term>& terms, const Powers& powers) {
  for (const Term& term : terms) {
    if (term.powers == powers) return term.coefficient;
  }
  return 0.0;
}

// Whether `fit` is `expected`'s terms, up to a common factor of numerator and denominator
// (taken from the denominator's first expected term), within 1e-5 relative.
void expect_terms(const RationalFit& fit, const RationalFit& expected) {
  const Term& reference = expected.denominator.front();
  double found = coefficient_of(fit.denominator, reference.powers);
  ASSERT_NE(found, 0.0);
  double factor = reference.coefficient / found;
  for (auto [ours, theirs] : {std::pair{&fit.numerator, &expected.numerator},
                              std::pair{&fit.denominator, &expected.denominator}}) {
    EXPECT_EQ(ours->size(), theirs->size());
    for (const Term& term : *theirs) {
      EXPECT_NEAR(coefficient_of(*ours, term.powers) * factor, term.coefficient,
                  1e-5 * std::fabs(term.coefficient));
    }
  }
}

std::vector<const Operator*> ops_of(const std::vector<std::string>& names) {
  return operators_named(names);
}

// A task over `rows` with `ops`, and individuals of its expressions.
class Expressions {
 public:
  Expressions(const DataView& rows, const std::vector<const Operator*>& ops)
      : ops_(ops), constants_(make_constant_table(rows)), task_(rows, ops_, constants_, kLength) {
    params_.set_max_expr_len(kLength);
    params_.primitive_count = task_.primitive_count();
    task_.refresh_picker();
  }
  // The unexplained share of the target's variance of `nodes` scaled a + b*f at best.
  double unexplained(const std::vector<Node>& nodes, const std::vector<float>& values) {
    Individual individual(params_, task_.picker(), task_.primitives(), nodes, values);
    LinearFit fit = task_.linear_fit(individual, task_.train());
    return fit.valid ? fit.mse / task_.target_variance() : 1.0;
  }
  static constexpr int16_t kLength = 40;

 private:
  std::vector<const Operator*> ops_;
  ConstantTable constants_;
  DataTask task_;
  RunParams params_;
};

struct FitCase {
  const char* name;
  int inputs;
  std::function<double(const std::vector<double>&)> f;
  RationalFit expected;  // its terms only
  size_t longest;        // nodes of the best one's expression, at most
};

TEST(RationalStartTest, TheBestFitOfExactRowsIsTheirPolynomialOrRatioAndItsExpressionComputesIt) {
  auto terms = [](std::vector<Term> numerator, std::vector<Term> denominator) {
    RationalFit fit;
    fit.numerator = std::move(numerator);
    fit.denominator = std::move(denominator);
    return fit;
  };
  const std::vector<FitCase> cases{
      {"cubic", 1, [](const auto& x) { return 2.0 + 3.0 * x[0] - 0.5 * x[0] * x[0] * x[0]; },
       terms({{{0}, 2.0}, {{1}, 3.0}, {{3}, -0.5}}, {{{0}, 1.0}}), 9},
      {"quadratic in two", 2, [](const auto& x) { return 1.0 + x[0] * x[1] - 2.0 * x[1] * x[1]; },
       terms({{{0, 0}, 1.0}, {{1, 1}, 1.0}, {{0, 2}, -2.0}}, {{{0, 0}, 1.0}}), 9},
      {"ratio over a constant and a square", 2,
       [](const auto& x) { return (1.0 + 2.0 * x[0]) / (1.0 + 0.5 * x[1] * x[1]); },
       terms({{{0, 0}, 1.0}, {{1, 0}, 2.0}}, {{{0, 0}, 1.0}, {{0, 2}, 0.5}}), 13},
      // No constant in the denominator: a monomial of it leads.
      {"ratio of products", 3,
       [](const auto& x) { return x[0] * x[1] / (x[1] + 2.0 * x[0] * x[2] + 9.0); },
       terms({{{1, 1, 0}, 1.0}}, {{{0, 1, 0}, 1.0}, {{1, 0, 1}, 2.0}, {{0, 0, 0}, 9.0}}), 15},
      // Scaled to one of them, the squares' coefficients are 1 only to rounding: written
      // as none all the same, 1/(x0 (x0 - 2) + x1 (x1 - 2) + 7).
      {"ratio over a sum of squares", 2,
       [](const auto& x) {
         return 10.0 / (5.0 + (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 1.0) * (x[1] - 1.0));
       },
       terms({{{0, 0}, 10.0}},
             {{{0, 0}, 7.0}, {{1, 0}, -2.0}, {{2, 0}, 1.0}, {{0, 1}, -2.0}, {{0, 2}, 1.0}}),
       15},
  };
  const std::vector<const Operator*> ops = ops_of({"add", "sub", "mul", "div"});
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterRows rows(c.inputs, 40, c.f);
    int64_t passes = 0;
    std::vector<RationalFit> fits = sparse_rational_fits(rows.view(), true, passes);
    ASSERT_FALSE(fits.empty());
    expect_terms(fits.front(), c.expected);
    EXPECT_LT(fits.front().mse, 1e-10);
    std::vector<Node> nodes;
    std::vector<float> values;
    ASSERT_TRUE(write_rational(fits.front(), ExpressionOps(c.inputs, ops), 40, nodes, values));
    EXPECT_LE(nodes.size(), c.longest);
    Expressions expressions(rows.view(), ops);
    EXPECT_LT(expressions.unexplained(nodes, values), 1e-10);
  }
}

TEST(RationalStartTest, APolynomialIsWrittenInHornerFormWithItsScalingLeftOut) {
  // x^6 + ... + x: the leading coefficient is b's, the constant term a's.
  ScatterRows rows(1, 30, [](const auto& x) {
    double y = 0.0;
    for (int p = 6; p >= 1; --p) y = (y + 1.0) * x[0];
    return y;
  });
  const std::vector<const Operator*> ops = ops_of({"add", "mul"});
  RationalStart start = rational_start(rows.view(), ops, 40, 1, {});
  ASSERT_EQ(start.models.size(), 1u);
  EXPECT_EQ(start.models.front().nodes.size(), 21u);
  Expressions expressions(rows.view(), ops);
  EXPECT_LT(expressions.unexplained(start.models.front().nodes, start.models.front().values),
            1e-10);
  // Too long for the length allowed: another, shorter model or none, never a longer one.
  for (const PlantedModel& model : rational_start(rows.view(), ops, 20, 5, {}).models) {
    EXPECT_LE(model.nodes.size(), 20u);
  }
}

struct OperatorSetCase {
  std::vector<std::string> ops;
  bool models;  // any planted
};

TEST(RationalStartTest, TheOperatorsDecideWhatIsPlanted) {
  // A ratio, with polynomial approximations beside it.
  ScatterRows rows(2, 40, [](const auto& x) { return (1.0 + 2.0 * x[0]) / (3.0 + x[1] * x[1]); });
  const std::vector<OperatorSetCase> cases{
      {{"add", "sub", "div", "sin"}, false},
      {{"mul"}, true},
      {{"add", "mul", "sub"}, true},
      {{"add", "mul", "div"}, true},
  };
  for (const OperatorSetCase& c : cases) {
    std::string names;
    for (const std::string& name : c.ops) names += name + " ";
    SCOPED_TRACE(names);
    std::vector<const Operator*> ops = ops_of(c.ops);
    RationalStart start = rational_start(rows.view(), ops, 40, 5, {});
    EXPECT_EQ(!start.models.empty(), c.models);
    // Each an expression of the task's own primitives, which it scores.
    Expressions expressions(rows.view(), ops);
    for (const PlantedModel& model : start.models) {
      for (const Node& node : model.nodes) EXPECT_LT(node.op, 2 + 1 + ops.size());
      EXPECT_LT(expressions.unexplained(model.nodes, model.values), 0.5);
    }
  }
  // With div the ratio itself comes first.
  std::vector<const Operator*> ops = ops_of({"add", "mul", "div"});
  Expressions expressions(rows.view(), ops);
  RationalStart start = rational_start(rows.view(), ops, 40, 5, {});
  ASSERT_FALSE(start.models.empty());
  EXPECT_LT(expressions.unexplained(start.models[0].nodes, start.models[0].values), 1e-10);
}

TEST(RationalStartTest, AnIslandCountsTheStartsPassesAndScoresItsModelsFirst) {
  FitData data = testing::formula_data();
  FitOptions options = testing::small_options();
  options.rational_start = false;
  Island plain(data, options, options.seed);
  plain.plant_starts(data, options);
  int64_t before = plain.task().evaluations();
  options.rational_start = true;
  Island island(data, options, options.seed);
  EXPECT_EQ(island.task().evaluations(), before);
  island.plant_starts(data, options);
  RationalStart start =
      rational_start(data.train(), data.operators, options.max_length, kPlantedModels,
                     {options.rational_start, options.power_start});
  ASSERT_EQ(start.models.size(), kPlantedModels);
  EXPECT_GT(start.passes, 0);
  EXPECT_EQ(island.task().evaluations(), before + start.passes);
  for (size_t k = 0; k < start.models.size(); ++k) {
    const Individual& member = *island.population().member(static_cast<int16_t>(k + 1));
    std::vector<Node> nodes(member.nodes(), member.nodes() + member.length());
    EXPECT_EQ(nodes, start.models[k].nodes) << k;
  }
  // The data's formula, a b + a^2 - 3/b, is a ratio: the first planted member fits it as
  // soon as it is scored.
  island.step();
  plain.step();
  EXPECT_LT(island.best_unexplained(), 1e-9);
  EXPECT_GT(plain.best_unexplained(), 1e-3);
}

struct PowerCase {
  const char* name;
  int inputs;
  std::vector<double> lows;  // of each input's range
  std::function<double(const std::vector<double>&)> f;
  std::vector<std::string> ops;
  std::vector<double> exponents;  // 0: the input left out
  std::vector<uint8_t> fitted;    // the exponents left free
  size_t length;                  // of its expression
};

TEST(PowerStartTest, ExactRowsGiveTheirPowerLawWithItsSimpleExponentsWrittenInTheOperators) {
  const std::vector<std::string> nguyen{"add", "sub", "mul", "div", "sin", "cos", "exp", "log"};
  const std::vector<PowerCase> cases{
      {"a square root and a constant",
       1,
       {0.5},
       [](const auto& x) { return 1.0 + 3.0 * std::sqrt(x[0]); },
       {"add", "mul", "div", "sqrt"},
       {0.5},
       {0},
       2},
      {"a square root by exp and log",
       1,
       {0.0},
       [](const auto& x) { return std::sqrt(x[0]); },
       nguyen,
       {0.5},
       {0},
       5},
      {"a product over a square",
       2,
       {0.5, 0.5},
       [](const auto& x) { return 5.0 * std::pow(x[0], 1.5) / (x[1] * x[1]); },
       {"add", "mul", "div", "sqrt"},
       {1.5, -2.0},
       {0, 0},
       8},
      {"a cube root",
       1,
       {0.5},
       [](const auto& x) { return 2.0 - std::cbrt(x[0]); },
       {"add", "mul", "exp", "log"},
       {1.0 / 3.0},
       {0},
       5},
      {"a free exponent",
       1,
       {0.5},
       [](const auto& x) { return std::pow(x[0], 0.7); },
       {"add", "mul", "pow"},
       {0.7},
       {1},
       3},
      {"an input not positive left out",
       2,
       {-2.0, 0.5},
       [](const auto& x) { return 4.0 / x[1]; },
       {"add", "mul", "div"},
       {0.0, -1.0},
       {0, 0},
       3},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterRows rows(c.inputs, 15, c.f, c.lows);
    int64_t passes = 0;
    std::vector<PowerFit> fits = power_law_fits(rows.view(), passes);
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_GT(passes, 0);
    for (size_t i = 0; i < c.exponents.size(); ++i) {
      EXPECT_NEAR(fits[0].exponents[i], c.exponents[i], 1e-4) << i;
      EXPECT_EQ(fits[0].fitted[i], c.fitted[i]) << i;
    }
    std::vector<const Operator*> ops = ops_of(c.ops);
    std::vector<Node> nodes;
    std::vector<float> values;
    ASSERT_TRUE(write_power_law(fits[0], ExpressionOps(c.inputs, ops), 40, nodes, values));
    EXPECT_EQ(nodes.size(), c.length);
    Expressions expressions(rows.view(), ops);
    EXPECT_LT(expressions.unexplained(nodes, values), 1e-10);
    // Better than the rational models' approximations by their criterion: planted first.
    RationalStart start = rational_start(rows.view(), ops, 40, 5, {});
    ASSERT_FALSE(start.models.empty());
    EXPECT_EQ(start.models[0].nodes, nodes);
  }
  // Where no input is positive on every row, none.
  ScatterRows mixed(2, 15, [](const auto& x) { return x[0] * x[0] + x[1]; }, {-2.0, -1.0});
  int64_t passes = 0;
  EXPECT_TRUE(power_law_fits(mixed.view(), passes).empty());
  EXPECT_TRUE(rational_start(mixed.view(), ops_of(nguyen), 40, 5, {false, true}).models.empty());
}

}  // namespace
}  // namespace vintrel
