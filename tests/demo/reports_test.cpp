// The reports checker that the demo's tests share: it must refuse what is not a run.
#include "tests/support/reports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vintrel::testing {
namespace {

using ::testing::HasSubstr;

// Runs parse_reports and check_reports over one well-formed run and over damaged forms of it. The
// good text must parse into its fields and pass with exit status 0. The table then goes through
// problem_of, which joins both steps, and each row names a part of the complaint it must draw.
const std::string kGood =
    "\n\nAfter 1000 generates, error = -2307.072266\n (Add Zupo 3)"
    "\n\nAfter 2000 generates, error = -1.5e+07\n Kelv"
    "\n\nFINAL RESULTS...\nAfter 2000 generates, error = -1.5e+07\n Kelv";

std::string problem_of(const std::string& text, int status) {
  Reports reports;
  // A parse complaint wins: check_reports runs only on reports that parsed, so a row's problem may
  // come from either step.
  std::string problem = parse_reports(text, reports);
  return problem.empty() ? check_reports(reports, status) : problem;
}

TEST(ReportsTest, ReadsARunAndRefusesWhatIsNot) {
  Reports reports;
  // ASSERT, since the lines below index into progress.
  ASSERT_EQ(parse_reports(kGood, reports), "");
  ASSERT_EQ(reports.progress.size(), 2u);
  EXPECT_EQ(reports.progress[0].steps, 1000);
  EXPECT_EQ(reports.progress[0].error, "-2307.072266");
  EXPECT_EQ(reports.progress[0].expression, " (Add Zupo 3)");
  EXPECT_EQ(check_reports(reports, 0), "");

  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    // Replaces the last occurrence, so "Kelv" changes in the final report and leaves the progress
    // report it must repeat intact. If `from` is absent, rfind gives npos and replace throws.
    return text.replace(text.rfind(from), from.size(), to);
  };
  struct Case {
    std::string text;
    int status;
    std::string problem;
  };
  const Case cases[] = {
      {kGood, 1, "exit status 1 but the last error is -1.5e+07"},
      {kGood + "\n", 0, "text after the final report"},
      {kGood.substr(0, kGood.find("\n\nFINAL")), 0, "not a report"},
      {replaced(kGood, "Kelv", "Zupo"), 0, "not the last progress report"},
      {replaced(kGood, "-1.5e+07\n Kelv", "-1.50e+07\n Kelv"), 0, "number format"},
      {replaced(kGood, "-2307.072266", "-2307.0722660"), 0, "number format"},
      {replaced(kGood, "-2307.072266", "-2307.0722661"), 0, "number format"},
      {replaced(kGood, "-2307.072266", "-02307"), 0, "number format"},
      {replaced(kGood, "-2307.072266", "-2307."), 0, "number format"},
      {replaced(kGood, "-1.5e+07\n Kelv", "-1.5e7\n Kelv"), 0, "number format"},
      {replaced(kGood, " (Add Zupo 3)", "(Add Zupo 3)"), 0, "layout 0"},
      {replaced(kGood, "After 1000", "After x1000"), 0, "not a report"},
      {"\n\nFINAL RESULTS...\nAfter 0 generates, error = 0\n Kelv", 0, "no progress report"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(problem_of(c.text, c.status), HasSubstr(c.problem)) << c.text;
  }
}

}  // namespace
}  // namespace vintrel::testing
