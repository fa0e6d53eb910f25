// Simple constants in the front's formulas: which values are tried, which snap, which
// stay, and that a model with snapped constants predicts what it prints.
#include "fit/snap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fit/model.h"
#include "platform/random.h"
#include "tests/fit/fit_fixture.h"
#include "tests/support/formula_text.h"

namespace vintrel {
namespace {

TEST(SnapCandidatesTest, SimplestFirstAndNearOnly) {
  struct Case {
    double v;
    bool with_zero;
    std::vector<double> want;
  };
  const Case cases[] = {
      {0.4871, true, {0.0, 0.5}},
      {0.4871, false, {0.5}},
      {1.9998, false, {2.0}},  // the nearest p/q of every q is 2
      {2.3, false, {2.0, 5.0 / 2.0, 7.0 / 3.0, 9.0 / 4.0}},
      {1.79, false, {2.0, 5.0 / 3.0, 7.0 / 4.0}},  // the integer before the nearer fractions
      {0.19, false, {}},                           // 1/4 is 32 % away
      {-3.0, true, {0.0}},                         // never the value itself
      {0.0, true, {}},                             // 0 is as simple as it gets
      {0.01, true, {0.0}},                         // no fraction of q <= 4 near it
      {std::nan(""), true, {}},
      {INFINITY, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snap_candidates(c.v, c.with_zero), c.want) << c.v << " with zero " << c.with_zero;
  }
}

// Inputs x in 1..3 and y in 1..3 on 240 rows (a quarter of them to validate) and the
// target `truth` plus, with `noise`, a share of its spread in uniform deviates.
FitData xy_data(const std::function<double(double, double)>& truth, double noise) {
  FitData data;
  data.input_names = data.variables = {"x", "y"};
  data.target_name = "t";
  data.columns.assign(3, {});
  Pcg15 random(7);
  auto uniform = [&] { return static_cast<double>(random.next()) / 32768.0; };  // 0..1
  for (int r = 0; r < 240; ++r) {
    auto x = static_cast<float>(1.0 + 2.0 * uniform());
    auto y = static_cast<float>(1.0 + 2.0 * uniform());
    data.columns[0].push_back(x);
    data.columns[1].push_back(y);
    data.columns[2].push_back(static_cast<float>(truth(x, y) + noise * (2.0 * uniform() - 1.0)));
  }
  data.train_rows = 240;
  data.validation_rows = 60;
  data.operators = operators_named({"add", "sub", "mul", "div", "sin"});
  data.constants = make_constant_table(data.train());
  return data;
}

// The formula of `text` (the engine's text form) fitted to the data, then snapped.
struct Snapped {
  FittedFormula before;
  FittedFormula after;
};
Snapped snap_text(const FitData& data, const std::string& text) {
  Island island(data, testing::small_options(), 1);
  const Node leaf{0, 0};
  Individual individual(island.params(), island.task().picker(), island.task().primitives(),
                        std::span(&leaf, 1));
  std::istringstream in(text);
  EXPECT_EQ(individual.read(in, 1), kReadOk) << text;
  std::span nodes(individual.nodes(), static_cast<size_t>(individual.length()));
  std::span values(individual.values(), static_cast<size_t>(individual.length()));
  Snapped s;
  s.before = fit_formula(island, data, nodes, values);
  s.after = snap_formula(island, data, s.before);
  return s;
}

TEST(SnapFormulaTest, NoisyConstantsSnapAndThoseThatMatterStay) {
  auto product = [](double k) { return [k](double x, double y) { return k * x * y; }; };
  auto wave = [](double k) { return [k](double x, double) { return 2.0 * std::sin(k * x); }; };
  struct Case {
    const char* what;
    std::function<double(double, double)> truth;
    double noise;  // of a target whose spread is about 1
    const char* expression;
    double a, b;             // after snapping
    int constant;            // node index of the constant to check; -1: none
    double constant_value;   // after snapping
    double constant_margin;  // how near
  };
  const Case cases[] = {
      {"noisy 0.5*x*y: the factor snaps to 1/2, the offset to 0", product(0.5), 0.15, "(mul x0 x1)",
       0.0, 0.5, -1, 0.0, 0.0},
      {"exact 0.4871*x*y: the factor stays, the offset of rounding goes", product(0.4871), 0.0,
       "(mul x0 x1)", 0.0, 0.4871, -1, 0.0, 0.0},
      {"noisy 2*sin(0.5*x) from a constant off by 6 %: the constant snaps, then the scaling",
       wave(0.5), 0.15, "(sin (mul c=0.47 x0))", 0.0, 2.0, 2, 0.5, 0.0},
      {"exact 2*sin(0.4871*x): the constant stays where the fit puts it", wave(0.4871), 0.0,
       "(sin (mul c=0.47 x0))", 0.0, 2.0, 2, 0.4871, 1e-5},
  };
  for (const Case& c : cases) {
    FitData data = xy_data(c.truth, c.noise);
    Snapped s = snap_text(data, c.expression);
    EXPECT_EQ(s.after.a, c.a) << c.what << ": " << s.after.infix;
    if (c.noise > 0.0) {
      EXPECT_EQ(s.after.b, c.b) << c.what << ": " << s.after.infix;
    } else {
      EXPECT_NEAR(s.after.b, c.b, 1e-5) << c.what << ": " << s.after.infix;
    }
    if (c.constant >= 0) {
      EXPECT_NEAR(s.after.values[static_cast<size_t>(c.constant)], c.constant_value,
                  c.constant_margin)
          << c.what << ": " << s.after.infix;
    }
    // What is printed and measured is the snapped formula, within what the noise allows.
    EXPECT_EQ(s.after.infix.find("0.48") == std::string::npos, c.noise > 0.0) << c.what;
    EXPECT_LE(s.after.train.rmse, s.before.train.rmse * 1.05 + 1e-6) << c.what;
  }
}

// A whole run with snapping: the model file keeps the snapped constants, and every front
// entry it holds, read back from the printed formula, gives what the loaded model
// predicts on every row.
TEST(SnapFormulaTest, TheSavedModelPredictsWhatItPrints) {
  FitData data = xy_data([](double x, double y) { return 0.5 * x * y + 1.0 / x; }, 0.15);
  FitOptions options = testing::small_options();
  options.ops = {"add", "sub", "mul", "div", "sin"};
  options.steps = 3000;
  options.snap = true;
  testing::ScratchDir scratch;
  save_model(make_model(data, options, run_search(data, options, nullptr, {})),
             scratch / "model.json");
  Model model = load_model(scratch / "model.json");
  EXPECT_TRUE(model.options.snap);
  FitOptions plain = options;
  plain.snap = false;
  SearchResult unsnapped = run_search(data, plain, nullptr, {});
  ASSERT_EQ(model.front.size(), unsnapped.front.size());
  std::map<std::string, const float*> named{{"x", data.columns[0].data()},
                                            {"y", data.columns[1].data()}};
  std::vector<const float*> inputs{data.columns[0].data(), data.columns[1].data()};
  auto rows = static_cast<int64_t>(data.columns[0].size());
  // An offset or a factor that the snap made simple, p/q, where the search's least
  // squares had not (12 is a multiple of every q up to 4).
  auto simple = [](double v) { return std::fabs(v * 12.0 - std::round(v * 12.0)) < 1e-9; };
  int snapped = 0;
  for (size_t k = 0; k < model.front.size(); ++k) {
    const FittedFormula& f = model.front[k];
    const FittedFormula& u = unsnapped.front[k];
    snapped += (simple(f.a) && !simple(u.a)) || (simple(f.b) && !simple(u.b)) ? 1 : 0;
    std::vector<double> want = predict(model, f, inputs, rows);
    for (size_t r = 0; r < want.size(); ++r) {
      ASSERT_NEAR(testing::evaluate_formula(f.infix_full, named, r), want[r],
                  1e-5 * (1.0 + std::fabs(want[r])))
          << f.infix_full;
    }
  }
  EXPECT_GT(snapped, 0) << "no front entry snapped";
  // The snap's passes over the training rows count among the run's evaluations: beyond the
  // same search's without it.
  EXPECT_EQ(model.steps, unsnapped.steps);
  EXPECT_GT(model.evaluations, unsnapped.evaluations);
}

}  // namespace
}  // namespace vintrel
