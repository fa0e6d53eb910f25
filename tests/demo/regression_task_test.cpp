#include "demo/regression_task.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/rnd.h"
#include "platform/random.h"
#include "tests/support/expressions.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using namespace vintrel::testing;

class RegressionTaskTest : public ::testing::Test {
 protected:
  void set_inputs(float zupo, float kelv, float miraxe = 0, float dobbe = 0, float fulno = 0) {
    RegressionTask::inputs = {zupo, kelv, miraxe, dobbe, fulno};
  }
  float value(std::initializer_list<Node> expression) { return world.make(expression)->evaluate(); }

  RegressionWorld world;
};

TEST_F(RegressionTaskTest, TenPrimitivesInOrder) {
  struct Row {
    const char* name;
    int16_t arity;
    int16_t operand_count;
    int16_t weight;
    float score;
  };
  const Row rows[] = {{"NUMBER", 0, 256, 300, 150}, {"Add", 2, 0, 100, 25},
                      {"SUB", 2, 0, 100, 25},       {"MUL", 2, 0, 100, 25},
                      {"DIV", 2, 0, 100, 25},       {"Zupo", 0, 0, 100, 50},
                      {"Kelv", 0, 0, 100, 50},      {"Miraxe", 0, 0, 100, 50},
                      {"Dobbe", 0, 0, 100, 50},     {"Fulno", 0, 0, 100, 50}};
  ASSERT_EQ(world.task.primitive_count(), 10);
  for (int16_t op = 0; op < 10; ++op) {
    const Primitive& p = *world.task.primitives()[op];
    EXPECT_EQ(std::string(p.name), rows[op].name);
    EXPECT_EQ(p.arity, rows[op].arity) << rows[op].name;
    EXPECT_EQ(p.operand_count, rows[op].operand_count) << rows[op].name;
    EXPECT_EQ(p.weight, rows[op].weight) << rows[op].name;
    EXPECT_EQ(world.picker->score(op), rows[op].score) << rows[op].name;
  }
}

TEST_F(RegressionTaskTest, NumberShowsAndIsWorth127MinusItsOperand) {
  struct Case {
    uint8_t operand;
    float value;
    const char* text;
  };
  for (Case c :
       {Case{127, 0, "0"}, Case{0, 127, "127"}, Case{255, -128, "-128"}, Case{200, -73, "-73"}}) {
    auto individual = world.make({node(kNumber, c.operand)});
    EXPECT_EQ(individual->evaluate(), c.value);
    EXPECT_EQ(std::string(world.task.primitives()[0]->print_text(*individual)), c.text);
    EXPECT_EQ(world.task.primitives()[0]->operand_for_number(static_cast<int16_t>(c.value)),
              c.operand);
  }
}

TEST_F(RegressionTaskTest, OperatorsTakeTheirArgumentsInOrder) {
  set_inputs(7, 2, 30, 40, 50);
  struct Case {
    uint8_t op;
    float value;
  };
  for (Case c : {Case{kAdd, 9}, Case{kSub, 5}, Case{kMul, 14}, Case{kDiv, 3.5f}}) {
    EXPECT_EQ(value({node(c.op), node(kZupo), node(kKelv)}), c.value) << int{c.op};
  }
  EXPECT_EQ(value({node(kSub), node(kKelv), node(kZupo)}), -5);
  for (uint8_t op = kZupo; op <= kFulno; ++op) {
    EXPECT_EQ(value({node(op)}), RegressionTask::inputs[op - kZupo]);
  }
}

TEST_F(RegressionTaskTest, MulAndDivClampMagnitudesAndKeepSigns) {
  struct Case {
    const char* what;
    uint8_t op;
    float x;
    float y;
    float expected;
  };
  const Case cases[] = {
      {"zero product", kMul, 0, 123, 0},
      {"huge product", kMul, 1e10f, 1e10f, 1e15f},
      {"huge negative product", kMul, -1e10f, 1e10f, -1e15f},
      {"tiny product", kMul, 1e-10f, 1e-10f, 1e-15f},
      {"tiny negative product", kMul, 1e-10f, -1e-10f, -1e-15f},
      {"product at the bound stays", kMul, 1e15f, 1, 1e15f},
      {"ordinary product", kMul, -3, 4, -12},
      {"zero divisor", kDiv, 5, 0, 0},
      {"zero dividend", kDiv, 0, 7, 0},
      {"tiny quotient", kDiv, 1, 3e16f, 1e-15f},
      {"huge quotient", kDiv, -1e10f, 1e-10f, -1e15f},
  };
  for (const Case& c : cases) {
    set_inputs(c.x, c.y);
    EXPECT_EQ(value({node(c.op), node(kZupo), node(kKelv)}), c.expected) << c.what;
  }
}

