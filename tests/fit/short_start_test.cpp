// The short formulas of a start: found where they are exact, one per set of values, within
// the passes given, written only with the run's operators, and planted in a run that stays
// the same for a seed.
#include "fit/short_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fit/infix.h"
#include "fit/rational_start.h"
#include "fit/search.h"
#include "tests/fit/fit_fixture.h"

namespace vintrel {
namespace {

// Columns of a table, the last the target, and a view of all of its rows.
struct Table {
  std::vector<std::vector<float>> columns;
  std::vector<const Operator*> operators;
  DataView view() const {
    DataView v;
    for (size_t c = 0; c + 1 < columns.size(); ++c) v.inputs.push_back(columns[c].data());
    v.target = columns.back().data();
    v.rows = static_cast<int64_t>(columns.back().size());
    return v;
  }
};

// `inputs` columns of `rows` rows, input i at row r (i + 1) * (r - rows / 2) / rows plus a
// little of r squared (so that no two inputs are scalings of each other), and the target
// `truth` of the first two.
Table table(int inputs, int rows, const std::function<double(double, double)>& truth,
            const std::vector<std::string>& ops) {
  Table t;
  t.columns.assign(static_cast<size_t>(inputs) + 1, {});
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < inputs; ++i) {
      double x = (i + 1.0) * (r - rows / 2) / rows + 0.01 * (i + 1) * r * r / (rows * rows);
      t.columns[static_cast<size_t>(i)].push_back(static_cast<float>(x));
    }
    double a = t.columns[0].back();
    double b = inputs > 1 ? t.columns[1].back() : 0.0;
    t.columns.back().push_back(static_cast<float>(truth(a, b)));
  }
  t.operators = operators_named(ops);
  return t;
}

// The expression in prefix text, written from the operators' names alone: "mul(x0,c=2)".
std::string prefix(const ShortFormula& f, const Table& t) {
  auto inputs = static_cast<int>(t.columns.size()) - 1;
  size_t at = 0;
  std::function<std::string()> next = [&]() -> std::string {
    size_t k = at++;
    int op = f.nodes[k].op;
    if (op < inputs) return "x" + std::to_string(op);
    if (op == inputs) return "c=" + format_number(f.values[k]);
    const Operator& o = *t.operators[static_cast<size_t>(op - inputs - 1)];
    std::string text = std::string(o.name) + "(" + next();
    if (o.arity == 2) text += "," + next();
    return text + ")";
  };
  std::string text = next();
  EXPECT_EQ(at, f.nodes.size()) << text;
  return text;
}

std::vector<std::string> texts(const ShortStart& start, const Table& t) {
  std::vector<std::string> all;
  for (const ShortFormula& f : start.formulas) all.push_back(prefix(f, t));
  return all;
}

ShortLimits limits(int16_t max_length, int64_t passes) {
  ShortLimits l;
  l.max_length = max_length;
  l.most_passes = passes;
  l.per_length = 3;
  l.exact_error = 1e-9;
  return l;
}

