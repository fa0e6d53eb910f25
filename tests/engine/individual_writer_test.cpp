/*
 * Checks the text an Individual writes for its expression in each layout, and that writing leaves
 * its nodes, fitness and birth alone. Most cases build expressions in the regression world and
 * compare the result of written() with exact strings, line breaks included. One test builds its
 * own task to show the operand suffix.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/individual.h"
#include "tests/support/expressions.h"

namespace vintrel {
namespace {

using namespace vintrel::testing;

class IndividualWriterTest : public ::testing::Test {
 protected:
  RegressionWorld world;
};

TEST_F(IndividualWriterTest, WritesTheThreeLayouts) {
  // Add(MUL(Zupo, 3), Kelv), and Add(Zupo, MUL(Kelv, 3)) whose functions close together.
  auto example = world.make({node(kAdd), node(kMul), node(kZupo), number(3), node(kKelv)});
  auto closing = world.make({node(kAdd), node(kZupo), node(kMul), node(kKelv), number(3)});
  auto leaf = world.make({node(kMiraxe)});
  struct Case {
    Individual* individual;
    int16_t layout;
    std::string text;
  };
  // Layout 0 writes one line with a leading space, 1 indents with parentheses and 2 indents
  // without them. The cases 7 and -1 expect the same text as 1.
  const Case cases[] = {
      {example.get(), 0, " (Add (MUL Zupo 3) Kelv)"},
      {example.get(), 1, "\r\n(Add\r\n : (MUL\r\n :  : Zupo\r\n :  : 3)\r\n : Kelv)"},
      {example.get(), 2, "\r\nAdd\r\n : MUL\r\n :  : Zupo\r\n :  : 3\r\n : Kelv"},
      {example.get(), 7, "\r\n(Add\r\n : (MUL\r\n :  : Zupo\r\n :  : 3)\r\n : Kelv)"},
      {example.get(), -1, "\r\n(Add\r\n : (MUL\r\n :  : Zupo\r\n :  : 3)\r\n : Kelv)"},
      {closing.get(), 0, " (Add Zupo (MUL Kelv 3))"},
      {closing.get(), 1, "\r\n(Add\r\n : Zupo\r\n : (MUL\r\n :  : Kelv\r\n :  : 3))"},
      {leaf.get(), 0, " Miraxe"},
      {leaf.get(), 1, "\r\nMiraxe"},
      {leaf.get(), 2, "\r\nMiraxe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(*c.individual, c.layout), c.text) << "layout " << c.layout;
    EXPECT_EQ(c.individual->indent(), 0);
    int16_t last = static_cast<int16_t>(c.individual->subtree_length(0) - 1);
    // subtree_length() has just moved the cursor one past the end, so the text is written again to
    // see where writing itself leaves it: on the last node.
    written(*c.individual, c.layout);
    EXPECT_EQ(c.individual->ip(), last);
  }
}

TEST_F(IndividualWriterTest, PrintTextsAreWrittenOneByOne) {
  // Two numbers share the print buffer: each must be written before the next is asked.
  auto numbers = world.make({node(kSub), node(kNumber, 200), number(127)});
  EXPECT_EQ(written(*numbers, 0), " (SUB -73 127)");
  EXPECT_EQ(written(*numbers, 2), "\r\nSUB\r\n : -73\r\n : 127");
}

float leaf_value(Individual&) { return 0; }

TEST(IndividualWriterSuffixTest, PrimitivesWithOperandsShowTheirSuffix) {
  Task task;
  task.add_primitive(std::make_unique<Primitive>("x", 0, 20, 1, &leaf_value));
  RunParams params;
  // Op 0 with operand 12 is written as the name, an underscore and the operand: x_12.
  const Node leaf[] = {{0, 12}};
  Individual individual(params, task.prepare(params), task.primitives(), leaf);
  EXPECT_EQ(written(individual, 0), " x_12");
  EXPECT_EQ(written(individual, 1), "\r\nx_12");
}

TEST_F(IndividualWriterTest, WritingChangesNeitherNodesNorScore) {
  auto example = world.make({node(kAdd), node(kMul), node(kZupo), number(3), node(kKelv)});
  example->set_fitness(-2.0f);
  example->set_birth(4);
  std::vector<Node> before = expression_of(*example);
  std::string first = written(*example, 1);
  // A second pass gives the same text only if the first left no indentation or cursor position
  // behind.
  EXPECT_EQ(written(*example, 1), first);
  EXPECT_EQ(expression_of(*example), before);
  EXPECT_EQ(example->fitness(), -2.0f);
  EXPECT_EQ(example->birth(), 4);
}

}  // namespace
}  // namespace vintrel
