#include "fit/search.h"

#include <gtest/gtest.h>

#include <vector>

namespace vintrel {
namespace {

// A front entry of `length` nodes whose training R^2 is `r2`.
FittedFormula entry(int length, double r2) {
  FittedFormula formula;
  formula.nodes.assign(static_cast<size_t>(length), Node{0, 0});
  formula.train.r2 = r2;
  return formula;
}

TEST(ChosenFormulaTest, PicksTheEntryThatGainsMostPerNodeAmongTheNearBest) {
  struct Case {
    const char* what;
    std::vector<FittedFormula> front;
    size_t chosen;
  };
  const Case cases[] = {
      {"one entry", {entry(3, 0.5)}, 0},
      {"the big drop wins over a slightly better long tail",
       {entry(1, 0.9), entry(5, 1 - 1e-4), entry(9, 1 - 1.2e-4 / 1.5)},
       1},
      {"entries far from the lowest error are not candidates",
       {entry(1, 0.0), entry(3, 0.99), entry(7, 1 - 1e-6)},
       2},
      {"exact within rounding: the shorter exact formula stays",
       {entry(1, 0.97), entry(5, 1 - 1e-13), entry(9, 1 - 1e-16)},
       1},
      {"a target without spread: the shortest", {entry(1, 0.0), entry(4, 0.0)}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(chosen_formula(c.front), c.chosen) << c.what;
}

TEST(ScoreHistoryTest, KeepsImprovementsAndTheEndWithinItsBound) {
  ScoreHistory history;
  history.note(0, -0.9f);
  history.note(3, -0.9f);  // no better: not kept
  history.note(5, -0.5f);
  history.note(5, -0.4f);         // the same step, better: replaces
  history.note(8, -0.6f);         // worse: not kept
  history.note(10, -0.6f, true);  // the end: kept, at the best so far
  ASSERT_EQ(history.points().size(), 3u);
  EXPECT_EQ(history.points()[1].steps, 5);
  EXPECT_EQ(history.points()[1].score, -0.4f);
  EXPECT_EQ(history.points()[2].steps, 10);
  EXPECT_EQ(history.points()[2].score, -0.4f);

  // A long climb: never more than the bound, the first and the latest kept, in order.
  ScoreHistory climb;
  int64_t n = 5 * static_cast<int64_t>(ScoreHistory::kMostPoints);
  for (int64_t k = 0; k < n; ++k) {
    climb.note(k, -1.0f + static_cast<float>(k) / static_cast<float>(n));
    ASSERT_LE(climb.points().size(), ScoreHistory::kMostPoints);
  }
  EXPECT_EQ(climb.points().front().steps, 0);
  EXPECT_EQ(climb.points().back().steps, n - 1);
  EXPECT_GT(climb.points().size(), ScoreHistory::kMostPoints / 2);
  for (size_t k = 1; k < climb.points().size(); ++k) {
    EXPECT_GT(climb.points()[k].steps, climb.points()[k - 1].steps);
  }
}

}  // namespace
}  // namespace vintrel
