#include "tests/support/reports.h"

#include <cstdlib>
#include <regex>

namespace vintrel::testing {
namespace {

constexpr char kSteps[] = " generates, error = ";

// Reads one report that begins with `head` at `at`; advances `at` past its expression.
bool parse_one(const std::string& text, size_t& at, const std::string& head, Report& report) {
  if (text.compare(at, head.size(), head) != 0) return false;
  size_t line = at + head.size();
  size_t steps_end = text.find(kSteps, line);
  if (steps_end == std::string::npos) return false;
  size_t error_end = text.find('\n', steps_end);
  if (error_end == std::string::npos) return false;
  std::string steps = text.substr(line, steps_end - line);
  if (steps.empty() || steps.find_first_not_of("0123456789") != std::string::npos) return false;
  size_t expression_end = std::min(text.find('\n', error_end + 1), text.size());
  report.steps = std::stol(steps);
  size_t error_at = steps_end + sizeof(kSteps) - 1;
  report.error = text.substr(error_at, error_end - error_at);
  report.expression = text.substr(error_end + 1, expression_end - error_end - 1);
  at = expression_end;
  return true;
}

}  // namespace

std::string parse_reports(const std::string& text, Reports& reports) {
  reports = Reports{};
  size_t at = 0;
  Report report;
  while (parse_one(text, at, "\n\nAfter ", report)) reports.progress.push_back(report);
  if (!parse_one(text, at, "\n\nFINAL RESULTS...\nAfter ", reports.final_report)) {
    return "not a report at byte " + std::to_string(at) + ": " + text.substr(at, 120);
  }
  if (at != text.size()) return "text after the final report: " + text.substr(at, 120);
  return "";
}

std::string check_reports(const Reports& reports, int status) {
  if (reports.progress.empty()) return "no progress report";
  // Fixed or exponential notation, at most six digits after the point, no trailing zero.
  static const std::regex number(
      "-?(0|[1-9][0-9]*)([.][0-9]{0,5}[1-9])?(e[-+][0-9]{2,3})?|-?inf|-?nan");
  std::vector<const Report*> all;
  for (const Report& r : reports.progress) all.push_back(&r);
  all.push_back(&reports.final_report);
  for (const Report* r : all) {
    if (!std::regex_match(r->error, number)) return "error not in the number format: " + r->error;
    if (r->expression.size() < 2 || r->expression[0] != ' ' || r->expression[1] == ' ') {
      return "expression not in layout 0: " + r->expression;
    }
  }
  const Report& last = reports.progress.back();
  const Report& final = reports.final_report;
  if (final.steps != last.steps || final.error != last.error ||
      final.expression != last.expression) {
    return "the final report is not the last progress report";
  }
  bool reached = std::strtof(last.error.c_str(), nullptr) >= -4.0f;
  if (status != (reached ? 1 : 0)) {
    return "exit status " + std::to_string(status) + " but the last error is " + last.error;
  }
  return "";
}

}  // namespace vintrel::testing