TEST_F(RegressionTaskTest, DivEvaluatesItsDivisorEvenWhenItIsZero) {
  // Were the divisor skipped, Add's second argument would be the number node.
  set_inputs(5, 8);
  EXPECT_EQ(value({node(kAdd), node(kDiv), node(kZupo), number(0), node(kKelv)}), 8);
}

TEST_F(RegressionTaskTest, FitnessSetsInputsInOrderForTwentyCases) {
  // Every case draws Zupo 1, Kelv 2, Miraxe 5, Dobbe 4, Fulno 9: the target is 13.
  std::vector<int32_t> draws;
  for (int c = 0; c < 20; ++c) {
    for (int16_t v : {1, 2, 5, 4, 9}) draws.push_back(raw_for(v, 1000));
  }
  struct Case {
    Node leaf;
    float score;
  };
  for (Case c :
       {Case{node(kFulno), -20 * 16.0f}, Case{node(kZupo), -20 * 144.0f}, Case{number(13), 0}}) {
    ScriptedRandom random(draws);
    auto individual = world.make({c.leaf});
    EXPECT_EQ(world.task.fitness(*individual), c.score);
    EXPECT_EQ(individual->fitness(), c.score);
    EXPECT_EQ(random.consumed(), 100);
  }
}

TEST_F(RegressionTaskTest, TheTargetFormulaScoresExactlyZero) {
  // (Miraxe - Kelv) * Zupo + (Dobbe * 5) / 2
  auto exact =
      world.make({node(kAdd), node(kMul), node(kSub), node(kMiraxe), node(kKelv), node(kZupo),
                  node(kDiv), node(kMul), node(kDobbe), number(5), number(2)});
  auto constant = world.make({number(100)});
  seed_random(3);
  for (int scoring = 0; scoring < 50; ++scoring) EXPECT_EQ(world.task.fitness(*exact), 0.0f);
  float first = world.task.fitness(*constant);
  EXPECT_LT(first, 0);
  EXPECT_NE(world.task.fitness(*constant), first);  // fresh cases at every scoring
}

// The score the interpreter gives, case by case, drawing the inputs as fitness does.
float per_case_score(Individual& individual) {
  float sum = 0.0f;
  for (int c = 0; c < 20; ++c) {
    // Copies, not references: GCC 12's UBSan misreads references to thread-locals.
    std::array<float, 5> in;
    for (float& input : in) input = static_cast<float>(rnd(1000));
    RegressionTask::inputs = in;
    float e = (in[2] - in[1]) * in[0] + in[3] * 2.5f - individual.evaluate();
    sum = sum - e * e;
  }
  return sum;
}

TEST_F(RegressionTaskTest, FitnessScoresGrownExpressionsAsTheInterpreterDoes) {
  // The batch path draws the same 100 values and sums the errors in the same order.
  world.params.set_max_expr_len(200);
  ScriptedRandom random({}, 5);
  for (int e = 0; e < 200; ++e) {
    auto individual = world.grow();
    ScriptedRandom scored({}, static_cast<uint32_t>(100 + e));
    float batch = world.task.fitness(*individual);
    EXPECT_EQ(scored.consumed(), 100);
    ScriptedRandom again({}, static_cast<uint32_t>(100 + e));
    float reference = per_case_score(*individual);
    ASSERT_EQ(std::bit_cast<uint32_t>(batch), std::bit_cast<uint32_t>(reference))
        << written(*individual, 0);
    // Both paths leave the last case's inputs behind.
    std::array<float, 5> last = RegressionTask::inputs;
    ScriptedRandom once_more({}, static_cast<uint32_t>(100 + e));
    world.task.fitness(*individual);
    EXPECT_EQ(RegressionTask::inputs, last);
  }
}

