// vintrel-fit's HTML report of a run on 100,000 rows: the time to draw and write it, and
// its size. The search before it is short (its formula does not matter here); the
// report's cost is in its sampled rows, the front and the islands' histories.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fit/fit_data.h"
#include "fit/islands.h"
#include "fit/model.h"
#include "fit/output_file.h"
#include "fit/report.h"
#include "platform/random.h"

namespace vintrel {
namespace {

constexpr int kRows = 100000;
constexpr int kInputs = 5;

// Five inputs uniform in [-2, 2] and y = x0*x1 + sin(x2) - x3/(1 + x4^2), as CSV.
std::string data_file() {
  std::string file = (std::filesystem::temp_directory_path() / "vintrel_report_bench.csv").string();
  std::ofstream out(file);
  out << "x0,x1,x2,x3,x4,y\n";
  Pcg15 random(12345);
  char text[32];
  for (int r = 0; r < kRows; ++r) {
    float x[kInputs];
    for (float& v : x) {
      v = static_cast<float>(random.next()) / 8192.0f - 2.0f;
      std::snprintf(text, sizeof text, "%.9g,", v);
      out << text;
    }
    double y = x[0] * x[1] + std::sin(x[2]) - x[3] / (1.0 + x[4] * x[4]);
    std::snprintf(text, sizeof text, "%.9g\n", y);
    out << text;
  }
  return file;
}

// Drawing the report of 8 islands' search and writing it whole. bytes is the file's size.
void BM_Report100kRows(benchmark::State& state) {
  FitOptions options;
  options.data_path = data_file();
  options.seed = 1;
  options.seed_given = true;
  options.population = 500;
  options.steps = 20000;
  options.islands = 8;
  options.migrate_every = 2000;
  FitData data = load_fit_data(options);
  Exchange alone;
  IslandRun run;
  run.data = &data;
  run.options = options;
  run.exchange = &alone;
  Model model = make_model(data, options, run_islands(run).search);
  std::string path =
      (std::filesystem::temp_directory_path() / "vintrel_report_bench.html").string();
  for (auto _ : state) {
    write_file_atomically(path, report_html(model, data, {{"the search", "-"}}), "report");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.counters["front"] = static_cast<double>(model.front.size());
  std::filesystem::remove(path);
  std::filesystem::remove(options.data_path);
}
BENCHMARK(BM_Report100kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vintrel

BENCHMARK_MAIN();
