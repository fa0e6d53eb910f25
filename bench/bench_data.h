// The data the vintrel-fit benchmarks run on: five inputs uniform in [-2, 2], drawn by the
// project's generator from a fixed seed, and y = x0*x1 + sin(x2) - x3/(1 + x4^2).
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/random.h"

namespace vintrel {

constexpr int kBenchInputs = 5;

// The rows in order: next() draws the following row's inputs and computes its target.
class BenchRows {
 public:
  struct Row {
    std::array<float, kBenchInputs> x;
    double y;
  };
  Row next() {
    Row row;
    for (float& v : row.x) v = static_cast<float>(random_.next()) / 8192.0f - 2.0f;
    const std::array<float, kBenchInputs>& x = row.x;
    // Partly in float, as the data file has always been written.
    row.y = x[0] * x[1] + std::sin(x[2]) - x[3] / (1.0 + x[4] * x[4]);
    return row;
  }

 private:
  Pcg15 random_{12345};
};

// Writes the first `rows` rows as CSV (header x0,...,x4,y; every float value exact in its
// text) to `name` in the temporary folder, and returns the file's path.
inline std::string write_bench_data(const std::string& name, int rows) {
  std::string file = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream out(file);
  out << "x0,x1,x2,x3,x4,y\n";
  BenchRows source;
  char text[32];
  for (int r = 0; r < rows; ++r) {
    BenchRows::Row row = source.next();
    for (float v : row.x) {
      std::snprintf(text, sizeof text, "%.9g,", v);
      out << text;
    }
    std::snprintf(text, sizeof text, "%.9g\n", row.y);
    out << text;
  }
  return file;
}

}  // namespace vintrel
