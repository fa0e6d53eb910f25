// The exponential start: exp(Q) times a sparse ratio is recovered from exact rows and
// written as an expression that computes it, and nothing is planted where the rows, the
// operators or the budget leave no room for it or a rational fit does as well.
#include "fit/exponential_start.h"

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

// `ops` bounds both the fit and the expression written from it, while `exponent` is compared with
// the number of terms in the best fit's Q.
struct TruthCase {
  const char* name;
  int inputs;
  std::vector<std::string> ops;
  std::function<double(const std::vector<double>&)> f;
  size_t exponent;  // Q's terms, its constant among them
};

TEST(ExponentialStartTest, AnExponentialTimesASparseRatioIsFoundAndWritten) {
  const std::vector<TruthCase> cases{
      {"a decay times a line",
       1,
       {"add", "mul", "exp"},
       [](const auto& x) { return (1.0 + x[0]) * std::exp(-0.7 * x[0]); },
       2},
      {"a peak alone",
       1,
       {"add", "mul", "square", "exp"},
       [](const auto& x) { return 2.0 * std::exp(-0.5 * (x[0] - 1.5) * (x[0] - 1.5)); },
       3},
      {"a peak over a quadratic",
       2,
       {"add", "sub", "mul", "div", "square", "exp"},
       [](const auto& x) {
         // Expanded, the exponent is -x0^2 + 2*x0 - 1, hence three terms. The denominator never
         // falls below 1.2, so the target has no pole.
         return std::exp(-(x[0] - 1.0) * (x[0] - 1.0)) / (1.2 + (x[1] - 2.5) * (x[1] - 2.5));
       },
       3},
  };
  for (const TruthCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Lows of zero move each input from the default [-2, 2] to [0, 4], which brings the centres at
    // 1.5, 1 and 2.5 inside the sampled range.
    ScatterRows rows(c.inputs, 80, c.f, std::vector<double>(static_cast<size_t>(c.inputs), 0.0));
    std::vector<const Operator*> ops = operators_named(c.ops);
    ExpressionOps written(c.inputs, ops);
    int64_t passes = 0;
    std::vector<ExponentialFit> fits =
        exponential_fits(rows.view(), written.div >= 0, 5000, passes);
    // Fatal, because `front()` on an empty vector is undefined.
    ASSERT_FALSE(fits.empty());
    const ExponentialFit& best = fits.front();
    EXPECT_EQ(best.exponent.size(), c.exponent);
    EXPECT_GT(passes, 0);
    EXPECT_LE(passes, 5000);
    // Same rows and same budget of 5000 as the direct call, so the two pass counts must agree
    // exactly.
    RationalStart start = exponential_start(rows.view(), ops, 40, 1, 5000);
    ASSERT_EQ(start.models.size(), 1u);
    EXPECT_EQ(start.passes, passes);
    // The helper refits a + b*f, so a wrong overall factor or offset would not show here; an
    // invalid fit returns 1.0 and fails the bound.
    EXPECT_LT(planted_unexplained(rows.view(), ops, start.models.front()), 1e-9);
  }
}

TEST(ExponentialStartTest, NothingIsPlantedWhereTheStartHasNoRoomOrARationalFitDoesAsWell) {
  // Only the polynomial case gets a finite `better_than`, the rational start's criterion; the
  // others get infinity, so there the operators, rows or passes must be what stops the start.
  const std::vector<NothingCase> cases{
      {"no exp", 60, {"add", "mul", "div", "sin"}, 5000, false},
      {"no mul", 60, {"add", "sub", "exp"}, 5000, false},
      {"too few rows", 8, {"add", "mul", "exp"}, 5000, false},
      {"no passes", 60, {"add", "mul", "exp"}, 0, false},
      {"a polynomial", 60, {"add", "mul", "exp"}, 5000, true},
  };
  expect_nothing_planted(
      cases, [](const auto& x) { return (1.0 + x[0]) * std::exp(-0.7 * x[0]); },
      [](const DataView& rows, const auto& ops, int64_t most_passes, double better_than) {
        return exponential_start(rows, ops, 40, 2, most_passes, better_than);
      });
}

}  // namespace
}  // namespace vintrel
