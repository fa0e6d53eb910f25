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

}  // namespace
}  // namespace vintrel