TEST(ShortStartTest, FindsAShortExactFormulaAndEndsThere) {
  // 1 - 2 sin(x^2) cos(x): sin(x*x)*cos(x) scaled.
  Table t = table(1, 40, [](double x, double) { return 1.0 - 2.0 * std::sin(x * x) * std::cos(x); },
                  {"add", "sub", "mul", "div", "sin", "cos"});
  ShortStart start = short_start(t.view(), t.operators, limits(9, 1'000'000));
  ASSERT_TRUE(start.exact);
  EXPECT_EQ(start.reached, 7);
  EXPECT_EQ(start.complete, 6);
  // The best of the last length come first among its own.
  auto longest = std::find_if(start.formulas.begin(), start.formulas.end(),
                              [](const ShortFormula& f) { return f.nodes.size() == 7; });
  ASSERT_NE(longest, start.formulas.end());
  const ShortFormula& last = *longest;
  EXPECT_EQ(prefix(last, t), "mul(cos(x0),sin(mul(x0,x0)))");
  EXPECT_LE(last.unexplained, 1e-9);
  // Its values, as the engine computes them, are the truth's but for the scaling.
  DataView view = t.view();
  ConstantTable constants = make_constant_table(view);
  DataTask task(view, t.operators, constants, 20);
  RunParams params;
  params.set_max_expr_len(20);
  task.prepare(params);
  Individual planted(params, task.picker(), task.primitives(), last.nodes, last.values);
  LinearFit fit = task.linear_fit(planted, view);
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.a, 1.0, 1e-5);
  EXPECT_NEAR(fit.b, -2.0, 1e-5);
  // Nothing shorter was exact, and the lengths come shortest first, each best first.
  for (size_t k = 0; k + 1 < start.formulas.size(); ++k) {
    const ShortFormula& f = start.formulas[k];
    const ShortFormula& next = start.formulas[k + 1];
    if (f.nodes.size() < 7) {
      EXPECT_GT(f.unexplained, 1e-9) << prefix(f, t);
    }
    EXPECT_TRUE(f.nodes.size() < next.nodes.size() ||
                (f.nodes.size() == next.nodes.size() && f.unexplained <= next.unexplained))
        << prefix(f, t) << " before " << prefix(next, t);
  }
}

TEST(ShortStartTest, KeepsOneFormulaOfEachSetOfValuesAndPlantsNoScalingTwice) {
  // Input 1 is input 0 again; x*x is square(x); 2x, x/2 and -x are scalings of x.
  Table t = table(1, 30, [](double x, double) { return x * x * x * x + x; }, {"square", "mul"});
  t.columns.insert(t.columns.begin() + 1, t.columns[0]);
  ShortStart start = short_start(t.view(), t.operators, limits(3, 1'000'000));
  EXPECT_FALSE(start.exact);
  EXPECT_EQ(start.complete, 3);
  // Length 1: x0 and the four constants (x1 is x0); 2: square(x0) (no square of a
  // constant); 3: square(square(x0)), and of the products of two of those five, only
  // x0 by 2, 0.5 and -1 (x0*x0 is square(x0), x0*1 is x0, two constants are not taken).
  EXPECT_EQ(start.passes, 2 + 4 + 1 + 1 + 5);
  EXPECT_EQ(start.kept, 5u + 1u + 1u + 3u);
  EXPECT_EQ(texts(start, t), (std::vector<std::string>{"x0", "square(x0)", "square(square(x0))"}));
}

TEST(ShortStartTest, ThePassesGivenEndItAndEveryOneIsCounted) {
  Table t = table(2, 50, [](double a, double b) { return std::exp(a) * b + a; },
                  {"add", "mul", "exp", "sin"});
  ShortStart whole = short_start(t.view(), t.operators, limits(4, 1'000'000));
  EXPECT_EQ(whole.complete, 4);
  struct Case {
    int64_t passes;  // given
    int64_t spent;
    int16_t complete;
  };
  // Length 1 takes 6 passes (2 inputs, 4 constants), length 2 four more (exp and sin of
  // each input); past the longest length nothing more is spent.
  const Case cases[] = {{1, 1, 0},
                        {6, 6, 1},
                        {9, 9, 1},
                        {10, 10, 2},
                        {whole.passes - 1, whole.passes - 1, 3},
                        {whole.passes + 100, whole.passes, 4}};
  for (const Case& c : cases) {
    ShortStart cut = short_start(t.view(), t.operators, limits(4, c.passes));
    EXPECT_EQ(cut.passes, c.spent) << c.passes;
    EXPECT_EQ(cut.complete, c.complete) << c.passes;
    EXPECT_LE(cut.kept, static_cast<size_t>(c.spent)) << c.passes;
  }
  EXPECT_TRUE(short_start(t.view(), t.operators, limits(4, 0)).formulas.empty());
  // The island counts the start's passes among its evaluations, before its first step.
  FitData data = testing::formula_data();
  FitOptions options = testing::small_options();
  options.evaluations = 4000;
  options.rational_start = false;  // the short start's passes alone
  Island plain(data, options, 3);
  options.short_start = 0.05;
  Island started(data, options, 3);
  started.plant_starts(data, options);
  EXPECT_EQ(started.task().evaluations(), plain.task().evaluations() + 200);
}

