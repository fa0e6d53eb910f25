#include "engine/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/individual.h"
#include "engine/run_params.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

float zero(Individual&) { return 0.0f; }

std::vector<int>* destroyed = nullptr;

// Records its index in `destroyed` when it goes.
class TracedPrimitive : public Primitive {
 public:
  TracedPrimitive(int index, int16_t arity_value, int16_t operands, int16_t weight_value)
      : Primitive("Traced", arity_value, operands, weight_value, &zero), index_(index) {}
  ~TracedPrimitive() override {
    if (destroyed != nullptr) destroyed->push_back(index_);
  }

 private:
  int index_;
};

TEST(TaskTest, RefreshPickerScoresWeightOverArityPlusTwo) {
  struct Row {
    int16_t weight;
    int16_t arity;
    float score;
  };
  const Row rows[] = {{300, 0, 150}, {100, 2, 25}, {100, 0, 50}, {5, 2, 1},
                      {3, 1, 1},     {1, 1, 0},    {7, 0, 3}};
  Task task;
  for (const Row& row : rows) {
    task.add_primitive(std::make_unique<TracedPrimitive>(0, row.arity, 0, row.weight));
  }
  for (int round = 0; round < 2; ++round) {  // a second refresh gives the same table
    PickTable* picker = task.refresh_picker();
    ASSERT_EQ(picker, &task.picker());
    ASSERT_EQ(picker->count(), 7);
    for (int16_t i = 0; i < 7; ++i) {
      EXPECT_EQ(picker->id(i), i);
      EXPECT_EQ(picker->score(i), rows[i].score) << "entry " << i;
    }
    testing::ScriptedRandom random({32767});
    EXPECT_EQ(picker->pick(), 6);  // weights recomputed: the full spin reaches the last entry
    EXPECT_EQ(picker->weight_total(), 230);
  }
}

TEST(TaskTest, PrepareRefreshesThePickerAndCopiesTheCountOnly) {
  Task task;
  task.add_primitive(std::make_unique<TracedPrimitive>(0, 0, 0, 10));
  task.refresh_picker();
  task.add_primitive(std::make_unique<TracedPrimitive>(1, 2, 0, 40));  // picker now stale
  RunParams params;
  params.set_max_expr_len(2000);
  RunParams untouched = params;
  PickTable& picker = task.prepare(params);
  EXPECT_EQ(&picker, &task.picker());
  ASSERT_EQ(picker.count(), 2);
  EXPECT_EQ(picker.score(1), 10.0f);
  EXPECT_EQ(params.primitive_count, 2);
  EXPECT_EQ(params.slots, untouched.slots);  // capping lengths is the population's rule
}

TEST(TaskTest, EmptyTaskHasAnEmptyPicker) {
  Task task;
  EXPECT_EQ(task.refresh_picker()->count(), 0);
  EXPECT_EQ(task.primitive_count(), 0);
}

TEST(TaskTest, BaseFitnessScoresZero) {
  Task task;
  task.add_primitive(std::make_unique<TracedPrimitive>(0, 0, 0, 1));
  RunParams params;
  const Node leaf[] = {{0, 0}};
  Individual individual(params, task.prepare(params), task.primitives(), leaf);
  individual.set_fitness(-12.5f);
  EXPECT_EQ(task.fitness(individual), 0.0f);
  EXPECT_EQ(individual.fitness(), 0.0f);
}

TEST(TaskTest, PrintTextShowsTheOperandOnlyWhenThereAreOperands) {
  Task task;
  task.add_primitive(std::make_unique<TracedPrimitive>(0, 0, 0, 1));
  task.add_primitive(std::make_unique<TracedPrimitive>(1, 0, 5, 1));
  RunParams params;
  PickTable& picker = task.prepare(params);
  struct Case {
    Node node;
    std::string text;
  };
  const Case cases[] = {
      {{0, 0}, "Traced"}, {{0, 200}, "Traced"}, {{1, 3}, "Traced_3"}, {{1, 255}, "Traced_255"}};
  for (const Case& c : cases) {
    const Node leaf[] = {c.node};
    Individual individual(params, picker, task.primitives(), leaf);
    individual.set_ip(0);
    EXPECT_EQ(task.primitives()[c.node.op]->print_text(individual), c.text);
  }
}

TEST(TaskTest, HoldsAtMostOneHundredPrimitives) {
  Task task;
  for (int i = 0; i < Task::kMaxPrimitives; ++i) {
    task.add_primitive(std::make_unique<TracedPrimitive>(i, 0, 0, 1));
  }
  EXPECT_THAT([&] { task.add_primitive(std::make_unique<TracedPrimitive>(100, 0, 0, 1)); },
              ThrowsMessage<std::length_error>(HasSubstr("at most 100 primitives")));
  EXPECT_EQ(task.primitive_count(), Task::kMaxPrimitives);
}

TEST(TaskTest, DestroysPrimitivesInTableOrder) {
  std::vector<int> order;
  destroyed = &order;
  {
    Task task;
    for (int i = 0; i < 4; ++i) task.add_primitive(std::make_unique<TracedPrimitive>(i, 0, 0, 1));
  }
  destroyed = nullptr;
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(PrimitiveTest, NameIsCutToTwentyNineCharacters) {
  Primitive primitive("abcdefghijklmnopqrstuvwxyz0123456789", 0, 0, 1, &zero);
  EXPECT_EQ(std::string(primitive.name), "abcdefghijklmnopqrstuvwxyz012");
  EXPECT_EQ(primitive.operand_for_number(-128), 0);
  EXPECT_EQ(primitive.operand_for_number(127), 255);
}

}  // namespace
}  // namespace vintrel
