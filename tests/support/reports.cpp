/*
 * Reads a run's output with one cursor that moves from report to report, then checks the parsed
 * result against the exit status. Parsing must succeed before checking, since the checks rely on
 * the final report being filled. Numbers in the error field stay text, so layout and equality are
 * judged on the printed characters. An empty string means success in both steps.
 */
#include "tests/support/reports.h"

#include <cctype>
#include <cstdlib>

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
  // The search for the separator may run past this line into a later report; requiring digits
  // alone rejects such a match.
  if (steps.empty() || steps.find_first_not_of("0123456789") != std::string::npos) return false;
  // The newline that ends the expression is not consumed, because it is the first of the two that
  // open the next report. Without one, the expression runs to the end of the text.
  size_t expression_end = std::min(text.find('\n', error_end + 1), text.size());
  report.steps = std::stol(steps);
  size_t error_at = steps_end + sizeof(kSteps) - 1;
  report.error = text.substr(error_at, error_end - error_at);
  report.expression = text.substr(error_end + 1, expression_end - error_end - 1);
  at = expression_end;
  return true;
}

bool digits_at(const std::string& text, size_t at, size_t count) {
  // Lets callers probe at or past the end of the text and simply get false.
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// Fixed or exponential notation, at most six digits after the point and no trailing
// zero among them, a two- or three-digit exponent; or an infinity or NaN.
bool in_number_format(const std::string& text) {
  size_t at = text.starts_with('-') ? 1 : 0;
  std::string rest = text.substr(at);
  if (rest == "inf" || rest == "nan") return true;
  size_t integer = 0;
  while (digits_at(text, at + integer, 1)) ++integer;
  // A single zero may lead, as in "0.5", but "05" is refused.
  if (integer == 0 || (integer > 1 && text[at] == '0')) return false;
  at += integer;
  if (at < text.size() && text[at] == '.') {
    size_t fraction = 0;
    while (digits_at(text, at + 1 + fraction, 1)) ++fraction;
    // The index names the last fraction digit: in "1.250" the point is at 1 and the fraction has 3
    // digits, so position 4 holds the refused '0'.
    if (fraction == 0 || fraction > 6 || text[at + fraction] == '0') return false;
    at += 1 + fraction;
  }
  if (at < text.size() && text[at] == 'e') {
    if (at + 1 >= text.size() || (text[at + 1] != '+' && text[at + 1] != '-')) return false;
    // Counts everything after the sign, so trailing characters fail too. For "1e+05" this is 5 - 3
    // = 2.
    size_t exponent = text.size() - (at + 2);
    if ((exponent != 2 && exponent != 3) || !digits_at(text, at + 2, exponent)) return false;
    at = text.size();
  }
  return at == text.size();
}

}  // namespace

std::string parse_reports(const std::string& text, Reports& reports) {
  reports = Reports{};
  size_t at = 0;
  Report report;
  while (parse_one(text, at, "\n\nAfter ", report)) reports.progress.push_back(report);
  // The loop above stops at the final heading, which differs from its own, but also at a malformed
  // progress report; in that case this call fails as well and the message gives the byte where
  // reading stopped.
  if (!parse_one(text, at, "\n\nFINAL RESULTS...\nAfter ", reports.final_report)) {
    return "not a report at byte " + std::to_string(at) + ": " + text.substr(at, 120);
  }
  if (at != text.size()) return "text after the final report: " + text.substr(at, 120);
  return "";
}

std::string check_reports(const Reports& reports, int status) {
  if (reports.progress.empty()) return "no progress report";
  std::vector<const Report*> all;
  for (const Report& r : reports.progress) all.push_back(&r);
  all.push_back(&reports.final_report);
  for (const Report* r : all) {
    if (!in_number_format(r->error)) return "error not in the number format: " + r->error;
    // Exactly one leading blank, followed by something.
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
  // Errors count as better when larger: -3.5 expects status 1 and -4.2 expects 0. A "nan" compares
  // false and so expects 0.
  bool reached = std::strtof(last.error.c_str(), nullptr) >= -4.0f;
  if (status != (reached ? 1 : 0)) {
    return "exit status " + std::to_string(status) + " but the last error is " + last.error;
  }
  return "";
}

}  // namespace vintrel::testing
