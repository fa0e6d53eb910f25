// vintrel-fit's HTML report of a run on 100,000 rows: the time to draw and write it, and
// its size. The search before it is short (its formula does not matter here); the
// report's cost is in its sampled rows, the front and the islands' histories.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_data.h"
#include "fit/fit_data.h"
#include "fit/islands.h"
#include "fit/model.h"
#include "fit/output_file.h"
#include "fit/report.h"

namespace vintrel {
namespace {

constexpr int kRows = 100000;

// Drawing the report of 8 islands' search and writing it whole. bytes is the file's size.
void BM_Report100kRows(benchmark::State& state) {
  FitOptions options;
  options.data_path = write_bench_data("vintrel_report_bench.csv", kRows);
  options.seed = 1;
  options.seed_given = true;
  options.population = 500;
  options.steps = 20000;
  options.islands = 8;
  options.migrate_every = 2000;
  options.local_iterations = 0;  // the search only gives the report its content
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
