#include "fit/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fit/error.h"
#include "tests/fit/fit_fixture.h"

namespace vintrel {
namespace {

// A front entry of `length` nodes whose training R^2 is `r2` and whose validation RMSE
// is `validation` (negative: no validation rows; NaN: not finite on one of them).
FittedFormula entry(int length, double r2, double validation = -1.0) {
  FittedFormula formula;
  formula.nodes.assign(static_cast<size_t>(length), Node{0, 0});
  formula.train.r2 = r2;
  if (validation >= 0.0 || std::isnan(validation)) {
    formula.validation.rows = 5;
    formula.validation.rmse = validation;
    formula.validation.nonfinite = std::isnan(validation) ? 1 : 0;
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

}  // namespace
}  // namespace vintrel
