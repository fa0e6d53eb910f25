// The cost of the expression interpreter: nanoseconds per node evaluated, on grown
// expressions of the regression task and, beside hand-compiled versions of the same
// expressions, as a ratio to native code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "demo/regression_task.h"
#include "engine/batch_evaluator.h"
#include "engine/individual.h"
#include "engine/rnd.h"
#include "engine/run_params.h"
#include "engine/simd.h"
#include "platform/random.h"

namespace vintrel {
namespace {

constexpr uint32_t kSeed = 12345;
constexpr int kGrownCount = 64;
// Zupo, Kelv, Miraxe, Dobbe, Fulno: values of the kind the fitness cases draw.
constexpr std::array<float, 5> kFixedInputs = {417.0f, 92.0f, 735.0f, 268.0f, 551.0f};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "interpreter_bench: %s\n", message.c_str());
  std::abort();
}

// The regression task with default parameters, prepared for individuals as a
// population leaves them before it grows its members.
struct World {
  explicit World(SimdLevel level = simd_level()) : task(level), picker(&task.prepare(params)) {}

  RegressionTask task;
  RunParams params;
  PickTable* picker;
};

// One benchmark's worth of expressions and their total node count.
struct Expressions {
  std::vector<std::unique_ptr<Individual>> members;
  int64_t nodes = 0;

  void add(std::unique_ptr<Individual> individual) {
    nodes += individual->subtree_length(0);
    members.push_back(std::move(individual));
  }
};

