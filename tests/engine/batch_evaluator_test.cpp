#include "engine/batch_evaluator.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "demo/regression_task.h"
#include "tests/support/expressions.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using namespace vintrel::testing;

// Values that meet every edge of the regression operators: the clamp bounds and the
// floats either side of them, zeros of both signs, infinities, NaNs with different
// payloads and signs, subnormals and the extremes of the float range.
std::vector<float> hard_values() {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  return {0.0f,
          -0.0f,
          1.0f,
          -1.0f,
          0.5f,
          999.0f,
          1e15f,
          -1e15f,
          std::nextafter(1e15f, kInf),
          std::nextafter(-1e15f, -kInf),
          1e-15f,
          -1e-15f,
          std::nextafter(1e-15f, 0.0f),
          std::nextafter(-1e-15f, 0.0f),
          3e16f,
          1e20f,
          -1e-20f,
          kInf,
          -kInf,
          std::numeric_limits<float>::quiet_NaN(),
          -std::numeric_limits<float>::quiet_NaN(),
          std::bit_cast<float>(0x7fc12345u),
          std::numeric_limits<float>::denorm_min(),
          -1e-40f,
          std::numeric_limits<float>::min(),
          std::numeric_limits<float>::max(),
          -std::numeric_limits<float>::max()};
}

// Input columns for `cases` cases, spread over `values` differently for each `salt`.
struct Inputs {
  Inputs(const std::vector<float>& values, int cases, int salt) {
    for (int k = 0; k < RegressionTask::kInputs; ++k) {
      auto& column = columns[static_cast<size_t>(k)];
      column.resize(static_cast<size_t>(cases));
      for (int c = 0; c < cases; ++c) {
        column[static_cast<size_t>(c)] =
            values[static_cast<size_t>(c * 7 + k * 3 + salt) % values.size()];
      }
      context[static_cast<size_t>(k)] = column.data();
    }
  }
  std::array<std::vector<float>, RegressionTask::kInputs> columns;
  InputColumns context{};
};

// Whether `got` has the bits of `want`. Two NaNs count as equal: when two NaNs meet in
// an addition or product, which one comes out is the compiler's choice (it may swap
// the operands of a commutative operation), in either path.
bool same_bits(float got, float want) {
  if (std::isnan(got) && std::isnan(want)) return true;
  return std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want);
}

