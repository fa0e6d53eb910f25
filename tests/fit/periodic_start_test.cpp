// The periodic start: a polynomial plus one sine of a short polynomial is recovered from
// exact rows and written as an expression that computes it, and nothing is planted where
// the rows, the operators or the budget leave no room for it or a rational fit does as well.
#include "fit/periodic_start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fit/search.h"
#include "tests/fit/fit_fixture.h"

namespace vintrel {
namespace {

using testing::expect_nothing_planted;
using testing::NothingCase;
using testing::planted_unexplained;
using testing::ScatterRows;

struct TruthCase {
  const char* name;
  int inputs;
  double lo;
  std::vector<std::string> ops;
  std::function<double(const std::vector<double>&)> f;
  size_t polynomial;  // P's terms, its constant among them
  size_t argument;    // Q's
};

TEST(PeriodicStartTest, APolynomialPlusASineOfAShortPolynomialIsFoundAndWritten) {
  const std::vector<TruthCase> cases{
      {"a sine of a line",
       1,
       -2.0,
       {"add", "mul", "sin"},
       [](const auto& x) { return 1.0 + x[0] + 0.5 * std::sin(2.0 * x[0] + 1.0); },
       2,
       2},
      {"a cosine of a square",
       1,
       -2.0,
       {"add", "mul", "cos"},
       [](const auto& x) { return 0.5 * x[0] * x[0] + std::cos(x[0] * x[0] - x[0]); },
       2,
       3},
      {"a sine of a product",
       2,
       0.0,
       {"add", "sub", "mul", "sin", "cos"},
       [](const auto& x) {
         return (x[0] - 2.0) * x[1] + 2.0 * std::sin((x[0] - 3.0) * (x[1] - 1.0));
       },
       3,
       4},
  };
  for (const TruthCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterRows rows(c.inputs, 60, c.f, std::vector<double>(static_cast<size_t>(c.inputs), c.lo));
    int64_t passes = 0;
    std::vector<PeriodicFit> fits = periodic_fits(rows.view(), 5000, passes);
    ASSERT_FALSE(fits.empty());
    const PeriodicFit& best = fits.front();
    EXPECT_LT(best.mse, 1e-9);
    EXPECT_EQ(best.polynomial.size(), c.polynomial);
    EXPECT_EQ(best.argument.size(), c.argument);
    EXPECT_GT(passes, 0);
    EXPECT_LE(passes, 5000 + 100);
    std::vector<const Operator*> ops = operators_named(c.ops);
    RationalStart start = periodic_start(rows.view(), ops, 40, 1, 5000);
    ASSERT_EQ(start.models.size(), 1u);
    EXPECT_EQ(start.passes, passes);
    EXPECT_LT(planted_unexplained(rows.view(), ops, start.models.front()), 1e-9);
  }
}

TEST(PeriodicStartTest, NothingIsPlantedWhereTheStartHasNoRoomOrARationalFitDoesAsWell) {
  const std::vector<NothingCase> cases{
      {"no sin or cos", 60, {"add", "mul", "div", "exp"}, 5000, false},
      {"no mul", 60, {"add", "sub", "sin"}, 5000, false},
      {"too few rows", 8, {"add", "mul", "sin"}, 5000, false},
      {"no passes", 60, {"add", "mul", "sin"}, 0, false},
      {"a polynomial", 60, {"add", "mul", "sin"}, 5000, true},
  };
  expect_nothing_planted(
      cases, [](const auto& x) { return x[0] + std::sin(3.0 * x[0] - 1.0); },
      [](const DataView& rows, const auto& ops, int64_t most_passes, double better_than) {
        return periodic_start(rows, ops, 40, 2, most_passes, better_than);
      });
}

}  // namespace
}  // namespace vintrel
