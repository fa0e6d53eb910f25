#include "demo/driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/reports.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using testing::Report;

struct DemoRun {
  int status;
  std::vector<Report> progress;
  Report final_report;
};

// Runs the demo with the clock reading `start` and advancing `advance` seconds per read,
// splits its output into reports and checks what every run's reports satisfy.
DemoRun run_demo(int32_t start, int32_t advance) {
  testing::ScriptedClock clock(start, advance);
  std::ostringstream out;
  DemoRun run;
  run.status = run_regression_demo(out);
  testing::Reports reports;
  std::string problem = testing::parse_reports(out.str(), reports);
  if (problem.empty()) problem = testing::check_reports(reports, run.status);
  EXPECT_EQ(problem, "");
  run.progress = reports.progress;
  run.final_report = reports.final_report;
  return run;
}

// The step limit, tested between periods only, and the target, tested after each.
void expect_consistent(const DemoRun& run) {
  ASSERT_FALSE(run.progress.empty());
  EXPECT_LT(run.progress.back().steps, 80000 + 1000);
  for (size_t i = 0; i + 1 < run.progress.size(); ++i) {
    EXPECT_LT(run.progress[i].steps, 80000);
    EXPECT_LT(std::strtof(run.progress[i].error.c_str(), nullptr), -4.0f);
  }
}

TEST(DriverTest, PeriodsOfAThousandStepsUntilTheStepLimit) {
  // A clock that stands still: no period ends by its deadline. Seeded from second 1,
  // the run misses the target.
  DemoRun run = run_demo(1, 0);
  expect_consistent(run);
  ASSERT_EQ(run.progress.size(), 80u);
  for (size_t i = 0; i < run.progress.size(); ++i) {
    EXPECT_EQ(run.progress[i].steps, 1000 * static_cast<long>(i + 1));
  }
  EXPECT_EQ(run.status, 0);
}

TEST(DriverTest, StopsAfterThePeriodThatReachesTheTarget) {
  // Seeded from second 2, the run reaches an error of at least -4 before the limit.
  DemoRun run = run_demo(2, 0);
  expect_consistent(run);
  EXPECT_EQ(run.status, 1);
  for (size_t i = 0; i + 1 < run.progress.size(); ++i) {
    EXPECT_EQ(run.progress[i].steps, 1000 * static_cast<long>(i + 1));
  }
  const Report& last = run.progress.back();
  EXPECT_GT(last.steps, 1000 * static_cast<long>(run.progress.size() - 1));
  EXPECT_LE(last.steps, 1000 * static_cast<long>(run.progress.size()));
  EXPECT_LT(last.steps, 80000);
}

TEST(DriverTest, PeriodsEndAtTheirFiveSecondDeadline) {
  // One second per clock read: the seed and the population take a second each, then
  // every period reads its start and one time per step, so it ends after five steps.
  DemoRun run = run_demo(100, 1);
  expect_consistent(run);
  ASSERT_GE(run.progress.size(), 3u);
  EXPECT_EQ(run.progress[0].steps, 5);
  EXPECT_EQ(run.progress[1].steps, 10);
  EXPECT_EQ(run.progress[2].steps, 15);
}

}  // namespace
}  // namespace vintrel
