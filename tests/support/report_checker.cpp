// report_checker FILE STATUS: checks a whole run's output in FILE against the exit
// status STATUS it ended with, for the end-to-end tests of both programs. Prints "ok"
// and the last error, or what is wrong and exits 1.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/support/reports.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: report_checker FILE STATUS\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "report_checker: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::string text(std::istreambuf_iterator<char>(in), {});
  int status = std::stoi(argv[2]);
  vintrel::testing::Reports reports;
  std::string problem = vintrel::testing::parse_reports(text, reports);
  if (problem.empty()) problem = vintrel::testing::check_reports(reports, status);
  if (!problem.empty()) {
    std::cout << argv[1] << ": " << problem << "\n";
    return 1;
  }
  std::cout << "ok: exit status " << status << ", last error " << reports.progress.back().error
            << "\n";
  return 0;
}
