// The report's typeset formulas, its sample of rows and the axis of its history (the page
// as a whole is checked in a browser by report_browser_test.py).
#include "fit/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fit/fit_fixture.h"

namespace vintrel {
namespace {

TEST(TypesetFormulaTest, InputsItalicSignsAndPowersRaised) {
  // Only whole names from this list become variables: "xy" in a case below starts with x but is
  // not an input, so it stays plain.
  const std::vector<std::string> inputs{"x", "wind_speed"};
  struct Case {
    const char* infix;
    const char* html;
  };
  const Case cases[] = {
      {"x^2", "<var>x</var><sup>2</sup>"},
      {"x^-2 - 3", "<var>x</var><sup>\u22122</sup> \u2212 3"},
      {"(x + wind_speed)^(0.5)", "(<var>x</var> + <var>wind_speed</var>)<sup>(0.5)</sup>"},
      {"2.5e-05*x", "2.5\u00b710<sup>\u22125</sup> \u00b7 <var>x</var>"},
      {"1e+20 + x", "1\u00b710<sup>20</sup> + <var>x</var>"},
      {"-sqrt(x)/xy", "\u2212sqrt(<var>x</var>)/xy"},
      {"x*-1.5", "<var>x</var> \u00b7 \u22121.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(typeset_formula(c.infix, inputs), c.html) << c.infix;
}

TEST(SampledRowsTest, EveryRowUpToTheSampleThenEvenlySpaced) {
  EXPECT_EQ(sampled_rows(0), std::vector<int64_t>{});
  EXPECT_EQ(sampled_rows(3), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(sampled_rows(kReportSampleRows).size(), static_cast<size_t>(kReportSampleRows));
  // Three rows more than a multiple, so the spacing is not whole. The expected values agree with
  // row k at k * rows / kReportSampleRows rounded down: k = 1 gives 5, and the last k adds just
  // under 3, cut to 2.
  std::vector<int64_t> rows = sampled_rows(5 * kReportSampleRows + 3);
  // Stops the test here on a wrong size, as the element reads below need a filled vector.
  ASSERT_EQ(rows.size(), static_cast<size_t>(kReportSampleRows));
  EXPECT_EQ(rows.front(), 0);
  EXPECT_EQ(rows[1], 5);
  EXPECT_EQ(rows.back(), 5 * (kReportSampleRows - 1) + 2);
}

// The history plot of a report: its drawing and caption.
std::string history_plot(const std::string& html) {
  size_t begin = html.find("<svg id=\"history\"");
  if (begin == std::string::npos) return "";
  // Without a closing tag the length wraps to a huge count, and substr then returns all the rest
  // of the page.
  return html.substr(begin, html.find("</figure>", begin) - begin);
}

TEST(ReportHistoryTest, OverEvaluationsWhenEveryIslandCountedThemElseOverSteps) {
  FitData data = testing::formula_data();
  FitOptions options = testing::small_options();
  Model model = make_model(data, options, run_search(data, options, nullptr, {}));
  // Steps, RMSE and evaluations, point by point; the first point is step 0, RMSE 2, 7 evaluations.
  const IslandHistory counted{{0, 30}, {2.0, 0.5}, {7, 4000}};
  const IslandHistory uncounted{{0, 40}, {1.5, 0.25}, {}};
  struct Case {
    const char* name;
    std::vector<IslandHistory> history;
    const char* axis;
    const char* hover;  // the first point's
  };
  // One island without counts moves the whole plot to steps, so even island 0, which has counts,
  // no longer shows them on hover.
  const Case cases[] = {
      {"counted",
       {counted, counted},
       "evaluations of each island (log scale)",
       "island 0, 7 evaluations, step 0: RMSE 2"},
      {"one uncounted",
       {counted, uncounted},
       "steps of each island (log scale)",
       "island 0, step 0: RMSE 2"},
  };
  for (const Case& c : cases) {
    // Only the history is replaced, so one search serves both cases and model.evaluations stays
    // that of the real run.
    model.history = c.history;
    std::string html = report_html(model, data, {});
    std::string plot = history_plot(html);
    EXPECT_NE(plot.find(std::string(">") + c.axis + "</text>"), std::string::npos) << c.name;
    EXPECT_NE(plot.find(std::string("<title>") + c.hover), std::string::npos) << c.name;
    // The run's table counts every evaluation.
    EXPECT_NE(html.find("<th>evaluations</th><td>" + std::to_string(model.evaluations) + " "),
              std::string::npos)
        << c.name;
  }
}

// The run's table gives the search's options as the command line takes them, and says so
// where the model file did not record them.
TEST(ReportRunTest, TheSearchOptionsOrThatTheModelLacksThem) {
  FitData data = testing::formula_data();
  FitOptions options = testing::small_options();
  options.insert_weight = 7;
  options.replacement = "crowding";
  Model model = make_model(data, options, run_search(data, options, nullptr, {}));
  std::string html = report_html(model, data, {});
  EXPECT_NE(html.find("<th>search</th><td>--lm-iterations 2 "), std::string::npos);
  // The spaces on both sides pin the whole value: 70 would not match.
  EXPECT_NE(html.find(" --insert-weight 7 "), std::string::npos);
  EXPECT_NE(html.find(" --replacement crowding "), std::string::npos);
  // The options stay in the model; the flag alone must switch the cell.
  model.search_recorded = false;
  EXPECT_NE(report_html(model, data, {}).find("<th>search</th><td>not recorded in the model</td>"),
            std::string::npos);
}

}  // namespace
}  // namespace vintrel
