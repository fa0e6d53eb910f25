// vintrel-fit: rows scored per second, the whole default run on one island, and steps
// per second on 1 to 8 islands, on 10,000 rows of 5 inputs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_data.h"
#include "engine/population.h"
#include "engine/simd.h"
#include "fit/cli.h"
#include "fit/constant_fit.h"
#include "fit/islands.h"
#include "fit/search.h"
#include "platform/random.h"

namespace vintrel {
namespace {

constexpr int kRows = 10000;
constexpr int kInputs = kBenchInputs;

// The data, written once as CSV.
std::string data_file() {
  static const std::string path = write_bench_data("vintrel_fit_bench.csv", kRows);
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

// Reading the data file's 10,000 rows of 6 columns, with no missing-value marks (0) and
// with the default ones (1), side by side: what checking every field against the marks
// costs. Items are fields.
void BM_ReadTable(benchmark::State& state) {
  TableRequest request;
  request.wanted = {"x0", "x1", "x2", "x3", "x4", "y"};
  if (state.range(0) == 0) request.na_values.clear();
  for (auto _ : state) {
    Table table = read_table(data_file(), ',', request);
    benchmark::DoNotOptimize(table.columns.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows * 6);
}
BENCHMARK(BM_ReadTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Rows of the benchmark's data made in memory: five inputs uniform in [-2, 2], the same
// target, `rows` of them (any number, unlike the CSV's 10,000).
struct MemoryData {
  explicit MemoryData(int64_t rows)
      : columns(kInputs + 1, std::vector<float>(static_cast<size_t>(rows))) {
    BenchRows source;
    for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
      BenchRows::Row row = source.next();
      for (int k = 0; k < kInputs; ++k)
        columns[static_cast<size_t>(k)][r] = row.x[static_cast<size_t>(k)];
      columns[kInputs][r] = static_cast<float>(row.y);
    }
    for (int k = 0; k < kInputs; ++k) view.inputs.push_back(columns[static_cast<size_t>(k)].data());
    view.target = columns[kInputs].data();
    view.rows = rows;
    constants = make_constant_table(view);
  }
  std::vector<std::vector<float>> columns;
  DataView view;
  ConstantTable constants{};
};

// The level of argument `index`, or a skip when this processor or build lacks it.
bool level_of(benchmark::State& state, int index, SimdLevel& level) {
  level = static_cast<SimdLevel>(state.range(index));
  state.SetLabel(simd_level_name(level));
  if (simd_level_supported(level)) return true;
  state.SkipWithError("level not supported here");
  return false;
}

// Scoring at each instruction-set level: the members of a population grown with the
// default options (add, sub, mul, div, up to 40 nodes) scored in turn over R rows, by a
// task at that level. Items are node-rows (nodes times rows), so time_per_node_row is
// the time of one node on one row, the linear scaling's sums included.
void BM_ScoreLevel(benchmark::State& state) {
  SimdLevel level{};
  if (!level_of(state, 1, level)) return;
  MemoryData data(state.range(0));
  FitOptions options = bench_options();
  std::vector<const Operator*> ops = operators_named(options.ops);
  DataTask task(data.view, ops, data.constants, static_cast<int16_t>(options.max_length), level);
  RunParams params;
  params.set_max_expr_len(static_cast<int16_t>(options.max_length));
  Pcg15 random(1);
  ScopedRandomSource installed(random);
  Population population(task, params, 200);
  int64_t nodes = 0;
  for (int16_t m = 0; m < static_cast<int16_t>(population.size()); ++m) {
    nodes += population.member(m)->length();
  }
  for (auto _ : state) {
    for (int16_t m = 0; m < static_cast<int16_t>(population.size()); ++m) {
      float score = task.fitness(*population.member(m));
      benchmark::DoNotOptimize(score);
    }
  }
  auto node_rows = static_cast<double>(nodes * state.range(0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nodes * state.range(0));
  state.counters["time_per_node_row"] = benchmark::Counter(
      node_rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScoreLevel)
    ->ArgNames({"rows", "level"})
    ->ArgsProduct({{20, 1000, 10000, 100000}, {0, 1, 2}});

// One operator's batch routine at each level over a block of 256 rows, its arguments
// two input columns (uniform in [-2, 2]). Items are rows.
void BM_OperatorLevel(benchmark::State& state) {
  SimdLevel level{};
  if (!level_of(state, 1, level)) return;
  const Operator& op = all_operators()[static_cast<size_t>(state.range(0))];
  state.SetLabel(std::string(op.name) + " " + simd_level_name(level));
  MemoryData data(DataTask::kBlockRows);
  std::vector<float> out(DataTask::kBlockRows);
  const float* in[] = {data.view.inputs[0], data.view.inputs[1]};
  BatchArgs args{nullptr, 0, in, out.data(), DataTask::kBlockRows, nullptr, 0.0f};
  BatchFn fn = for_level(op.batch_fn, level);
  for (auto _ : state) {
    fn(args);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * DataTask::kBlockRows);
}
BENCHMARK(BM_OperatorLevel)
    ->ArgNames({"op", "level"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(all_operators().size()) - 1, 1),
                   {0, 1, 2}});

// The constants' optimisation against plain scoring, per node and row: on `rows` rows
// (20, 1000, 100000) of the in-memory data, 64 grown expressions with constants (the
// default options' operators, up to 40 nodes) in turn. Mode 0 is one plain scoring (one
// pass); mode 1 one Jacobian pass (the forward pass keeping every node, the reverse pass);
// mode 2 one whole Levenberg-Marquardt iteration from the expression's constants, with
// its first residual pass and every pass it makes. Items are node-rows.
void BM_LocalStep(benchmark::State& state) {
  const auto rows = static_cast<int64_t>(state.range(0));
  const auto mode = static_cast<int>(state.range(1));
  MemoryData data(rows);
  std::vector<const Operator*> ops = operators_named({"add", "sub", "mul", "div"});
  DataTask task(data.view, ops, data.constants, 40);
  RunParams params;
  params.set_max_expr_len(40);
  PickTable& picker = task.prepare(params);
  ConstantFitter fitter(task, 40);
  Pcg15 random(7);
  ScopedRandomSource installed(random);
  std::vector<std::unique_ptr<Individual>> grown;
  while (grown.size() < 64) {
    auto individual = std::make_unique<Individual>(params, picker, task.primitives());
    if (fitter.constant_count(*individual) > 0 && task.linear_fit(*individual, data.view).valid) {
      grown.push_back(std::move(individual));
    }
  }
  Individual work(*grown[0]);
  std::vector<float> f(DataTask::kBlockRows);
  std::vector<double> d(static_cast<size_t>(DataTask::kBlockRows) * 40);
  int64_t node_rows = 0;
  int64_t passes = 0;
  size_t k = 0;
  for (auto _ : state) {
    const Individual& individual = *grown[k];
    k = (k + 1) % grown.size();
    node_rows += individual.length() * rows;
    if (mode == 0) {
      benchmark::DoNotOptimize(task.score_plain(individual));
      ++passes;
    } else if (mode == 1) {
      for (int64_t begin = 0; begin < rows; begin += DataTask::kBlockRows) {
        int n = static_cast<int>(std::min<int64_t>(DataTask::kBlockRows, rows - begin));
        fitter.derivatives(individual, begin, n, f.data(), d.data());
      }
      ++passes;
    } else {
      work.copy_from(individual);
      LinearFit fit = task.linear_fit(work, data.view);
      passes += fitter.fit(work, fit.a, fit.b, 1);
    }
  }
  state.SetItemsProcessed(node_rows);
  state.counters["time_per_node_row"] = benchmark::Counter(
      static_cast<double>(node_rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LocalStep)->ArgNames({"rows", "mode"})->ArgsProduct({{20, 1000, 100000}, {0, 1, 2}});

// Evaluations per second of a whole search on one island: 500 members, 5000 steps on the
// 7500 training rows, with --lm-iterations 0 and 3 (the default). Items are evaluations (passes
// over the training rows, the optimiser's included).
void BM_SearchEvaluations(benchmark::State& state) {
  FitOptions options = bench_options();
  options.population = 500;
  options.steps = 5000;
  options.local_iterations = static_cast<int>(state.range(0));
  FitData data = load_fit_data(options);
  int64_t evaluations = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    SearchResult result = run_search(data, options, nullptr, {});
    evaluations += result.evaluations;
    steps += result.steps;
  }
  state.SetItemsProcessed(evaluations);
  state.counters["steps_per_second"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchEvaluations)
    ->ArgName("lm")
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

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

// Islands on T threads: I islands of 1000 members on the 7500 training rows, meeting every
// 1000 steps to pass on 5 migrants, without the constants' fit, so that a step is the same
// work whatever T. Items are steps summed over the islands: items_per_second over that of
// one thread is the speed-up.
// - A fixed number of islands, 8 per core (120 on 15 cores), so that every thread count
//   listed divides it where it can, each taking 10000 steps. Every such run gives the same
//   result whatever T (the label shows its test R^2), so the threads do the same work.
// - One island per thread, each taking 100000 steps. The islands differ in what they
//   grow, so a step costs more on some; every round waits for the slowest.
void BM_IslandThreads(benchmark::State& state) {
  FitOptions options = bench_options();
  options.population = 1000;
  options.islands = static_cast<int>(state.range(0));
  options.threads = static_cast<int>(state.range(1));
  options.steps = state.range(2);
  options.migrate_every = 1000;
  options.migrants = 5;
  options.local_iterations = 0;
  FitData data = load_fit_data(options);
  Exchange alone;
  IslandRun run;
  run.data = &data;
  run.options = options;
  run.exchange = &alone;
  int64_t steps = 0;
  double busy = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    IslandResult result = run_islands(run);
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
    steps += result.search.steps;
    busy += result.working_seconds / (options.threads * wall.count());
    state.SetLabel("test R^2 " + std::to_string(result.search.best.test.r2));
  }
  state.SetItemsProcessed(steps);
  // The share of the threads' time spent growing and stepping islands rather than waiting
  // or idle: what the scheduling loses, whatever the machine's speed at the time.
  state.counters["busy"] = busy / static_cast<double>(state.iterations());
}
void island_threads(benchmark::internal::Benchmark* bench) {
  auto cores = static_cast<int>(std::thread::hardware_concurrency());
  bench->ArgNames({"islands", "threads", "steps"});
  for (int threads : {1, 2, 4, 8, cores}) bench->Args({8 * cores, threads, 10000});
  for (int threads : {1, 2, 4, 8, cores}) bench->Args({threads, threads, 100000});
  for (int islands : {2, 4, 8, cores}) bench->Args({islands, 1, 100000});
}
BENCHMARK(BM_IslandThreads)
    ->Apply(island_threads)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The machine's own ceiling for the islands' speed-up: T threads each making the same
// one-island run of 100000 steps at once, sharing nothing but the data, so that nothing
// waits. Items are steps summed over the copies; against one copy, what T cores give for
// this work when all are busy (a clock that drops with more busy cores shows here).
void BM_IndependentRuns(benchmark::State& state) {
  FitOptions options = bench_options();
  options.population = 1000;
  options.islands = 1;
  options.threads = 1;
  options.steps = 100000;
  options.local_iterations = 0;
  FitData data = load_fit_data(options);
  auto copies = static_cast<int>(state.range(0));
  int64_t steps = 0;
  for (auto _ : state) {
    std::vector<int64_t> done(static_cast<size_t>(copies));
    std::vector<std::thread> threads;
    for (int c = 0; c < copies; ++c) {
      threads.emplace_back([&, c] {
        Exchange alone;
        IslandRun run;
        run.data = &data;
        run.options = options;
        run.exchange = &alone;
        done[static_cast<size_t>(c)] = run_islands(run).search.steps;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int64_t d : done) steps += d;
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_IndependentRuns)
    ->ArgName("copies")
    ->Apply([](benchmark::internal::Benchmark* bench) {
      for (int copies : {1, 2, 4, 8, static_cast<int>(std::thread::hardware_concurrency())}) {
        bench->Arg(copies);
      }
    })
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// The instruction-set level the benchmarks without one of their own run at, in the
// context printed before the results.
const bool kLevelShown =
    (benchmark::AddCustomContext("simd_level", simd_level_name(simd_level())), true);

}  // namespace
}  // namespace vintrel

BENCHMARK_MAIN();