// Items are nodes, so the rate is nodes per second; time_per_node is its inverse.
void report_nodes(benchmark::State& state, int64_t nodes_per_iteration) {
  state.SetItemsProcessed(state.iterations() * nodes_per_iteration);
  state.counters["time_per_node"] = benchmark::Counter(
      static_cast<double>(nodes_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// --- Native versions --------------------------------------------------------------
// The demo's operators with the interpreter's semantics: Add and SUB plain, MUL and DIV
// clamped, DIV by 0 giving 0.
float add(float x, float y) { return x + y; }
float sub(float x, float y) { return x - y; }
float mul(float x, float y) { return clamp_magnitude(x * y); }
float divide(float a, float b) { return clamp_magnitude(b == 0.0f ? 0.0f : a / b); }

using Inputs = std::array<float, 5>;
using NativeFn = float (*)(const Inputs& in);

// Six expressions of 15 to 31 nodes, taken from the grown set of BM_InterpretGrown, each
// written out below in the interpreter's text form and as the C++ that computes it.
struct NativeExpression {
  const char* text;
  NativeFn fn;
};

const std::array<NativeExpression, 6> kNative = {{
    {"(SUB (MUL (SUB (SUB Kelv Miraxe) (SUB -71 Kelv)) (SUB (SUB Dobbe Kelv) (Add Kelv "
     "Miraxe))) (MUL (MUL (MUL Miraxe Fulno) (Add -115 110)) (SUB (DIV -110 Zupo) (DIV "
     "Miraxe 32))))",
     [](const Inputs& in) {
       const float z = in[0], k = in[1], m = in[2], d = in[3], f = in[4];
       return sub(mul(sub(sub(k, m), sub(-71, k)), sub(sub(d, k), add(k, m))),
                  mul(mul(mul(m, f), add(-115, 110)), sub(divide(-110, z), divide(m, 32))));
     }},
    {"(MUL (Add (SUB (DIV 87 Zupo) (Add Miraxe Kelv)) (DIV (MUL 42 -73) (SUB 96 -43))) (MUL "
     "(Add (Add Kelv -90) (SUB Miraxe -1)) (DIV (Add Zupo 3) (Add -13 Zupo))))",
     [](const Inputs& in) {
       const float z = in[0], k = in[1], m = in[2];
       return mul(add(sub(divide(87, z), add(m, k)), divide(mul(42, -73), sub(96, -43))),
                  mul(add(add(k, -90), sub(m, -1)), divide(add(z, 3), add(-13, z))));
     }},
    {"(SUB (MUL (DIV (DIV (MUL Kelv Kelv) (MUL 15 Miraxe)) Zupo) (MUL (SUB Dobbe Fulno) (MUL "
     "67 (DIV 71 Kelv)))) (SUB Kelv (MUL Dobbe (DIV (SUB -29 Kelv) (MUL Kelv Fulno)))))",
     [](const Inputs& in) {
       const float z = in[0], k = in[1], m = in[2], d = in[3], f = in[4];
       return sub(
           mul(divide(divide(mul(k, k), mul(15, m)), z), mul(sub(d, f), mul(67, divide(71, k)))),
           sub(k, mul(d, divide(sub(-29, k), mul(k, f)))));
     }},
    {"(Add (DIV (DIV -90 Fulno) (DIV Miraxe Zupo)) (Add (DIV Dobbe Dobbe) (MUL Dobbe Dobbe)))",
     [](const Inputs& in) {
       const float z = in[0], m = in[2], d = in[3], f = in[4];
       return add(divide(divide(-90, f), divide(m, z)), add(divide(d, d), mul(d, d)));
     }},
    {"(SUB (DIV (SUB (MUL 61 (SUB (MUL Miraxe Zupo) (Add (MUL Kelv Fulno) Fulno))) Kelv) "
     "Miraxe) -113)",
     [](const Inputs& in) {
       const float z = in[0], k = in[1], m = in[2], f = in[4];
       return sub(divide(sub(mul(61, sub(mul(m, z), add(mul(k, f), f))), k), m), -113);
     }},
    {"(SUB (MUL (MUL Fulno (SUB (DIV Kelv (DIV Zupo Kelv)) (Add Dobbe (SUB 89 Miraxe)))) "
     "Miraxe) (SUB Fulno 53))",
     [](const Inputs& in) {
       const float z = in[0], k = in[1], m = in[2], d = in[3], f = in[4];
       return sub(mul(mul(f, sub(divide(k, divide(z, k)), add(d, sub(89, m)))), m), sub(f, 53));
     }},
}};

// Reads `text` into a new individual and checks that it writes back the same text.
std::unique_ptr<Individual> parse(World& world, const char* text) {
  const Node placeholder{0, 0};
  auto individual = std::make_unique<Individual>(
      world.params, *world.picker, world.task.primitives(), std::span<const Node>(&placeholder, 1));
  std::istringstream in(text);
  int16_t result = individual->read(in, 1);
  if (result != kReadOk) {
    fail("reading \"" + std::string(text) + "\" failed with code " + std::to_string(result));
  }
  std::ostringstream out;
  individual->write(0, out);
  if (out.str() != std::string(" ") + text) {
    fail("\"" + std::string(text) + "\" reads back as \"" + out.str() + "\"");
  }
  return individual;
}

bool same_value(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The interpreter and the native function must agree bit for bit, on the benchmark's
// inputs and on inputs drawn as the fitness cases draw them.
void check_native(Individual& individual, const NativeExpression& native) {
  seed_random(kSeed);
  for (int round = 0; round <= 1000; ++round) {
    if (round == 0) {
      RegressionTask::inputs = kFixedInputs;
    } else {
      for (float& input : RegressionTask::inputs) input = static_cast<float>(rnd(1000));
    }
    float interpreted = individual.evaluate();
    float compiled = native.fn(RegressionTask::inputs);
    if (!same_value(interpreted, compiled)) {
      char message[512];
      std::snprintf(message, sizeof message,
                    "\"%s\": interpreter gives %.9g, native code %.9g at inputs "
                    "%g %g %g %g %g",
                    native.text, static_cast<double>(interpreted), static_cast<double>(compiled),
                    static_cast<double>(RegressionTask::inputs[0]),
                    static_cast<double>(RegressionTask::inputs[1]),
                    static_cast<double>(RegressionTask::inputs[2]),
                    static_cast<double>(RegressionTask::inputs[3]),
                    static_cast<double>(RegressionTask::inputs[4]));
      fail(message);
    }
  }
  RegressionTask::inputs = kFixedInputs;
}

// The native set as individuals, checked against the native functions.
Expressions native_set(World& world) {
  Expressions set;
  for (const NativeExpression& native : kNative) {
    auto individual = parse(world, native.text);
    check_native(*individual, native);
    set.add(std::move(individual));
  }
  return set;
}

// The 64 expressions grown with the default parameters from the fixed seed.
Expressions grown_set(World& world) {
  seed_random(kSeed);
  Expressions grown;
  for (int i = 0; i < kGrownCount; ++i) {
    grown.add(std::make_unique<Individual>(world.params, *world.picker, world.task.primitives()));
  }
  return grown;
}

// --- Benchmarks -------------------------------------------------------------------

// The interpreter on 64 expressions grown with the default parameters, each run
// `repeat` times in a row. Once in turn, every node's primitive call is a fresh
// indirect branch; 20 times in a row is how fitness runs an expression, one run per
// case.
void BM_InterpretGrown(benchmark::State& state) {
  const auto repeat = static_cast<int>(state.range(0));
  World world;
  Expressions grown = grown_set(world);
  RegressionTask::inputs = kFixedInputs;
  for (auto _ : state) {
    for (const auto& individual : grown.members) {
      for (int r = 0; r < repeat; ++r) {
        float value = individual->evaluate();
        benchmark::DoNotOptimize(value);
      }
    }
  }
  report_nodes(state, grown.nodes * repeat);
}
BENCHMARK(BM_InterpretGrown)->ArgName("repeat")->Arg(1)->Arg(20);

// The interpreter on the six expressions that also exist as native code.
void BM_InterpretSet(benchmark::State& state) {
  World world;
  Expressions set = native_set(world);
  for (auto _ : state) {
    for (const auto& individual : set.members) {
      float value = individual->evaluate();
      benchmark::DoNotOptimize(value);
    }
  }
  report_nodes(state, set.nodes);
}
BENCHMARK(BM_InterpretSet);

// The native code of the same six expressions, counted in the interpreter's nodes.
void BM_NativeSet(benchmark::State& state) {
  World world;
  Expressions set = native_set(world);
  for (auto _ : state) {
    for (const NativeExpression& native : kNative) {
      float value = native.fn(RegressionTask::inputs);
      benchmark::DoNotOptimize(value);
    }
  }
  report_nodes(state, set.nodes);
}
BENCHMARK(BM_NativeSet);

// One expression of the set at a time, interpreted and native.
void BM_InterpretOne(benchmark::State& state) {
  World world;
  const NativeExpression& native = kNative[static_cast<size_t>(state.range(0))];
  auto individual = parse(world, native.text);
  check_native(*individual, native);
  int64_t nodes = individual->subtree_length(0);
  for (auto _ : state) {
    float value = individual->evaluate();
    benchmark::DoNotOptimize(value);
  }
  report_nodes(state, nodes);
}
BENCHMARK(BM_InterpretOne)->ArgName("expr")->DenseRange(0, kNative.size() - 1);

void BM_NativeOne(benchmark::State& state) {
  World world;
  const NativeExpression& native = kNative[static_cast<size_t>(state.range(0))];
  auto individual = parse(world, native.text);
  check_native(*individual, native);
  int64_t nodes = individual->subtree_length(0);
  for (auto _ : state) {
    float value = native.fn(RegressionTask::inputs);
    benchmark::DoNotOptimize(value);
  }
  report_nodes(state, nodes);
}
BENCHMARK(BM_NativeOne)->ArgName("expr")->DenseRange(0, kNative.size() - 1);

// --- Many cases at once ----------------------------------------------------------
// The same expressions over `cases` fitness cases, the way a fitness function runs them:
// the batch evaluator in blocks, the interpreter case by case, and the native code case
// by case. Items are node-cases (nodes times cases), so time_per_node_case is the time
// of one node for one case.

// Input columns of `cases` values each, drawn as the fitness cases draw them.
struct CaseColumns {
  explicit CaseColumns(int cases) {
    seed_random(kSeed);
    for (auto& column : columns) column.resize(static_cast<size_t>(cases));
    for (int c = 0; c < cases; ++c) {
      for (auto& column : columns) column[static_cast<size_t>(c)] = static_cast<float>(rnd(1000));
    }
  }
  // The context of the block of cases that starts at `first`.
  InputColumns block(int first) const {
    InputColumns context{};
    for (size_t k = 0; k < columns.size(); ++k) context[k] = columns[k].data() + first;
    return context;
  }
  Inputs at(int c) const {
    Inputs in{};
    for (size_t k = 0; k < columns.size(); ++k) in[k] = columns[k][static_cast<size_t>(c)];
    return in;
  }
  std::array<std::vector<float>, 5> columns;
};

void report_node_cases(benchmark::State& state, int64_t node_cases) {
  state.SetItemsProcessed(state.iterations() * node_cases);
  state.counters["time_per_node_case"] = benchmark::Counter(
      static_cast<double>(node_cases),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every expression of `set` over all the cases, in blocks of `block` cases.
void run_batch(benchmark::State& state, const Expressions& set, int cases, int block,
               SimdLevel level = simd_level()) {
  CaseColumns inputs(cases);
  BatchEvaluator batch(World(level).params.max_expr_len(), block);
  for (auto _ : state) {
    for (const auto& individual : set.members) {
      for (int first = 0; first < cases; first += block) {
        int n = std::min(block, cases - first);
        InputColumns context = inputs.block(first);
        const float* values = batch.evaluate(*individual, n, &context);
        benchmark::DoNotOptimize(values);
        benchmark::ClobberMemory();
      }
    }
  }
  report_node_cases(state, set.nodes * cases);
}

// Every expression of `set` over all the cases, one interpreter run per case.
void run_per_case(benchmark::State& state, const Expressions& set, int cases) {
  CaseColumns inputs(cases);
  for (auto _ : state) {
    for (const auto& individual : set.members) {
      for (int c = 0; c < cases; ++c) {
        RegressionTask::inputs = inputs.at(c);
        float value = individual->evaluate();
        benchmark::DoNotOptimize(value);
      }
    }
  }
  report_node_cases(state, set.nodes * cases);
}

// Arguments: cases, then the block size of the batch evaluator.
void case_counts(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"cases", "block"})->Args({20, 20})->Args({10000, 256})->Args({10000, 10000});
}

void BM_BatchGrown(benchmark::State& state) {
  World world;
  run_batch(state, grown_set(world), static_cast<int>(state.range(0)),
            static_cast<int>(state.range(1)));
}
BENCHMARK(BM_BatchGrown)->Apply(case_counts);

// The same at each instruction-set level (0 baseline, 1 AVX2, 2 AVX-512), on 20, 1000,
// 10,000 and 100,000 cases in blocks of 256 (20 in one block).
void BM_BatchGrownLevel(benchmark::State& state) {
  auto level = static_cast<SimdLevel>(state.range(1));
  state.SetLabel(simd_level_name(level));
  if (!simd_level_supported(level)) {
    state.SkipWithError("level not supported here");
    return;
  }
  World world(level);
  auto cases = static_cast<int>(state.range(0));
  run_batch(state, grown_set(world), cases, std::min(cases, 256), level);
}
BENCHMARK(BM_BatchGrownLevel)
    ->ArgNames({"cases", "level"})
    ->ArgsProduct({{20, 1000, 10000, 100000}, {0, 1, 2}});

void BM_InterpretGrownCases(benchmark::State& state) {
  World world;
  run_per_case(state, grown_set(world), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_InterpretGrownCases)->ArgName("cases")->Arg(20)->Arg(10000);

void BM_BatchSet(benchmark::State& state) {
  World world;
  run_batch(state, native_set(world), static_cast<int>(state.range(0)),
            static_cast<int>(state.range(1)));
}
BENCHMARK(BM_BatchSet)->Apply(case_counts);

// The native code of the six expressions over the same cases, one call per case, counted
// in the interpreter's node-cases. BM_BatchSet divided by this is the batch evaluator's
// cost relative to compiled code.
void BM_NativeSetCases(benchmark::State& state) {
  World world;
  Expressions set = native_set(world);
  auto cases = static_cast<int>(state.range(0));
  CaseColumns inputs(cases);
  std::vector<Inputs> rows;
  for (int c = 0; c < cases; ++c) rows.push_back(inputs.at(c));
  for (auto _ : state) {
    for (const NativeExpression& native : kNative) {
      for (const Inputs& row : rows) {
        float value = native.fn(row);
        benchmark::DoNotOptimize(value);
      }
    }
  }
  report_node_cases(state, set.nodes * cases);
}
BENCHMARK(BM_NativeSetCases)->ArgName("cases")->Arg(20)->Arg(10000);

// The instruction-set level the benchmarks without one of their own run at, in the
// context printed before the results.
const bool kLevelShown =
    (benchmark::AddCustomContext("simd_level", simd_level_name(simd_level())), true);

}  // namespace
}  // namespace vintrel

BENCHMARK_MAIN();
