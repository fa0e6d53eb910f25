// The demo's reports, read back from a whole run's output: one checker for every test
// that runs the demo (the driver in process, both programs end to end).
#pragma once

#include <string>
#include <vector>

namespace vintrel::testing {

// One "After <steps> generates, error = <error>" report and the expression under it.
struct Report {
  long steps = 0;
  std::string error;
  std::string expression;
};

struct Reports {
  std::vector<Report> progress;
  Report final_report;
};

// Splits `text`, a whole run's output, into its reports: "\n\nAfter ..." and an
// expression line for every period, then "\n\nFINAL RESULTS...\nAfter ..." and the
// last expression, with nothing after it. Returns "" and fills `reports`, or says what
// is wrong.
std::string parse_reports(const std::string& text, Reports& reports);

// What every run's reports satisfy, whatever the clock: at least one progress report;
// each error in the number format of the reports; each expression one line in layout 0
// (starting with a blank); the final report a copy of the last progress report; and
// `status` 1 exactly when the last error reached the target -4. Returns "" or says what
// is wrong.
std::string check_reports(const Reports& reports, int status);

}  // namespace vintrel::testing
