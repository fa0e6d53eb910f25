// The cost of evolution: steady-state steps per second of the default population, and
// the whole default demo run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
#include <streambuf>

#include "demo/driver.h"
#include "demo/regression_task.h"
#include "engine/population.h"
#include "engine/run_params.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace vintrel {
namespace {

constexpr uint16_t kPopulationSize = 2000;
// Steps timed per run: a fixed number, so that every run times the same stretch of the
// same evolution (the population changes as it goes) and runs stay comparable.
constexpr int64_t kTimedSteps = 20000;
// Steps of the whole demo run, seeding included.
constexpr int32_t kDemoSteps = 80000;

// The regression task that also counts the node evaluations it makes: an expression's
// length times its 20 cases per scoring. Used only to replay a timed stretch untimed,
// so that its time can be put per node evaluated.
class CountingTask final : public RegressionTask {
 public:
  float fitness(Individual& individual) override {
    node_evals += static_cast<int64_t>(individual.length()) * kCases;
    return RegressionTask::fitness(individual);
  }
  int64_t node_evals = 0;
};

// Node evaluations of steps `from` to `to` (step counts) of the default population
// grown from `seed`: the work of that stretch of a run, replayed.
int64_t node_evals(uint32_t seed, int32_t from, int32_t to) {
  CountingTask task;
  RunParams params;
  seed_random(seed);
  Population population(task, params, kPopulationSize);
  while (population.step_count() < from) population.step();
  if (from > 0) task.node_evals = 0;  // from 0, member 0's scoring by the constructor counts
  while (population.step_count() < to) population.step();
  return task.node_evals;
}

// Time per node evaluated, from the node evaluations of one iteration.
void report_node_evals(benchmark::State& state, double per_iteration) {
  state.counters["node_evals"] = per_iteration;
  state.counters["time_per_node_eval"] = benchmark::Counter(
      per_iteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// How fast a run goes depends on where evolution takes it (how long its expressions
// grow), so each benchmark runs from a few fixed seeds: seeds 1 and 7 keep evolving
// formulas, 1000 settles early on a near-constant one. None reaches the target.
void seeds(benchmark::internal::Benchmark* bench) {
  bench->ArgName("seed")->Arg(1)->Arg(7)->Arg(1000);
}

// The default population on the regression task, seeded and past its seeding phase
// (1999 steps), then stepped. Setup is not timed. Task, parameters, seed and population
// come in the driver's order, so the steps timed are those of the demo run from the
// same seed.
void BM_SteadyStateStep(benchmark::State& state) {
  RegressionTask task;
  RunParams params;
  seed_random(static_cast<uint32_t>(state.range(0)));
  Population population(task, params, kPopulationSize);
  while (population.seeding() != 0) population.step();

  for (auto _ : state) {
    Individual* placed = population.step();
    benchmark::DoNotOptimize(placed);
  }
  state.SetItemsProcessed(state.iterations());

  int64_t nodes = 0;
  for (int16_t i = 0; i < static_cast<int16_t>(population.size()); ++i) {
    nodes += population.member(i)->subtree_length(0);
  }
  state.counters["mean_nodes_after"] =
      static_cast<double>(nodes) / static_cast<double>(population.size());
  state.counters["best_fitness_after"] = population.best_fitness();
  int32_t seeded = kPopulationSize - 1;
  auto timed = static_cast<int32_t>(kTimedSteps);
  auto evals = node_evals(static_cast<uint32_t>(state.range(0)), seeded, seeded + timed);
  report_node_evals(state, static_cast<double>(evals) / static_cast<double>(timed));
}
BENCHMARK(BM_SteadyStateStep)->Apply(seeds)->Iterations(kTimedSteps);

// A clock that stands still: the driver's 5-second periods never end early, so every
// period is 1000 steps, and the seed it takes from the clock is always the same.
class FrozenClock final : public Clock {
 public:
  explicit FrozenClock(int32_t seconds) : seconds_(seconds) {}
  int32_t now_seconds() override { return seconds_; }

 private:
  int32_t seconds_;
};

// Counts and drops everything written to it.
class CountingDiscard final : public std::streambuf {
 public:
  int64_t count = 0;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += n;
    return n;
  }
};

// The whole default demo run: task, parameters, 2000 random members, 80000 steps and
// the reports, written to a stream that drops them. The frozen clock's seconds are the
// seed; with the clock frozen only reaching the target (exit status 1) could end the
// run before 80000 steps, and such a run would not be the one measured here.
void BM_DemoRun(benchmark::State& state) {
  FrozenClock clock(static_cast<int32_t>(state.range(0)));
  ScopedClock installed(clock);
  CountingDiscard discard;
  std::ostream out(&discard);
  int status = 0;
  for (auto _ : state) {
    status = run_regression_demo(out);
    benchmark::DoNotOptimize(status);
    if (status != 0) {
      state.SkipWithError("this seed reaches the target: not a full 80000-step run");
      break;
    }
  }
  state.counters["report_bytes"] =
      static_cast<double>(discard.count) / static_cast<double>(state.iterations());
  if (status == 0) {
    auto evals = node_evals(static_cast<uint32_t>(state.range(0)), 0, kDemoSteps);
    report_node_evals(state, static_cast<double>(evals));
  }
}
BENCHMARK(BM_DemoRun)->Apply(seeds)->Unit(benchmark::kMillisecond)->Iterations(2);

// Bytes one member of the default population takes: the individual itself and the
// buffers it owns (its nodes; node values, which the demo's task keeps none of).
void BM_MemberBytes(benchmark::State& state) {
  RegressionTask task;
  RunParams params;
  seed_random(1);
  Population population(task, params, 2);
  const Individual& member = *population.member(0);
  for (auto _ : state) benchmark::DoNotOptimize(member.storage_bytes());
  state.counters["individual"] = static_cast<double>(sizeof(Individual));
  state.counters["buffers"] = member.storage_bytes();
  state.counters["bytes_per_member"] =
      static_cast<double>(sizeof(Individual)) + member.storage_bytes();
}
BENCHMARK(BM_MemberBytes)->Iterations(1);

}  // namespace
}  // namespace vintrel

BENCHMARK_MAIN();
