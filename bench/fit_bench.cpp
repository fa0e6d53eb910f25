// vintrel-fit: rows scored per second, the whole default run on one island, and steps
// per second on 1 to 8 islands, on 10,000 rows of 5 inputs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/population.h"
#include "fit/cli.h"
#include "fit/islands.h"
#include "fit/search.h"
#include "platform/random.h"

namespace vintrel {
namespace {

constexpr int kRows = 10000;
constexpr int kInputs = 5;

// The data: five inputs uniform in [-2, 2] and y = x0*x1 + sin(x2) - x3/(1 + x4^2),
// written once as CSV, with float values exact in their text.
std::string data_file() {
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() / "vintrel_fit_bench.csv").string();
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
  }();
  return path;
}

FitOptions bench_options() {
  FitOptions options;
  options.data_path = data_file();
  options.seed = 1;
  options.seed_given = true;
  options.quiet = true;
  return options;
}

// Scoring: the members of a grown population (default options: add, sub, mul, div,
// expressions up to 40 nodes) scored in turn over the 7500 training rows. Items are
// rows, so items_per_second is rows scored per second.
void BM_ScoreRows(benchmark::State& state) {
  FitOptions options = bench_options();
  options.population = 200;
  FitData data = load_fit_data(options);
  Island island(data, options, options.seed);
  Population& population = island.population();
  int64_t nodes = 0;
  for (int16_t m = 0; m < static_cast<int16_t>(population.size()); ++m) {
    nodes += population.member(m)->subtree_length(0);
  }
  int16_t m = 0;
  for (auto _ : state) {
    float score = island.task().fitness(*population.member(m));
    benchmark::DoNotOptimize(score);
    m = static_cast<int16_t>((m + 1) % population.size());
  }
  state.SetItemsProcessed(state.iterations() * data.train_rows);
  state.counters["mean_nodes"] =
      static_cast<double>(nodes) / static_cast<double>(population.size());
}
BENCHMARK(BM_ScoreRows);

// The whole run as the command line does it with its defaults and --seed 1: reading the
// CSV, the split, the search (population 2000, 200000 steps) and the report.
void BM_WholeRun(benchmark::State& state) {
  std::string path = data_file();
  const char* argv[] = {"vintrel-fit", path.c_str(), "--seed", "1", "--islands", "1", "--quiet"};
  std::string report;
  for (auto _ : state) {
    std::ostringstream out;
    std::ostringstream err;
    int status = run_fit_cli(7, argv, out, err, false, nullptr);
    if (status != 0) state.SkipWithError(err.str().c_str());
    report = out.str();
  }
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("test:")) {
      state.SetLabel(line);
    }
  }
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kSecond)->Iterations(1);

// Islands on threads: N islands of 1000 members, each taking 20000 steps (its 999 seeding
// steps included) on the 7500 training rows, meeting every 1000 steps to pass on 5
// migrants. Items are steps summed over the islands, so items_per_second divided by that
// of one island is the speed-up.
void BM_IslandSteps(benchmark::State& state) {
  FitOptions options = bench_options();
  options.population = 1000;
  options.steps = 20000;
  options.islands = static_cast<int>(state.range(0));
  options.migrate_every = 1000;
  options.migrants = 5;
  FitData data = load_fit_data(options);
  Exchange alone;
  IslandRun run;
  run.data = &data;
  run.options = options;
  run.exchange = &alone;
  int64_t steps = 0;
  for (auto _ : state) {
    IslandResult result = run_islands(run);
    steps += result.search.steps;
    state.counters["train_r2"] = result.search.best.train.r2;
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_IslandSteps)
    ->ArgName("islands")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace vintrel

BENCHMARK_MAIN();