TEST(ShortStartTest, PlantsOnlyWhatTheOperatorsWriteWithinTheLongestLength) {
  Table t =
      table(3, 60, [](double a, double b) { return a / (b + 2.0); }, {"sub", "div", "sqrt", "cos"});
  for (int16_t longest : {1, 2, 3, 6}) {
    ShortStart start = short_start(t.view(), t.operators, limits(longest, 5000));
    ASSERT_FALSE(start.formulas.empty()) << longest;
    for (const ShortFormula& f : start.formulas) {
      std::string text = prefix(f, t);
      EXPECT_LE(f.nodes.size(), static_cast<size_t>(longest)) << text;
      ASSERT_EQ(f.values.size(), f.nodes.size()) << text;
      for (size_t k = 0; k < f.nodes.size(); ++k) {
        EXPECT_LT(f.nodes[k].op, 3 + 1 + 4) << text;
        // Constants hold one of the start's own; every other node 0.
        bool constant = f.nodes[k].op == 3;
        bool own = std::find(std::begin(kShortConstants), std::end(kShortConstants), f.values[k]) !=
                   std::end(kShortConstants);
        EXPECT_EQ(constant ? own : f.values[k] == 0.0f, true) << text;
      }
    }
  }
}

// The planted members take the places after member 0, as the start wrote them, and a run
// with the start is the same run for a seed.
TEST(ShortStartTest, TheIslandPlantsTheFormulasFirstAndTheRunRepeats) {
  FitData data = testing::formula_data();
  FitOptions options = testing::small_options();
  options.short_start = 0.1;
  options.rational_start = false;  // the short start alone, then beside it below
  Island island(data, options, 5);
  island.plant_starts(data, options);
  ShortLimits l;
  l.max_length = kShortLongest;
  l.most_passes = 60;  // a tenth of the 600 steps
  l.per_length = kShortPerLength;
  l.exact_error = kExactUnexplained;
  ShortStart start = short_start(data.train(), data.operators, l);
  ASSERT_FALSE(start.formulas.empty());
  for (size_t k = 0; k < start.formulas.size(); ++k) {
    const Individual& member = *island.population().member(static_cast<int16_t>(k + 1));
    std::vector<Node> nodes(member.nodes(), member.nodes() + member.length());
    std::vector<float> values(member.values(), member.values() + member.length());
    EXPECT_EQ(nodes, start.formulas[k].nodes) << k;
    EXPECT_EQ(values, start.formulas[k].values) << k;
  }
  // Beside the rational start, after its models.
  FitOptions both = options;
  both.rational_start = true;
  Island beside(data, both, 5);
  beside.plant_starts(data, both);
  RationalStart rational = rational_start(data.train(), data.operators, options.max_length,
                                          kPlantedModels, {true, false});
  ASSERT_FALSE(rational.models.empty());
  for (size_t k = 0; k < start.formulas.size(); ++k) {
    const Individual& member =
        *beside.population().member(static_cast<int16_t>(rational.models.size() + k + 1));
    std::vector<Node> nodes(member.nodes(), member.nodes() + member.length());
    EXPECT_EQ(nodes, start.formulas[k].nodes) << k;
  }
  EXPECT_EQ(beside.task().evaluations(), island.task().evaluations() + rational.passes);
  SearchResult first = run_search(data, options, nullptr, {});
  SearchResult again = run_search(data, options, nullptr, {});
  EXPECT_EQ(first.best.infix_full, again.best.infix_full);
  EXPECT_EQ(first.evaluations, again.evaluations);
  options.short_start = 0.0;
  SearchResult without = run_search(data, options, nullptr, {});
  EXPECT_NE(first.evaluations, without.evaluations);
}

}  // namespace
}  // namespace vintrel
