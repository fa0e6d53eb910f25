/*
 * Tests how a Task takes over primitives, refuses unusable ones and derives from them the table a
 * run picks from. The usual path is to add primitives, call prepare or refresh_picker, build an
 * Individual over the task's picker and primitives, and compare what it prints, reads back or
 * scores. Adding a primitive does not bring the pick table up to date, so the refresh has to
 * follow the last add. Destruction is observed through a file-wide pointer that the traced
 * primitives' destructors write through.
 */
#include "engine/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/individual.h"
#include "engine/run_params.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

float zero(Individual&) { return 0.0f; }
void no_batch(const BatchArgs&) {}
const float* no_column(const BatchArgs&) { return nullptr; }

// Null means nothing is recorded. It must point to a living vector while traced primitives are
// being destroyed.
std::vector<int>* destroyed = nullptr;

// Records its index in `destroyed` when it goes.
class TracedPrimitive : public Primitive {
 public:
  // The name comes from a temporary string that is gone once the base is constructed, so Primitive
  // has to keep its own copy of the characters.
  TracedPrimitive(int index, int16_t arity_value, int16_t operands, int16_t weight_value)
      : Primitive(("Traced" + std::to_string(index)).c_str(), arity_value, operands, weight_value,
                  &zero),
        index_(index) {}
  // Most tests destroy traced primitives with no vector set, hence the null check.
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
  // The score is weight / (arity + 2) in whole numbers: 100 with arity 2 gives 100 / 4 = 25, 5
  // with arity 2 gives 1, and 1 with arity 1 gives 1 / 3 = 0. An entry scored 0 still keeps its
  // place in the table.
  const Row rows[] = {{300, 0, 150}, {100, 2, 25}, {100, 0, 50}, {5, 2, 1},
                      {3, 1, 1},     {1, 1, 0},    {7, 0, 3}};
  Task task;
  for (int i = 0; i < 7; ++i) {
    task.add_primitive(std::make_unique<TracedPrimitive>(i, rows[i].arity, 0, rows[i].weight));
  }
  for (int round = 0; round < 2; ++round) {  // a second refresh gives the same table
    PickTable* picker = task.refresh_picker();
    // The pointer returned is to the task's own table, not to a copy.
    ASSERT_EQ(picker, &task.picker());
    ASSERT_EQ(picker->count(), 7);
    for (int16_t i = 0; i < 7; ++i) {
      EXPECT_EQ(picker->id(i), i);
      EXPECT_EQ(picker->score(i), rows[i].score) << "entry " << i;
    }
    // pick() is handed no generator, so the scripted one takes effect by being in scope; each
    // round builds a new one with its single number.
    testing::ScriptedRandom random({32767});
    EXPECT_EQ(picker->pick(), 6);  // weights recomputed: the full spin reaches the last entry
    // The sum of the scores: 150 + 25 + 50 + 1 + 1 + 0 + 3 = 230. Had the second refresh added to
    // the old entries, it would be larger.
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
  // A copy from before prepare, to show afterwards that the slots were left alone.
  RunParams untouched = params;
  PickTable& picker = task.prepare(params);
  EXPECT_EQ(&picker, &task.picker());
  ASSERT_EQ(picker.count(), 2);
  // 40 / (2 + 2) = 10, present only if prepare rebuilt the table after the second add.
  EXPECT_EQ(picker.score(1), 10.0f);
  EXPECT_EQ(params.primitive_count, 2);
  EXPECT_EQ(params.slots, untouched.slots);  // capping lengths is the population's rule
}

TEST(TaskTest, EmptyTaskHasAnEmptyPicker) {
  Task task;
  EXPECT_EQ(task.refresh_picker()->count(), 0);
  EXPECT_EQ(task.primitive_count(), 0);
}

// Batch counterpart of zero: writes one result for each of the n cases into the caller's array.
void fill_zero(const BatchArgs& args) {
  for (int i = 0; i < args.n; ++i) args.out[i] = 0.0f;
}

TEST(TaskTest, EveryPrimitiveBatchesUntilOneWithoutABatchRoutineIsAdded) {
  Task task;
  EXPECT_TRUE(task.every_primitive_batches());  // nothing to run case by case yet
  task.add_primitive(std::make_unique<Primitive>("Leaf", 0, 0, 1, &zero, &fill_zero));
  task.add_primitive(std::make_unique<Primitive>("Pair", 2, 0, 1, &zero, &fill_zero));
  EXPECT_TRUE(task.every_primitive_batches());
  task.add_primitive(std::make_unique<Primitive>("Plain", 0, 0, 1, &zero));
  EXPECT_FALSE(task.every_primitive_batches());
  // Having a batch routine does not turn the answer back: one primitive without it settles the
  // matter for the whole task.
  task.add_primitive(std::make_unique<Primitive>("Late", 1, 0, 1, &zero, &fill_zero));
  EXPECT_FALSE(task.every_primitive_batches());
}

TEST(TaskTest, BaseFitnessScoresZero) {
  Task task;
  task.add_primitive(std::make_unique<TracedPrimitive>(0, 0, 0, 1));
  RunParams params;
  const Node leaf[] = {{0, 0}};
  Individual individual(params, task.prepare(params), task.primitives(), leaf);
  // A nonzero value first, so that the 0 read below must have been stored by the call to fitness.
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
  // The operand is printed as it stands in the node, not checked against the count: 255 appears in
  // full though the primitive has 5 operands, while 200 is dropped where there are none.
  const Case cases[] = {
      {{0, 0}, "Traced0"}, {{0, 200}, "Traced0"}, {{1, 3}, "Traced1_3"}, {{1, 255}, "Traced1_255"}};
  for (const Case& c : cases) {
    const Node leaf[] = {c.node};
    Individual individual(params, picker, task.primitives(), leaf);
    // print_text receives the individual rather than a node, so ip has to be at the node to print.
    individual.set_ip(0);
    EXPECT_EQ(task.primitives()[c.node.op]->print_text(individual), c.text);
  }
}

TEST(TaskTest, ThreadsWriteExpressionsWithOperandsWithoutMixingTheirTexts) {
  // Each thread writes its own task's expression, its operands its own, many times over:
  // a text buffer shared between them would hand one thread the other's tokens.
  auto write_many = [](uint8_t operand, std::string& fault) {
    Task task;
    task.add_primitive(std::make_unique<Primitive>("Leaf", 0, 256, 1, &zero));
    task.add_primitive(std::make_unique<Primitive>("Pair", 2, 0, 1, &zero));
    RunParams params;
    // Prefix order: the Pair operator comes first, then its two Leaf arguments. Operands 11 and
    // 222 leave room for the + 1 within uint8_t.
    const Node nodes[] = {{1, 0}, {0, operand}, {0, static_cast<uint8_t>(operand + 1)}};
    Individual individual(params, task.prepare(params), task.primitives(), nodes);
    const std::string expected =
        " (Pair Leaf_" + std::to_string(operand) + " Leaf_" + std::to_string(operand + 1) + ")";
    // Stops at the first wrong text, which keeps that text for the message.
    for (int i = 0; i < 20000 && fault.empty(); ++i) {
      std::ostringstream text;
      individual.write(0, text);
      if (text.str() != expected) fault = text.str() + " for " + expected;
    }
  };
  // Each thread writes only its own string and the strings are read after both joins, so no lock
  // is needed. std::ref is required because std::thread copies its arguments.
  std::string faults[2];
  std::thread first(write_many, uint8_t{11}, std::ref(faults[0]));
  std::thread second(write_many, uint8_t{222}, std::ref(faults[1]));
  first.join();
  second.join();
  EXPECT_EQ(faults[0], "");
  EXPECT_EQ(faults[1], "");
}

TEST(TaskTest, HoldsAtMostOneHundredPrimitives) {
  Task task;
  for (int i = 0; i < Task::kMaxPrimitives; ++i) {
    task.add_primitive(std::make_unique<TracedPrimitive>(i, 0, 0, 1));
  }
  // One more than the table holds; the refusal must leave the count where it was.
  EXPECT_THAT([&] { task.add_primitive(std::make_unique<TracedPrimitive>(100, 0, 0, 1)); },
              ThrowsMessage<std::length_error>(HasSubstr("at most 100 primitives")));
  EXPECT_EQ(task.primitive_count(), Task::kMaxPrimitives);
}

TEST(TaskTest, AddPrimitiveRefusesWhatNoRunCanWorkWithAndEveryNameReadsBack) {
  struct Case {
    const char* name;
    int16_t arity;
    int16_t operand_count;
    const char* refusal;  // a part of the message, or nullptr: accepted
  };
  // Names are written into expressions and read back, so one that would parse as a number, end
  // early, split at "_" into a name and an operand, or match an earlier name is refused. "x_1"
  // fails without operands but passes with 6, since its own operand suffix then comes last.
  const Case cases[] = {
      {"f", -2, 0, "arity -2 is negative"},
      {"f", -1, 0, "arity -1 is negative"},
      {"f", Task::kMaxArity + 1, 0, "arity 32767 exceeds the 32766 arguments"},
      {"", 0, 0, "an empty name"},
      {"3y", 0, 0, "\"3y\" reads back as a number"},
      {"-y", 1, 0, "\"-y\" reads back as a number"},
      {"a b", 0, 0, "\"a b\" holds a character that ends a name"},
      {"a\tb", 0, 0, "holds a character that ends a name"},
      {"f(", 1, 0, "holds a character that ends a name"},
      {"g)", 1, 0, "holds a character that ends a name"},
      {"h:1", 0, 0, "holds a character that ends a name"},
      {"x_1", 0, 0, "\"x_1\" reads back as \"x\" with operand 1"},
      {"x_1a", 0, 0, "reads back as \"x\" with operand 1"},
      {"_7", 0, 0, "reads back as \"\" with operand 7"},
      {"T", 0, 0, "\"T\" reads back as the earlier primitive \"t\" (names compare without case)"},
      {"x_1", 0, 6, nullptr},    // written x_1_5, read at the last "_"
      {"x_256", 0, 0, nullptr},  // no operand suffix: 256 is out of range
      {"x_", 1, 0, nullptr},
      {"a-b", 2, 0, nullptr},
      {"\xE9t\xE9", 0, 3, nullptr},
      {"wide", Task::kMaxArity, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Task task;
    // Entry 0 is both the earlier name that "T" collides with and the leaf used below to fill in
    // arguments.
    task.add_primitive(std::make_unique<Primitive>("t", 0, 0, 1, &zero));
    auto candidate = std::make_unique<Primitive>(c.name, c.arity, c.operand_count, 4, &zero);
    if (c.refusal != nullptr) {
      try {
        task.add_primitive(std::move(candidate));
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      // A refused primitive leaves the table as it was.
      EXPECT_EQ(task.primitive_count(), 1);
      continue;
    }
    task.add_primitive(std::move(candidate));
    ASSERT_EQ(task.primitive_count(), 2);
    task.refresh_picker();  // no division by zero, whatever the arity
    // "wide" would need 32766 arguments to make a complete expression, so it is only checked up to
    // the refresh.
    if (c.arity > 2) continue;
    // The candidate with its arguments, written and read back.
    RunParams params;
    params.primitive_count = 2;
    // The candidate is op 1 with operand 5, followed by as many "t" leaves as its arity: "a-b"
    // gives three nodes.
    std::vector<Node> nodes{{1, 5}};
    nodes.resize(static_cast<size_t>(c.arity) + 1, Node{0, 0});
    Individual original(params, task.picker(), task.primitives(), nodes);
    std::ostringstream text;
    original.write(0, text);
    // The copy starts as a lone "t", so finding the candidate in it proves that it was read from
    // the text.
    const Node leaf[] = {{0, 0}};
    Individual copy(params, task.picker(), task.primitives(), leaf);
    std::istringstream in(text.str());
    ASSERT_EQ(copy.read(in, 1), kReadOk) << text.str();
    EXPECT_EQ(copy.ip(), c.arity + 1);
    // An operand is written only when the primitive has operands, so the 5 survives for "x_1" but
    // comes back as 0 for "x_".
    EXPECT_EQ(copy.nodes()[0], (Node{1, static_cast<uint8_t>(c.operand_count != 0 ? 5 : 0)}));
  }
  Task task;
  EXPECT_THROW(task.add_primitive(nullptr), std::invalid_argument);
  EXPECT_EQ(task.primitive_count(), 0);
  // A column routine stands in for a terminal's batch routine, never for an operator's.
  struct ColumnCase {
    int16_t arity;
    bool batches;
    bool accepted;
  };
  for (ColumnCase c :
       {ColumnCase{0, true, true}, ColumnCase{0, false, false}, ColumnCase{1, true, false}}) {
    // The count and the arity keep the names distinct (col0a0, col1a0, col1a1), so no case is
    // refused for a repeated name.
    auto candidate = std::make_unique<Primitive>(
        ("col" + std::to_string(task.primitive_count()) + "a" + std::to_string(c.arity)).c_str(),
        c.arity, 0, 1, &zero, c.batches ? &no_batch : nullptr);
    // Set before the add, because add_primitive is where the combination is checked.
    candidate->column_fn = &no_column;
    int16_t before = task.primitive_count();
    if (c.accepted) {
      task.add_primitive(std::move(candidate));
      EXPECT_EQ(task.primitive_count(), before + 1);
    } else {
      EXPECT_THAT([&] { task.add_primitive(std::move(candidate)); },
                  ThrowsMessage<std::invalid_argument>(HasSubstr("a column routine on")))
          << c.arity << " " << c.batches;
      EXPECT_EQ(task.primitive_count(), before);
    }
  }
}

TEST(TaskTest, DestroysPrimitivesInTableOrder) {
  std::vector<int> order;
  destroyed = &order;
  {
    Task task;
    for (int i = 0; i < 4; ++i) task.add_primitive(std::make_unique<TracedPrimitive>(i, 0, 0, 1));
  }
  // Cleared after the inner scope has destroyed the task and before the vector goes, or later
  // traced primitives would write to a dead vector.
  destroyed = nullptr;
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(PrimitiveTest, NameIsCutToTwentyNineCharacters) {
  Primitive primitive("abcdefghijklmnopqrstuvwxyz0123456789", 0, 0, 1, &zero);
  // The 26 letters plus "012" make 29 characters.
  EXPECT_EQ(std::string(primitive.name), "abcdefghijklmnopqrstuvwxyz012");
  // The ends of the signed range map to the ends of the operand range: -128 to 0 and 127 to 255.
  EXPECT_EQ(primitive.operand_for_number(-128), 0);
  EXPECT_EQ(primitive.operand_for_number(127), 255);
}

}  // namespace
}  // namespace vintrel