// Whether the batch values of `individual` over `inputs` have the bits of the
// interpreter's, case by case; says where they part if not.
::testing::AssertionResult same_bits_as_interpreter(BatchEvaluator& batch, Individual& individual,
                                                    const Inputs& inputs, int n) {
  const float* got = batch.evaluate(individual, n, &inputs.context);
  for (int c = 0; c < n; ++c) {
    for (int k = 0; k < RegressionTask::kInputs; ++k) {
      RegressionTask::inputs[static_cast<size_t>(k)] =
          inputs.columns[static_cast<size_t>(k)][static_cast<size_t>(c)];
    }
    float want = individual.evaluate();
    if (!same_bits(got[c], want)) {
      return ::testing::AssertionFailure()
             << "case " << c << " of " << n << ": batch " << std::hex
             << std::bit_cast<uint32_t>(got[c]) << ", interpreter " << std::bit_cast<uint32_t>(want)
             << " for " << written(individual, 0);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(BatchEvaluatorTest, GrownExpressionsOnHardInputsMatchTheInterpreterBitForBit) {
  ScriptedRandom random({}, 11);
  RegressionWorld world;
  world.params.set_max_expr_len(200);
  std::vector<float> values = hard_values();
  // Block sizes around the vector width, with full and partial blocks.
  struct Block {
    int size;
    int n;
  };
  for (Block block : {Block{20, 20}, Block{20, 1}, Block{64, 37}, Block{7, 7}}) {
    BatchEvaluator batch(200, block.size);
    for (int e = 0; e < 300; ++e) {
      auto individual = world.grow();
      Inputs inputs(values, block.n, e);
      ASSERT_TRUE(same_bits_as_interpreter(batch, *individual, inputs, block.n))
          << "block " << block.size << ", expression " << e;
    }
  }
}

TEST(BatchEvaluatorTest, HardProductsAndQuotientsMatchTheInterpreterBitForBit) {
  // Every pair of hard values through every operator, both ways round.
  RegressionWorld world;
  std::vector<float> values = hard_values();
  auto n = static_cast<int>(values.size() * values.size());
  Inputs inputs(values, n, 0);
  for (int c = 0; c < n; ++c) {
    inputs.columns[0][static_cast<size_t>(c)] = values[static_cast<size_t>(c) / values.size()];
    inputs.columns[1][static_cast<size_t>(c)] = values[static_cast<size_t>(c) % values.size()];
  }
  BatchEvaluator batch(3, n);
  for (uint8_t op : {kAdd, kSub, kMul, kDiv}) {
    auto individual = world.make({node(op), node(kZupo), node(kKelv)});
    EXPECT_TRUE(same_bits_as_interpreter(batch, *individual, inputs, n)) << int{op};
  }
}

TEST(BatchEvaluatorTest, ExpressionsThatFillTheBufferMatchTheInterpreter) {
  // Left-nested operators put every terminal on the stack before the first operator
  // runs: the deepest stack an expression of this length can build. Right-nested ones
  // keep it shallow.
  RegressionWorld world;
  constexpr int16_t kLength = 69;  // the default max_expr_len is 70; a binary tree is odd
  std::vector<Node> left;
  std::vector<Node> right;
  const uint8_t ops[] = {kAdd, kSub, kMul, kDiv};
  for (int i = 0; i < kLength / 2; ++i) left.push_back(node(ops[i % 4]));
  for (int i = 0; i <= kLength / 2; ++i) left.push_back(node(static_cast<uint8_t>(kZupo + i % 5)));
  for (int i = 0; i < kLength / 2; ++i) {
    right.push_back(node(ops[(i + 1) % 4]));
    right.push_back(i % 3 == 0 ? number(i - 20) : node(static_cast<uint8_t>(kZupo + i % 5)));
  }
  right.push_back(node(kDobbe));
  Inputs inputs({3.0f, -7.0f, 11.5f, 0.25f, 1000.0f, 0.0f, 2.0f}, 20, 0);
  BatchEvaluator batch(kLength, 20);
  for (const auto& expression : {left, right}) {
    auto individual = world.make(expression);
    ASSERT_EQ(individual->subtree_length(0), kLength);
    EXPECT_TRUE(same_bits_as_interpreter(batch, *individual, inputs, 20));
  }
}

// A task whose primitives see their operand, their context and three arguments, to
// check what the evaluator hands a batch routine.
struct Probe {
  std::vector<float> base;  // what the terminals add their operand to
};

void probe_leaf(const BatchArgs& args) {
  const auto& probe = *static_cast<const Probe*>(args.context);
  for (int i = 0; i < args.n; ++i) args.out[i] = probe.base[static_cast<size_t>(i)] + args.operand;
}

float probe_leaf_eval(Individual& individual) { return 1000.0f + individual.node().operand; }

// a - 10 b + 100 c: distinguishes every order of its arguments.
void probe_mix(const BatchArgs& args) {
  for (int i = 0; i < args.n; ++i) {
    args.out[i] = args.in[0][i] - 10.0f * args.in[1][i] + 100.0f * args.in[2][i];
  }
}

float probe_mix_eval(Individual& individual) {
  float a = individual.eval_next();
  float b = individual.eval_next();
  float c = individual.eval_next();
  return a - 10.0f * b + 100.0f * c;
}

float probe_negate_eval(Individual& individual) { return -individual.eval_next(); }

// The probe's base values in place. Its batch routine writes NaNs, which show where
// the evaluator copies instead of reading in place.
const float* probe_base(const BatchArgs& args) {
  return static_cast<const Probe*>(args.context)->base.data();
}
void probe_base_copy(const BatchArgs& args) {
  for (int i = 0; i < args.n; ++i) args.out[i] = std::numeric_limits<float>::quiet_NaN();
}
float probe_base_eval(Individual&) { return 1000.0f; }

struct ProbeTask : Task {
  ProbeTask() {
    add_primitive(std::make_unique<Primitive>("leaf", 0, 256, 1, &probe_leaf_eval, &probe_leaf));
    add_primitive(std::make_unique<Primitive>("mix", 3, 0, 1, &probe_mix_eval, &probe_mix));
    add_primitive(std::make_unique<Primitive>("negate", 1, 0, 1, &probe_negate_eval));
    auto base = std::make_unique<Primitive>("base", 0, 0, 1, &probe_base_eval, &probe_base_copy);
    base->column_fn = &probe_base;
    add_primitive(std::move(base));
  }
};

TEST(BatchEvaluatorTest, RoutinesGetOperandContextAndArgumentsInOrder) {
  TaskWorld<ProbeTask> world;
  // mix(leaf_1, mix(leaf_2, leaf_3, leaf_4), leaf_5)
  auto individual = world.make(
      {Node{1, 0}, Node{0, 1}, Node{1, 0}, Node{0, 2}, Node{0, 3}, Node{0, 4}, Node{0, 5}});
  Probe probe{{1000.0f, 2000.0f, 3000.0f}};
  BatchEvaluator batch(world.params.max_expr_len(), 4);
  ASSERT_TRUE(batch.can_batch(*individual));
  const float* got = batch.evaluate(*individual, 3, &probe);
  for (int c = 0; c < 3; ++c) {
    float base = probe.base[static_cast<size_t>(c)];
    float inner = (base + 2) - 10.0f * (base + 3) + 100.0f * (base + 4);
    EXPECT_EQ(got[c], (base + 1) - 10.0f * inner + 100.0f * (base + 5)) << c;
  }
  // The interpreter agrees where its leaves agree (base 1000).
  EXPECT_EQ(got[0], individual->evaluate());
}

TEST(BatchEvaluatorTest, ColumnRoutinesLendTheirValuesInPlace) {
  TaskWorld<ProbeTask> world;
  Probe probe{{1000.0f, 2000.0f, 3000.0f}};
  BatchEvaluator batch(world.params.max_expr_len(), 4);
  EXPECT_EQ(batch.evaluate(*world.make({Node{3, 0}}), 3, &probe), probe.base.data());
  // mix(mix(base, leaf_1, base), base, mix(leaf_2, base, base)): lent values as first,
  // middle and last arguments, beside computed ones, at several stack depths.
  auto individual = world.make({Node{1, 0}, Node{1, 0}, Node{3, 0}, Node{0, 1}, Node{3, 0},
                                Node{3, 0}, Node{1, 0}, Node{0, 2}, Node{3, 0}, Node{3, 0}});
  for (int round = 0; round < 2; ++round) {
    const float* got = batch.evaluate(*individual, 3, &probe);
    ASSERT_NE(got, nullptr);
    for (int c = 0; c < 3; ++c) {
      float base = probe.base[static_cast<size_t>(c)];
      float first = base - 10.0f * (base + 1) + 100.0f * base;
      float last = (base + 2) - 10.0f * base + 100.0f * base;
      EXPECT_EQ(got[c], first - 10.0f * base + 100.0f * last) << c;
    }
    EXPECT_EQ(got[0], individual->evaluate());
  }
  EXPECT_EQ(probe.base, (std::vector<float>{1000.0f, 2000.0f, 3000.0f}));  // never written
}

TEST(BatchEvaluatorTest, ANodeWithoutABatchRoutineRulesTheBatchPathOut) {
  TaskWorld<ProbeTask> world;
  BatchEvaluator batch(world.params.max_expr_len(), 4);
  EXPECT_TRUE(batch.can_batch(*world.make({Node{0, 7}})));
  EXPECT_FALSE(batch.can_batch(*world.make({Node{2, 0}, Node{0, 7}})));
  auto mixed = world.make({Node{1, 0}, Node{0, 1}, Node{0, 2}, Node{2, 0}, Node{0, 3}});
  EXPECT_FALSE(batch.can_batch(*mixed));
  // evaluate gives up on it, and the evaluator still serves the next expression.
  Probe probe{{10.0f, 20.0f}};
  EXPECT_EQ(batch.evaluate(*mixed, 2, &probe), nullptr);
  const float* got = batch.evaluate(*world.make({Node{0, 7}}), 2, &probe);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[0], 17.0f);
  EXPECT_EQ(got[1], 27.0f);
}

TEST(BatchEvaluatorTest, RefusesEmptyBuffers) {
  struct Case {
    int16_t max_expr_len;
    int block_size;
  };
  for (Case c : {Case{0, 20}, Case{-1, 20}, Case{70, 0}, Case{70, -5}}) {
    EXPECT_THROW(BatchEvaluator(c.max_expr_len, c.block_size), std::invalid_argument)
        << c.max_expr_len << " " << c.block_size;
  }
  EXPECT_EQ(BatchEvaluator(1, 1).block_size(), 1);
}

}  // namespace
}  // namespace vintrel