// A regression task with one more terminal, "Seen", which has no batch routine: it
// records the inputs it finds set and is worth Fulno.
std::vector<std::array<float, 5>> seen;

float eval_seen(Individual&) {
  seen.push_back(RegressionTask::inputs);
  return RegressionTask::inputs[4];
}

struct SeeingTask : RegressionTask {
  SeeingTask() { add_primitive(std::make_unique<Primitive>("Seen", 0, 0, 1, &eval_seen)); }
};

TEST(RegressionTaskFallbackTest, WithoutBatchRoutinesEachCaseSetsItsInputsFirst) {
  constexpr uint8_t kSeen = 10;
  TaskWorld<SeeingTask> world;
  std::vector<int32_t> draws;
  std::vector<std::array<float, 5>> expected;
  for (int c = 0; c < 20; ++c) {
    std::array<float, 5> inputs{};
    for (int k = 0; k < 5; ++k) {
      auto value = static_cast<int16_t>((c * 37 + k * 101) % 1000);
      draws.push_back(raw_for(value, 1000));
      inputs[static_cast<size_t>(k)] = value;
    }
    expected.push_back(inputs);
  }
  // (Seen - Fulno) + Seen is Fulno, through the interpreter; the same tree with Fulno
  // in place of the second Seen runs in one batch and scores the same.
  auto seeing = world.make({node(kAdd), node(kSub), node(kSeen), node(kFulno), node(kSeen)});
  auto batched = world.make({node(kAdd), node(kSub), node(kFulno), node(kFulno), node(kFulno)});
  seen.clear();
  ScriptedRandom random(draws);
  float score = world.task.fitness(*seeing);
  EXPECT_EQ(random.consumed(), 100);
  std::vector<std::array<float, 5>> twice;
  for (const auto& inputs : expected) {
    twice.push_back(inputs);
    twice.push_back(inputs);
  }
  EXPECT_EQ(seen, twice);
  ScriptedRandom replay(draws);
  EXPECT_EQ(world.task.fitness(*batched), score);
  EXPECT_EQ(seen.size(), 40u);
}

// A task scores an individual built on another task's table by that table: a primitive
// there without a batch routine sends it through the interpreter, even when every one of
// the scoring task's own primitives batches.
TEST(RegressionTaskFallbackTest, AnIndividualOnAnotherTableIsScoredByItsOwnPrimitives) {
  constexpr uint8_t kSeen = 10;
  TaskWorld<SeeingTask> seeing_world;
  RegressionTask plain;
  ASSERT_TRUE(plain.every_primitive_batches());
  auto seeing = seeing_world.make({node(kAdd), node(kSub), node(kSeen), node(kFulno), node(kSeen)});
  std::vector<int32_t> draws;
  for (int i = 0; i < 100; ++i) draws.push_back(raw_for(static_cast<int16_t>(i * 7 % 1000), 1000));
  float own = 0.0f;
  {
    ScriptedRandom random(draws);
    own = seeing_world.task.fitness(*seeing);
  }
  seen.clear();
  ScriptedRandom random(draws);
  EXPECT_EQ(plain.fitness(*seeing), own);
  EXPECT_EQ(random.consumed(), 100);
  EXPECT_EQ(seen.size(), 40u);  // both Seen nodes ran in every case
}

// The interpreter's inputs are the calling thread's: tasks scored on two threads at
// once each see the inputs their own scoring set.
TEST(RegressionTaskInputsTest, EachThreadHasItsOwn) {
  RegressionTask::inputs = {1, 2, 3, 4, 5};
  std::array<float, 5> there_at_start{1, 1, 1, 1, 1};
  std::jthread([&] {
    there_at_start = RegressionTask::inputs;
    RegressionTask::inputs = {9, 9, 9, 9, 9};
  }).join();
  EXPECT_EQ(there_at_start, (std::array<float, 5>{}));
  EXPECT_EQ(RegressionTask::inputs, (std::array<float, 5>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace vintrel
