#include "fit/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fit/error.h"
#include "tests/fit/fit_fixture.h"

namespace vintrel {
namespace {

// A front entry of `length` nodes whose R^2 on 15 training rows of a target of variance 1
// is `r2`, and whose RMSE on 5 validation rows is `validation` (negative: no validation
// rows; NaN: not finite on one of them), with `mse_error` the standard error of its
// validation MSE and `validation_r2` its R^2 there.
FittedFormula entry(int length, double r2, double validation = -1.0, double mse_error = 0.0,
                    double validation_r2 = 0.0) {
  FittedFormula formula;
  formula.nodes.assign(static_cast<size_t>(length), Node{0, 0});
  formula.train.r2 = r2;
  formula.train.rmse = std::sqrt(1.0 - r2);
  formula.train.rows = 15;
  if (validation >= 0.0 || std::isnan(validation)) {
    formula.validation.rows = 5;
    formula.validation.rmse = validation;
    formula.validation.nonfinite = std::isnan(validation) ? 1 : 0;
    formula.validation.mse_error = mse_error;
    formula.validation.r2 = validation_r2;
  }
  return formula;
}

TEST(ChosenFormulaTest, EachRulePicksItsEntry) {
  struct Case {
    const char* what;
    Select rule;
    std::vector<FittedFormula> front;
    size_t chosen;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"one entry", Select::kScore, {entry(3, 0.5)}, 0},
      {"score: the big drop wins over a slightly better long tail",
       Select::kScore,
       {entry(1, 0.9), entry(5, 1 - 1e-4), entry(9, 1 - 1.2e-4 / 1.5)},
       1},
      {"score: entries far from the lowest error are not candidates",
       Select::kScore,
       {entry(1, 0.0), entry(3, 0.99), entry(7, 1 - 1e-6)},
       2},
      {"score: exact within rounding, the shorter exact formula stays",
       Select::kScore,
       {entry(1, 0.97), entry(5, 1 - 1e-13), entry(9, 1 - 1e-16)},
       1},
      {"score: a target without spread, the shortest",
       Select::kScore,
       {entry(1, 0.0), entry(4, 0.0)},
       0},
      {"accuracy: the lowest training error",
       Select::kAccuracy,
       {entry(1, 0.9), entry(5, 1 - 1e-4), entry(9, 1 - 1.2e-4 / 1.5)},
       2},
      {"accuracy: exact within rounding, the shorter",
       Select::kAccuracy,
       {entry(1, 0.97), entry(5, 1 - 1e-13), entry(9, 1 - 1e-16)},
       1},
      {"validation: the long formula fits the training rows and misses the others",
       Select::kValidation,
       {entry(1, 0.9, 3.0), entry(5, 1 - 1e-4, 0.1), entry(9, 1 - 1e-8, 0.5)},
       1},
      {"validation: the shortest of about the lowest validation error",
       Select::kValidation,
       {entry(1, 0.9, 3.0), entry(5, 1 - 1e-4, 0.1005), entry(9, 1 - 1e-8, 0.1)},
       1},
      {"validation: a formula not finite on a validation row is passed over",
       Select::kValidation,
       {entry(1, 0.9, 3.0), entry(5, 1 - 1e-4, nan), entry(9, 1 - 1e-8, 0.2)},
       2},
      {"validation: noisy rows, within one standard error of the lowest MSE the shorter "
       "fits the training rows about as well",
       Select::kValidation,
       {entry(1, 0.5, 3.0), entry(5, 0.99, 0.11), entry(9, 0.9905, 0.1, 0.003)},
       1},
      {"validation: noisy rows, within one standard error the longer cuts the training "
       "error by far more than its nodes' price",
       Select::kValidation,
       {entry(1, 0.5, 3.0), entry(4, 0.9, 0.078, 0.003), entry(5, 0.99, 0.0815)},
       2},
      {"validation: beyond one standard error of the lowest, the lowest",
       Select::kValidation,
       {entry(1, 0.5, 3.0), entry(5, 0.99, 0.12), entry(9, 0.9905, 0.1, 0.003)},
       2},
      {"validation: noise-free rows, errors without spread leave the lowest",
       Select::kValidation,
       {entry(3, 1 - 1e-5, 1e-3, 1e-7), entry(9, 1 - 1e-12, 1e-6, 1e-13)},
       1},
      {"validation: exact to rounding on every row, the shorter",
       Select::kValidation,
       {entry(1, 0.9, 3.0), entry(5, 1, 2e-7, 0.0, 1 - 1e-13), entry(9, 1, 1e-7, 0.0, 1 - 1e-14)},
       1},
      {"validation: without validation rows, by score",
       Select::kValidation,
       {entry(1, 0.9), entry(5, 1 - 1e-4), entry(9, 1 - 1.2e-4 / 1.5)},
       1},
  };
  for (const Case& c : cases) EXPECT_EQ(chosen_formula(c.front, c.rule), c.chosen) << c.what;
}

TEST(ChosenFormulaTest, RulesByName) {
  EXPECT_EQ(select_named("score"), Select::kScore);
  EXPECT_EQ(select_named("accuracy"), Select::kAccuracy);
  EXPECT_EQ(select_named("validation"), Select::kValidation);
  EXPECT_THROW(select_named("best"), FitError);
}

// The validation rows' metrics carry the standard error of their MSE: here the line
// y = x fits the training rows exactly and misses the 4 validation rows by 1, -1, 2, 0,
// squared errors 1, 1, 4, 0 about their mean 1.5: sqrt(9 / (3 * 4)).
TEST(FitFormulaTest, ValidationMetricsCarryTheStandardErrorOfTheMeanSquaredError) {
  FitData data;
  data.input_names = data.variables = {"x"};
  data.target_name = "y";
  const float miss[] = {1.0f, -1.0f, 2.0f, 0.0f};
  data.columns.assign(2, {});
  for (int r = 0; r < 12; ++r) {
    data.columns[0].push_back(static_cast<float>(r));
    data.columns[1].push_back(static_cast<float>(r) + (r >= 8 ? miss[r - 8] : 0.0f));
  }
  data.train_rows = 12;
  data.validation_rows = 4;
  data.operators = operators_named({"add", "mul"});
  data.constants = make_constant_table(data.train());
  Island island(data, testing::small_options(), 1);
  const Node x{0, 0};
  const float value = 0.0f;
  FittedFormula line = fit_formula(island, data, std::span(&x, 1), std::span(&value, 1));
  EXPECT_NEAR(line.train.rmse, 0.0, 1e-9);
  EXPECT_EQ(line.train.mse_error, 0.0);
  EXPECT_NEAR(line.validation.rmse * line.validation.rmse, 1.5, 1e-9);
  EXPECT_NEAR(line.validation.mse_error, std::sqrt(0.75), 1e-9);
}

// A longer expression enters the front only when it lowers the error of every shorter
// one by a relative kFrontGain.
TEST(LengthFrontTest, KeepsOnlyMeaningfulGains) {
  FitData data = testing::formula_data();
  Island island(data, testing::small_options(), 1);
  LengthFront front(10);
  Individual individual(*island.population().member(0));
  auto offer = [&](int16_t length, double error) {
    front.offer(individual, length, static_cast<float>(-error));
  };
  offer(1, 0.5);
  offer(2, 0.4996);  // a relative 8e-4: not enough
  offer(3, 0.4);
  offer(5, 0.3997);  // 7.5e-4
  offer(6, 0.1);
  offer(8, 1e-10);  // exact
  offer(9, 1e-12);  // exact too: no better
  EXPECT_EQ(front.front(), (std::vector<int16_t>{1, 3, 6, 8}));
}

TEST(ScoreHistoryTest, KeepsImprovementsAndTheEndWithinItsBound) {
  ScoreHistory history;
  history.note(0, 4, -0.9f);
  history.note(3, 9, -0.9f);  // no better: not kept
  history.note(5, 20, -0.5f);
  history.note(5, 20, -0.4f);         // the same step and count, better: replaces
  history.note(5, 26, -0.3f);         // migrants scored at the same step: a point of its own
  history.note(8, 40, -0.6f);         // worse: not kept
  history.note(10, 50, -0.6f, true);  // the end: kept, at the best so far
  history.note(10, 50, -0.6f, true);  // the same end again: nothing new
  const std::vector<HistoryPoint>& points = history.points();
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[1].steps, 5);
  EXPECT_EQ(points[1].evaluations, 20);
  EXPECT_EQ(points[1].score, -0.4f);
  EXPECT_EQ(points[2].steps, 5);
  EXPECT_EQ(points[2].evaluations, 26);
  EXPECT_EQ(points[3].steps, 10);
  EXPECT_EQ(points[3].evaluations, 50);
  EXPECT_EQ(points[3].score, -0.3f);

  // A long climb: never more than the bound, the first and the latest kept, in order.
  ScoreHistory climb;
  int64_t n = 5 * static_cast<int64_t>(ScoreHistory::kMostPoints);
  for (int64_t k = 0; k < n; ++k) {
    climb.note(k, 3 * k + 1, -1.0f + static_cast<float>(k) / static_cast<float>(n));
    ASSERT_LE(climb.points().size(), ScoreHistory::kMostPoints);
  }
  EXPECT_EQ(climb.points().front().steps, 0);
  EXPECT_EQ(climb.points().back().steps, n - 1);
  EXPECT_GT(climb.points().size(), ScoreHistory::kMostPoints / 2);
  for (size_t k = 1; k < climb.points().size(); ++k) {
    EXPECT_GT(climb.points()[k].steps, climb.points()[k - 1].steps);
    EXPECT_EQ(climb.points()[k].evaluations, 3 * climb.points()[k].steps + 1);
  }
}

}  // namespace
}  // namespace vintrel
