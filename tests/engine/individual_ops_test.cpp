// Random growth, crossover and mutation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/individual.h"
#include "engine/pick_table.h"
#include "engine/rnd.h"
#include "engine/run_params.h"
#include "tests/support/expressions.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

using testing::expression_of;
using testing::kAdd;
using testing::kDiv;
using testing::kDobbe;
using testing::kFulno;
using testing::kKelv;
using testing::kMiraxe;
using testing::kMul;
using testing::kNumber;
using testing::kSub;
using testing::kZupo;
using testing::raw_for;
using testing::RegressionWorld;
using testing::ScriptedRandom;

// Checks how an Individual is grown, crossed over and mutated as an array of nodes in prefix
// order. The exact tests feed a script of raw random values, built with raw_pick and raw_for,
// through a ScriptedRandom and compare both the resulting nodes and the number of draws consumed,
// so a draw too many or too few fails even when the expression is right. The other tests mostly
// seed the generator and check rules over many random results: complete expressions, lengths
// within capacity, arities kept. Parameters are set in the world before the individual that
// depends on them is made, since max_expr_len fixes its capacity.
Node op(uint8_t primitive, uint8_t operand = 0) { return Node{primitive, operand}; }

// The raw value in the middle of the range that makes the regression task's picker
// return `primitive`.
int32_t raw_pick(uint8_t primitive) {
  // Built once, on the first call, by sending each raw value from 0 to 32767 through the picker
  // and noting the first and last value that gave each primitive.
  static const std::array<int32_t, 10> middles = [] {
    RegressionWorld world;
    // One value per pick in ascending order, so the loop counter below is also the raw value that
    // the pick consumed.
    std::vector<int32_t> every(32768);
    std::iota(every.begin(), every.end(), 0);
    ScriptedRandom random(every);
    std::array<int32_t, 10> low;
    std::array<int32_t, 10> high{};
    // -1 marks a primitive not met yet; 0 cannot, because it is a raw value that some primitive
    // owns.
    low.fill(-1);
    for (int32_t r = 0; r < 32768; ++r) {
      int16_t id = world.picker->pick();
      if (low[id] < 0) low[id] = r;
      high[id] = r;
    }
    std::array<int32_t, 10> middle{};
    // The midpoint relies on a primitive's raw values forming one unbroken run: a run from 100 to
    // 199 gives 149, far from either neighbour, so small rounding at the edges of a range does not
    // upset the scripts.
    for (size_t i = 0; i < middle.size(); ++i) middle[i] = (low[i] + high[i]) / 2;
    return middle;
  }();
  return middles[primitive];
}

// Levels of the subexpression at node `i`, a terminal counting as one; `i` moves past
// the subexpression.
int depth_at(const Individual& individual, int& i) {
  int arity = individual.primitive(individual.nodes()[i].op).arity;
  // Stepping past the node before the recursion leaves `i` at its first argument; without it the
  // recursion would meet the same node again.
  ++i;
  int deepest = 0;
  // Arguments follow their function in prefix order and each call leaves `i` behind the one it
  // measured, where the next begins. For Add(Zupo, Mul(Kelv, Dobbe)) the arguments give 1 and 2,
  // so the result is 3.
  for (int a = 0; a < arity; ++a) deepest = std::max(deepest, depth_at(individual, i));
  return deepest + 1;
}

int depth_of(const Individual& individual) {
  int i = 0;
  return depth_at(individual, i);
}

// In prefix order the arities alone fix the shape of the tree, so equal lists mean that two
// expressions have the same structure whatever their primitives.
std::vector<int16_t> arities_of(const Individual& individual) {
  std::vector<int16_t> arities;
  for (Node n : expression_of(individual)) arities.push_back(individual.primitive(n.op).arity);
  return arities;
}

// Goes to the end of the capacity rather than of the expression, so that comparisons also catch
// writes to the nodes behind it.
std::vector<Node> whole_buffer(const Individual& individual) {
  return std::vector<Node>(individual.nodes(), individual.nodes() + individual.capacity());
}

// The arity and weight of one primitive of a PlainTask.
struct PrimitiveKind {
  int16_t arity;
  // A weight of 0 stands for a primitive that the growth and mutation tests expect not to be
  // drawn.
  int16_t weight;
};

float eval_sum(Individual& individual) {
  // Starts from the node's own operand and adds its arguments, which in a PlainTask are sums too,
  // so the result is the total of the operands in the subexpression.
  float sum = individual.node().operand;
  int16_t arity = individual.primitive(individual.node().op).arity;
  for (int16_t a = 0; a < arity; ++a) sum += individual.eval_next();
  return sum;
}

// Primitives P0, P1, ... with the given arities and weights, four operands each.
class PlainTask : public Task {
 public:
  // The position in `kinds` becomes the primitive's number, which lets the tests write Node{2, 0}
  // for the third entry.
  explicit PlainTask(const std::vector<PrimitiveKind>& kinds) {
    for (size_t i = 0; i < kinds.size(); ++i) {
      std::string name = "P" + std::to_string(i);
      add_primitive(
          std::make_unique<Primitive>(name.c_str(), kinds[i].arity, 4, kinds[i].weight, &eval_sum));
    }
  }
};

struct PlainWorld : testing::TaskWorld<PlainTask> {
  explicit PlainWorld(const std::vector<PrimitiveKind>& kinds) : TaskWorld(kinds) {}
};

// Depth counts levels here, a lone terminal being 1. The depth columns are bounds that no
// expression may cross, while `longest` must be reached exactly.
TEST(GrowthTest, NewExpressionsStayWithinLengthAndDepth) {
  struct Case {
    const char* what;
    int16_t max_expr_len;
    int16_t init_depth;
    int min_depth;
    int max_depth;
    int longest;  // the longest expression that must turn up; 0: no demand
  };
  // The budget at the root is max_expr_len - 1. The functions of the regression task take two
  // arguments, so lengths are odd: a max_expr_len of 6 allows at most 5 nodes, while 3, 7 and 21
  // can be filled completely.
  const Case cases[] = {
      {"defaults: the root always takes the function rule", 70, 8, 2, 8, 0},
      {"depth limit 1: a function over two terminals", 70, 1, 2, 2, 0},
      {"init_depth 0: one node", 70, 0, 1, 1, 1},
      {"max_expr_len 1: a budget of 0 at the root", 1, 8, 1, 1, 1},
      {"budget 2 at the root may take a terminal", 3, 8, 1, 8, 3},
      {"budget 5 at the root may take a terminal", 6, 8, 1, 8, 5},
      {"budget 6 at the root takes a function", 7, 8, 2, 8, 7},
      {"deep enough that the length bound stops growth", 21, 30, 2, 30, 21},
  };
  for (const Case& c : cases) {
    RegressionWorld world;
    world.params.slots[RunParams::kMaxExprLen] = c.max_expr_len;
    world.params.slots[RunParams::kInitDepth] = c.init_depth;
    // Above any depth possible here, as no case allows more than 70 nodes, so the first expression
    // replaces it.
    int shallowest = 1000;
    int deepest = 0;
    int longest = 0;
    // 60 fixed seeds with 20 expressions each give 1200 per case: repeatable, and enough for the
    // demanded longest expression to turn up.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      seed_random(seed);
      for (int n = 0; n < 20; ++n) {
        auto individual = world.grow();
        // Measures the expression from its nodes and arities, independently of the length that the
        // individual stores; the two must agree.
        int16_t length =
            Individual::checked_length(individual->nodes(), individual->capacity(),
                                       world.task.primitives(), world.task.primitive_count());
        ASSERT_GE(length, 1) << c.what;
        ASSERT_LE(length, c.max_expr_len) << c.what;
        ASSERT_EQ(individual->length(), length) << c.what;
        int depth = depth_of(*individual);
        shallowest = std::min(shallowest, depth);
        deepest = std::max(deepest, depth);
        longest = std::max<int>(longest, length);
        // A newly grown individual starts with a fitness and a birth of zero.
        EXPECT_EQ(individual->fitness(), 0.0f);
        EXPECT_EQ(individual->birth(), 0);
      }
    }
    EXPECT_GE(shallowest, c.min_depth) << c.what;
    EXPECT_LE(deepest, c.max_depth) << c.what;
    if (c.longest != 0) {
      EXPECT_EQ(longest, c.longest) << c.what;
    }
  }
}

TEST(GrowthTest, ConstructorDrawsFullThenDepthLimitThenEachNodeInPrefixOrder) {
  struct Case {
    const char* what;
    int16_t init_depth;
    std::vector<int32_t> script;
    std::vector<Node> expected;
  };
  // In the first script the root's left argument picks kAdd, but its coin 16384 comes up 1, so
  // kAdd is dropped and kNumber picked with operand 9. The right argument picks kMul, whose coin 0
  // keeps it. Its own arguments have no depth left: kKelv is taken at once, while kAdd is refused
  // and kDobbe drawn instead. A node that is kept also draws an operand, hence the 0 behind
  // primitives whose operand is 0.
  const Case cases[] = {
      {"mixed growth, depth limit 2",
       3,
       {
           0, 16384,                                                   // full 0, d = 2
           raw_pick(kAdd), 0,                                          // root: no coin
           raw_pick(kAdd), 16384, raw_pick(kNumber), raw_for(9, 256),  // coin 1: terminal
           raw_pick(kMul), 0, 0,                                       // coin 0: function
           raw_pick(kKelv), 0, raw_pick(kAdd), raw_pick(kDobbe), 0,    // depth 0: no coin
       },
       {op(kAdd), op(kNumber, 9), op(kMul), op(kKelv), op(kDobbe)}},
      {"full growth, depth limit 2: no coin anywhere",
       3,
       {
           32767, 16384,                                                // full 1, d = 2
           raw_pick(kAdd), 0,                                           //
           raw_pick(kZupo), raw_pick(kMul), 0,                          // a terminal is redrawn
           raw_pick(kKelv), 0, raw_pick(kDobbe), 0,                     //
           raw_pick(kSub), 0, raw_pick(kMiraxe), 0, raw_pick(kZupo), 0  //
       },
       {op(kAdd), op(kMul), op(kKelv), op(kDobbe), op(kSub), op(kMiraxe), op(kZupo)}},
      {"init_depth 0: primitive 0, operand 0, nothing drawn", 0, {}, {op(0, 0)}},
      {"init_depth -4: the same", -4, {}, {op(0, 0)}},
  };
  for (const Case& c : cases) {
    RegressionWorld world;
    world.params.slots[RunParams::kInitDepth] = c.init_depth;
    ScriptedRandom random(c.script);
    auto individual = world.grow();
    EXPECT_EQ(expression_of(*individual), c.expected) << c.what;
    // Draws past the end of a script are counted as well, so the empty scripts prove that an
    // init_depth of 0 or less draws nothing.
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(c.script.size())) << c.what;
  }
}

TEST(GrowthTest, BudgetDecidesWhetherTheFunctionRuleTakesATerminal) {
  struct Case {
    const char* what;
    int16_t capacity;
    int16_t depth;
    std::vector<int32_t> script;
    std::vector<Node> expected;
  };
  const int32_t add = raw_pick(kAdd);
  const int32_t zupo = raw_pick(kZupo);
  // The budget at the root is the capacity minus the node itself. A function needs room for its
  // arguments, so kAdd is refused at budget 1 and accepted at 2, which leaves 0 for its two
  // terminals. The terminal kZupo is accepted up to budget 5 and redrawn at 6.
  const Case cases[] = {
      {"budget 0: only a terminal", 1, 5, {add, raw_pick(kMul), zupo, 0}, {op(kZupo)}},
      {"depth 0: only a terminal", 70, 0, {add, zupo, 0}, {op(kZupo)}},
      {"budget 1 takes a terminal", 2, 5, {zupo, 0}, {op(kZupo)}},
      {"budget 2 takes a terminal", 3, 5, {zupo, 0}, {op(kZupo)}},
      {"budget 3 takes a terminal", 4, 5, {zupo, 0}, {op(kZupo)}},
      {"budget 4 takes a terminal", 5, 5, {zupo, 0}, {op(kZupo)}},
      {"budget 5 takes a terminal", 6, 5, {zupo, 0}, {op(kZupo)}},
      {"budget 1 refuses two arguments",
       2,
       5,
       {add, raw_pick(kNumber), raw_for(9, 256)},
       {op(kNumber, 9)}},
      {"budget 2 takes two arguments, then budget 0",
       3,
       5,
       {add, 0, add, raw_pick(kKelv), 0, raw_pick(kDobbe), 0},
       {op(kAdd), op(kKelv), op(kDobbe)}},
      {"budget 6 refuses a terminal",
       7,
       1,
       {zupo, add, 0, raw_pick(kKelv), 0, raw_pick(kDobbe), 0},
       {op(kAdd), op(kKelv), op(kDobbe)}},
  };
  for (const Case& c : cases) {
    RegressionWorld world;
    world.params.slots[RunParams::kMaxExprLen] = c.capacity;
    // The starting node differs from the root of each expected expression, so a grow that wrote
    // nothing would be noticed.
    auto individual = world.make({op(kFulno)});
    ScriptedRandom random(c.script);
    // grow writes from the instruction pointer onwards and leaves it behind the last node written,
    // which is what the first check below reads.
    individual->set_ip(0);
    individual->grow(1, c.depth, 1);
    EXPECT_EQ(individual->ip(), static_cast<int16_t>(c.expected.size())) << c.what;
    EXPECT_EQ(expression_of(*individual), c.expected) << c.what;
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(c.script.size())) << c.what;
  }
}

TEST(GrowthTest, ConstructorRefusesPrimitivesThatCannotGrowAnExpression) {
  struct Case {
    const char* what;
    std::vector<PrimitiveKind> primitives;
    int16_t max_expr_len;
    int16_t init_depth;
    const char* refusal;  // part of the message, or null when growth succeeds
  };
  const char* no_terminal = "can draw no terminal";
  const char* no_function = "can draw no function of 1 to 6 arguments";
  const char* below_one = "max_expr_len is below 1";
  // The refusals cover sets whose redraws could not end. With max_expr_len 7 the root has budget 6
  // and takes no terminal, so a set of terminals alone has nothing to offer; with 6 the budget is
  // 5 and a terminal will do. A weight of 0 counts as absent, and so does a function of 7
  // arguments.
  const Case cases[] = {
      {"no terminal", {{2, 100}}, 70, 8, no_terminal},
      {"the only terminal weighs nothing", {{2, 100}, {0, 0}}, 70, 8, no_terminal},
      {"only terminals, room for budget 6", {{0, 100}}, 7, 8, no_function},
      {"only terminals, budget at most 5", {{0, 100}}, 6, 8, nullptr},
      {"the only function takes 7 arguments", {{0, 100}, {7, 100}}, 70, 8, no_function},
      {"the only function weighs nothing", {{0, 100}, {1, 0}}, 70, 8, no_function},
      {"a unary function", {{0, 100}, {1, 100}}, 70, 8, nullptr},
      {"init_depth 0 with a function at 0",
       {{2, 100}, {0, 100}},
       70,
       0,
       "init_depth <= 0 needs primitive 0 to be a terminal"},
      {"init_depth 0 with a terminal at 0", {{0, 100}, {2, 100}}, 70, 0, nullptr},
      {"max_expr_len 0", {{0, 100}, {2, 100}}, 0, 8, below_one},
      {"max_expr_len -3", {{0, 100}, {2, 100}}, -3, 8, below_one},
  };
  seed_random(5);
  for (const Case& c : cases) {
    PlainWorld world(c.primitives);
    world.params.slots[RunParams::kMaxExprLen] = c.max_expr_len;
    world.params.slots[RunParams::kInitDepth] = c.init_depth;
    if (c.refusal != nullptr) {
      // The growth sits in a lambda because ThrowsMessage has to make the call itself in order to
      // catch the exception.
      EXPECT_THAT([&] { world.grow(); }, ThrowsMessage<std::invalid_argument>(HasSubstr(c.refusal)))
          << c.what;
    } else {
      auto individual = world.grow();
      // checked_length gives at least 1 for a complete expression, so the accepted sets are shown
      // to grow one and not merely to avoid throwing.
      EXPECT_GE(Individual::checked_length(individual->nodes(), individual->capacity(),
                                           world.task.primitives(), world.task.primitive_count()),
                1)
          << c.what;
    }
  }
}

TEST(PickPointTest, FunctionPointIsZeroUnderThreeNodesElseAFunctionNode) {
  PlainWorld world({{0, 100}, {1, 100}, {2, 100}});  // P0 terminal, P1 unary, P2 binary
  const Node t{0, 0};
  const Node unary{1, 0};
  const Node binary{2, 0};
  // Both lengths below three give 0 without a draw, even for the lone terminal, where node 0 is
  // not a function.
  for (const std::vector<Node>& short_one : {std::vector<Node>{t}, std::vector<Node>{unary, t}}) {
    auto individual = world.make(short_one);
    ScriptedRandom random;
    EXPECT_EQ(individual->pick_function_point(), 0);
    EXPECT_EQ(random.consumed(), 0);
  }

  // Nodes 0 and 2 are functions, 1 and 3 terminals.
  auto individual = world.make({binary, t, unary, t});
  {
    // Draws landing on terminals are drawn again.
    ScriptedRandom random({raw_for(1, 4), raw_for(3, 4), raw_for(2, 4)});
    // The draws 1 and 3 hit terminals and are discarded, the third draw 2 hits the unary function,
    // which makes three consumed.
    EXPECT_EQ(individual->pick_function_point(), 2);
    EXPECT_EQ(random.consumed(), 3);
  }
  // The scripted source ended with its block, so these 400 picks use the seeded generator.
  // Terminals must not turn up, and both functions must.
  seed_random(11);
  std::array<int, 4> seen{};
  for (int n = 0; n < 400; ++n) ++seen[static_cast<size_t>(individual->pick_function_point())];
  EXPECT_EQ(seen[1] + seen[3], 0);
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[2], 0);
}

TEST(CrossoverTest, SplicesTheMatesSubexpressionOrFallsBackToTheOtherChild) {
  struct Case {
    const char* what;
    int16_t capacity;
    std::vector<Node> first;
    std::vector<Node> mate;  // empty: the first parent is its own mate
    // The draws come in the order percentage, cut in the first parent, cut in the mate; a cut
    // restricted to function nodes draws again after landing on a terminal.
    std::vector<int32_t> script;
    std::vector<Node> child;
  };
  const std::vector<Node> five{op(kAdd), op(kAdd), op(kZupo), op(kKelv), op(kMiraxe)};
  const std::vector<Node> seven{op(kSub),  op(kFulno), op(kMul),      op(kDiv),
                                op(kZupo), op(kKelv),  op(kNumber, 3)};
  const std::vector<Node> three_a{op(kAdd), op(kZupo), op(kKelv)};
  const std::vector<Node> three_b{op(kMul), op(kDobbe), op(kFulno)};
  const std::vector<Node> self{op(kAdd), op(kMul), op(kZupo), op(kKelv), op(kMiraxe)};
  // The first child has the first parent's length, minus the part cut out, plus the mate's part.
  // In the opening case, node 4 of `five` is one terminal and node 2 of `seven` starts five nodes,
  // so the length is 5 - 1 + 5 = 9 and just fits. At capacity 8 it does not, and the mate with its
  // five nodes replaced by that terminal is taken: 7 - 5 + 1 = 3. The percentage cases sit on
  // either side of the limit: 80 still cuts at any node, 81 at function nodes.
  const Case cases[] = {
      {"first child exactly capacity long is kept",
       9,
       five,
       seven,
       {0, raw_for(4, 5), raw_for(2, 7)},
       {op(kAdd), op(kAdd), op(kZupo), op(kKelv), op(kMul), op(kDiv), op(kZupo), op(kKelv),
        op(kNumber, 3)}},
      {"one node over capacity gives the other child",
       8,
       five,
       seven,
       {0, raw_for(4, 5), raw_for(2, 7)},
       {op(kSub), op(kFulno), op(kMiraxe)}},
      {"two one-terminal parents give the mate's terminal",
       70,
       {op(kZupo)},
       {op(kKelv)},
       {0, 0, 0},
       {op(kKelv)}},
      {"a draw of xover_any_node_pct cuts at any node",
       70,
       three_a,
       three_b,
       {raw_for(80, 101), raw_for(1, 3), raw_for(2, 3)},
       {op(kAdd), op(kFulno), op(kKelv)}},
      {"a draw above it cuts at function nodes",
       70,
       three_a,
       three_b,
       {raw_for(81, 101), raw_for(1, 3), raw_for(0, 3), raw_for(2, 3), raw_for(0, 3)},
       three_b},
      {"with itself, a subexpression replaced by a shorter one",
       70,
       self,
       {},
       {0, raw_for(1, 5), raw_for(4, 5)},
       {op(kAdd), op(kMiraxe), op(kMiraxe)}},
      {"with itself, a subexpression replaced by a longer one",
       70,
       self,
       {},
       {0, raw_for(4, 5), raw_for(1, 5)},
       {op(kAdd), op(kMul), op(kZupo), op(kKelv), op(kMul), op(kZupo), op(kKelv)}},
  };
  for (const Case& c : cases) {
    RegressionWorld world;
    world.params.slots[RunParams::kMaxExprLen] = c.capacity;
    auto first = world.make(c.first);
    auto other = c.mate.empty() ? nullptr : world.make(c.mate);
    // Without a mate in the table, both names refer to one object, so the splice reads both its
    // parts from the same buffer.
    Individual& mate = other ? *other : *first;
    first->set_fitness(3.5f);
    first->set_birth(42);
    // Different scores and births show which parent the child took them from. When the mate is the
    // first parent itself, its own values are written again, or the expected 3.5 and 42 would be
    // lost.
    mate.set_fitness(first.get() == &mate ? 3.5f : -8.0f);
    mate.set_birth(first.get() == &mate ? 42 : 7);
    // Taken before the crossover, to show that neither parent's buffer changes, behind the
    // expression included.
    const std::vector<Node> first_before = whole_buffer(*first);
    const std::vector<Node> mate_before = whole_buffer(mate);

    ScriptedRandom random(c.script);
    auto child = first->crossover(mate);
    EXPECT_EQ(child->ip(), 0) << c.what;
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(c.script.size())) << c.what;
    EXPECT_EQ(expression_of(*child), c.child) << c.what;
    EXPECT_EQ(child->length(), static_cast<int16_t>(c.child.size())) << c.what;
    EXPECT_EQ(child->capacity(), c.capacity) << c.what;
    // The child carries the first parent's score until it is scored itself.
    EXPECT_EQ(child->fitness(), 3.5f) << c.what;
    EXPECT_EQ(child->birth(), 42) << c.what;
    EXPECT_EQ(whole_buffer(*first), first_before) << c.what;
    EXPECT_EQ(whole_buffer(mate), mate_before) << c.what;

    // Into another individual's storage: the same draws, the same child, and the
    // storage's own birth.
    auto spare = world.make({op(kFulno)});
    // A birth that neither parent has, to tell the storage's own value from an inherited one.
    spare->set_birth(99);
    // Replays the script from its start, so crossover_into faces the same choices as crossover
    // did.
    ScriptedRandom again(c.script);
    first->crossover_into(mate, *spare);
    EXPECT_EQ(again.consumed(), static_cast<int64_t>(c.script.size())) << c.what;
    // The comparison runs to the end of the capacity, so the storage's former nodes may not linger
    // where the child has others.
    EXPECT_EQ(whole_buffer(*spare), whole_buffer(*child)) << c.what;
    EXPECT_EQ(spare->length(), child->length()) << c.what;
    EXPECT_EQ(spare->fitness(), 3.5f) << c.what;
    EXPECT_EQ(spare->birth(), 99) << c.what;
  }
}

TEST(CrossoverTest, MateOfSmallerCapacityFitsOneOfLargerIsRefused) {
  // The cuts: a terminal of the first parent, then a three-node subexpression of the
  // mate. The child, of the first parent's capacity, cannot hold that first child; the
  // fallback is the mate with three nodes replaced by one.
  const std::vector<Node> short_one{op(kAdd), op(kZupo), op(kKelv)};
  const std::vector<Node> long_one{op(kSub),  op(kMul), op(kDobbe), op(kFulno), op(kAdd),
                                   op(kZupo), op(kAdd), op(kKelv),  op(kMiraxe)};
  struct Case {
    const char* what;
    int16_t first_capacity;
    std::vector<Node> first;
    int16_t mate_capacity;
    std::vector<Node> mate;
    std::vector<int32_t> script;
    std::vector<Node> child;  // empty: refused
  };
  // With the smaller mate, one terminal of nine nodes makes way for three: 9 - 1 + 3 = 11 is over
  // 9, so the mate's three nodes shrink to that terminal. With the larger mate the first child
  // would have 3 - 1 + 3 = 5 nodes and the fallback 9 - 3 + 1 = 7, both over 3. The fallback fits
  // when the mate's capacity is no larger than the first parent's: a first child that is too long
  // means the mate gives more nodes than it receives, so the fallback is shorter than the mate.
  const Case cases[] = {
      {"a smaller mate",
       9,
       long_one,
       3,
       short_one,
       {0, raw_for(2, 9), raw_for(0, 3)},
       {op(kDobbe)}},
      {"a larger mate", 3, short_one, 9, long_one, {0, raw_for(1, 3), raw_for(1, 9)}, {}},
  };
  for (const Case& c : cases) {
    RegressionWorld world;
    // An individual takes its capacity from the parameter at the moment it is made, so the change
    // before the mate does not touch the first parent.
    world.params.set_max_expr_len(c.first_capacity);
    auto first = world.make(c.first);
    world.params.set_max_expr_len(c.mate_capacity);
    auto mate = world.make(c.mate);
    const std::vector<Node> mate_before = whole_buffer(*mate);
    ScriptedRandom random(c.script);
    if (c.child.empty()) {
      EXPECT_THROW(first->crossover(*mate), std::invalid_argument) << c.what;
      // The capacities alone decide the refusal, ahead of any draw, so a refused crossover leaves
      // the random sequence where it was.
      EXPECT_EQ(random.consumed(), 0) << c.what;
    } else {
      auto child = first->crossover(*mate);
      EXPECT_EQ(child->capacity(), c.first_capacity) << c.what;
      EXPECT_EQ(expression_of(*child), c.child) << c.what;
      EXPECT_EQ(random.consumed(), static_cast<int64_t>(c.script.size())) << c.what;
    }
    EXPECT_EQ(expression_of(*first), c.first) << c.what;
    EXPECT_EQ(whole_buffer(*mate), mate_before) << c.what;
  }
}

TEST(CrossoverTest, RandomChildrenAreCompleteAndWithinCapacity) {
  RegressionWorld world;
  // Small enough that crossovers run into the bound often; the count of children with 15 nodes
  // confirms that they did.
  world.params.slots[RunParams::kMaxExprLen] = 15;
  seed_random(3);
  std::vector<std::unique_ptr<Individual>> pool;
  for (int n = 0; n < 40; ++n) pool.push_back(world.grow());
  int full_length = 0;
  for (int n = 0; n < 3000; ++n) {
    Individual& a = *pool[static_cast<size_t>(rnd(40))];
    Individual& b = *pool[static_cast<size_t>(rnd(40))];
    auto child = a.crossover(b);
    int16_t length = Individual::checked_length(
        child->nodes(), child->capacity(), world.task.primitives(), world.task.primitive_count());
    ASSERT_GE(length, 1);
    ASSERT_EQ(child->length(), length);
    if (length == 15) ++full_length;
    // Children take the places of older individuals in turn, so later rounds cross offspring with
    // offspring. This may destroy `a` or `b`, so neither reference can be used after it.
    pool[static_cast<size_t>(n % 40)] = std::move(child);
  }
  EXPECT_GT(full_length, 0);  // the capacity bound was actually met
}

TEST(MutationTest, KeepsLengthAritiesAndTheNodesBehindTheExpression) {
  RegressionWorld world;
  // The rate is out of 1024, so 300 redraws somewhat under a third of the nodes.
  world.params.slots[RunParams::kMutationRate] = 300;
  seed_random(9);
  int changed = 0;
  for (int n = 0; n < 300; ++n) {
    auto original = world.grow();
    Individual mutant(*original);
    mutant.mutate();
    // mutate walks the expression once and leaves the instruction pointer behind its last node.
    EXPECT_EQ(mutant.ip(), original->subtree_length(0));
    EXPECT_EQ(original->length(), original->subtree_length(0));
    EXPECT_EQ(mutant.length(), original->length());
    EXPECT_EQ(arities_of(mutant), arities_of(*original));
    std::vector<Node> before = whole_buffer(*original);
    std::vector<Node> after = whole_buffer(mutant);
    auto length = static_cast<size_t>(original->subtree_length(0));
    // The nodes behind the expression must stay as they were copied, which shows that mutate stops
    // at the expression's end.
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(length), before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(length)));
    for (size_t i = 0; i < length; ++i) changed += before[i] == after[i] ? 0 : 1;
  }
  // Guards the test itself: with no node changed, the checks above would pass for a mutate that
  // does nothing.
  EXPECT_GT(changed, 0);
}

TEST(MutationTest, RateZeroDrawsOncePerNodeAndChangesNothing) {
  RegressionWorld world;
  world.params.slots[RunParams::kMutationRate] = 0;
  seed_random(4);
  for (int n = 0; n < 50; ++n) {
    auto individual = world.grow();
    const std::vector<Node> before = whole_buffer(*individual);
    int16_t length = individual->subtree_length(0);
    // The empty script leaves the draws to a generator seeded with `n`, while they are still
    // counted: one per node, for the comparison with the rate.
    ScriptedRandom random({}, static_cast<uint32_t>(n));
    individual->mutate();
    EXPECT_EQ(random.consumed(), length);
    EXPECT_EQ(whole_buffer(*individual), before);
  }
}

TEST(MutationTest, DrawBelowTheRateReplacesTheNodeByOneOfTheSameArity) {
  struct Case {
    int16_t rate;
    std::vector<int32_t> script;
    std::vector<Node> expected;
  };
  // Start: Add(Zupo, NUMBER 5).
  const std::vector<int32_t> every_node{
      32767, raw_pick(kZupo),   raw_pick(kAdd),    0,  // Add again is allowed
      32767, raw_pick(kAdd),    raw_pick(kFulno),  0,  // a wrong arity is redrawn
      32767, raw_pick(kNumber), raw_for(200, 256),     // a fresh operand
  };
  const std::vector<Node> all_redrawn{op(kAdd), op(kFulno), op(kNumber, 200)};
  // A node is redrawn when its draw out of 1024 is below the rate. At rate 40 the root draws 40
  // and stays, kZupo draws 39 and becomes kMiraxe, and the number draws 41 and keeps its operand
  // 5. The raw value 32767 gives 1023, the highest draw, so rates of 1024 and above redraw each
  // node.
  const Case cases[] = {
      {1024, every_node, all_redrawn},
      {32767, every_node, all_redrawn},
      {40,
       {raw_for(40, 1024), raw_for(39, 1024), raw_pick(kMiraxe), 0, raw_for(41, 1024)},
       {op(kAdd), op(kMiraxe), op(kNumber, 5)}},
  };
  for (const Case& c : cases) {
    RegressionWorld world;
    world.params.slots[RunParams::kMutationRate] = c.rate;
    auto individual = world.make({op(kAdd), op(kZupo), op(kNumber, 5)});
    ScriptedRandom random(c.script);
    individual->mutate();
    EXPECT_EQ(expression_of(*individual), c.expected) << "rate " << c.rate;
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(c.script.size())) << "rate " << c.rate;
  }
}

TEST(MutationTest, RedrawsAsLongAsItTakesWhenTheArityCanBeDrawn) {
  RegressionWorld world;
  auto individual = world.make({op(kAdd), op(kZupo), op(kKelv)});
  std::vector<int32_t> script{0};
  script.insert(script.end(), 200, raw_pick(kZupo));
  // The leading 0 selects the root for redrawing and the 200 terminals are refused for their
  // arity, so there is no cap on attempts within that number. kSub with operand 0 then fits, and
  // the two raw values 32767 leave both terminals alone.
  script.insert(script.end(), {raw_pick(kSub), 0, 32767, 32767});
  ScriptedRandom random(script);
  individual->mutate();
  EXPECT_EQ(expression_of(*individual), (std::vector<Node>{op(kSub), op(kZupo), op(kKelv)}));
  EXPECT_EQ(random.consumed(), static_cast<int64_t>(script.size()));
}

TEST(MutationTest, ChangingOneRedrawsOneNodeWhereTheRateDrewNone) {
  struct Case {
    int16_t rate;
    int16_t changes_one;
    int most_changed;     // nodes of one mutant
    int mutants_changed;  // of 200; -1: any number
  };
  // At rate 1024 every node is redrawn, and one may draw itself again.
  const Case cases[] = {{0, 0, 0, 0}, {0, 1, 1, 200}, {1024, 1, 1000, -1}, {1024, 0, 1000, -1}};
  for (const Case& c : cases) {
    RegressionWorld world;
    world.params.slots[RunParams::kMutationRate] = c.rate;
    world.params.mutation_changes_one = c.changes_one;
    seed_random(5);
    int mutants_changed = 0;
    for (int n = 0; n < 200; ++n) {
      auto original = world.grow();
      Individual mutant(*original);
      mutant.mutate();
      // Stops at a difference in shape, because the loop below indexes both expressions by the
      // length of the first.
      ASSERT_EQ(arities_of(mutant), arities_of(*original));
      std::vector<Node> before = expression_of(*original);
      std::vector<Node> after = expression_of(mutant);
      int changed = 0;
      for (size_t i = 0; i < before.size(); ++i) changed += before[i] == after[i] ? 0 : 1;
      EXPECT_LE(changed, c.most_changed) << "rate " << c.rate;
      mutants_changed += changed > 0 ? 1 : 0;
    }
    if (c.mutants_changed >= 0) {
      EXPECT_EQ(mutants_changed, c.mutants_changed) << "rate " << c.rate;
    }
  }
}

TEST(SubtreeMutationTest, OneSubexpressionBecomesAGrownOneWithinCapacityAndDepth) {
  RegressionWorld world;
  world.params.slots[RunParams::kMaxExprLen] = 15;
  seed_random(6);
  std::vector<std::unique_ptr<Individual>> pool;
  for (int n = 0; n < 40; ++n) pool.push_back(world.grow());
  int full_length = 0;
  int changed = 0;
  for (int n = 0; n < 2000; ++n) {
    Individual& source = *pool[static_cast<size_t>(rnd(40))];
    auto child = std::make_unique<Individual>(source);
    // The child starts as a copy of the source, and a depth of 3 allows the new subexpression 3
    // levels of functions above its deepest terminals, hence the limit of 4 below.
    child->regrow_subtree(source, 3);
    int16_t length = Individual::checked_length(
        child->nodes(), child->capacity(), world.task.primitives(), world.task.primitive_count());
    ASSERT_GE(length, 1);
    ASSERT_EQ(child->length(), length);
    if (length == 15) ++full_length;
    // Some position p splits the child into the source's head, a grown subexpression of
    // at most 4 levels, and the source's tail behind its subexpression at p.
    std::vector<Node> before = expression_of(source);
    std::vector<Node> after = expression_of(*child);
    bool explained = false;
    // The position that was drawn is not reported, so each one is tried until the child can be
    // explained by it. For a source of 5 nodes with a three-node subexpression at 1, the tail is 5
    // - 1 - 3 = 1; a child of 3 nodes then has 3 - 1 - 1 = 1 grown node.
    for (size_t p = 0; p < before.size() && !explained; ++p) {
      size_t tail =
          before.size() - p - static_cast<size_t>(source.subtree_length(static_cast<int16_t>(p)));
      // Leaves room for at least one grown node and keeps the unsigned subtraction below from
      // wrapping around.
      if (after.size() < p + tail + 1) continue;
      size_t grown = after.size() - p - tail;
      bool head = std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(p),
                             after.begin());
      bool rest = std::equal(before.end() - static_cast<std::ptrdiff_t>(tail), before.end(),
                             after.end() - static_cast<std::ptrdiff_t>(tail));
      // Matching ends are not enough: the nodes between them must form one whole subexpression
      // starting at `p`.
      if (!head || !rest ||
          child->subtree_length(static_cast<int16_t>(p)) != static_cast<int16_t>(grown))
        continue;
      // depth_at moves its index, so it gets a copy and `p` stays valid for the loop.
      int at = static_cast<int>(p);
      explained = depth_at(*child, at) <= 4;
    }
    EXPECT_TRUE(explained) << "child " << n;
    changed += before == after ? 0 : 1;
    pool[static_cast<size_t>(n % 40)] = std::move(child);
  }
  EXPECT_GT(full_length, 0);  // the capacity bound was actually met
  // A regrown subexpression may equal the old one, so not all of the 2000 children have to differ.
  EXPECT_GT(changed, 1500);
}

TEST(StructuralMutationTest, ChildrenStayWholeExpressionsOneStepLongerOrShorterWithinCapacity) {
  // Every function of the regression task takes two arguments: an insertion adds two
  // nodes unless that would pass capacity; a deletion or a pruning drops at least two
  // of any expression but a lone terminal.
  RegressionWorld world;
  // Lengths are odd, so with this capacity an insertion is refused for sources of exactly 15
  // nodes, and one of 13 grows to fill it.
  world.params.slots[RunParams::kMaxExprLen] = 15;
  seed_random(7);
  std::vector<std::unique_ptr<Individual>> pool;
  for (int n = 0; n < 40; ++n) pool.push_back(world.grow());
  int refused = 0;
  int lone = 0;
  for (int n = 0; n < 3000; ++n) {
    const Individual& source = *pool[static_cast<size_t>(rnd(40))];
    auto child = std::make_unique<Individual>(source);
    int16_t before = source.length();
    // Picks one of the three edits at random; within the loop this name hides the helper that
    // builds nodes.
    int16_t op = rnd(3);
    if (op == 0) {
      child->insert_node();
    } else if (op == 1) {
      child->delete_node();
    } else {
      child->prune_to_leaf();
    }
    int16_t length = Individual::checked_length(
        child->nodes(), child->capacity(), world.task.primitives(), world.task.primitive_count());
    ASSERT_GE(length, 1) << "child " << n;
    ASSERT_EQ(child->length(), length) << "child " << n;
    if (op == 0 && before + 2 > 15) {
      // An insertion without room leaves the expression as it was, instead of cutting it down to
      // fit.
      EXPECT_EQ(expression_of(*child), expression_of(source)) << "child " << n;
      ++refused;
    } else if (op == 0) {
      EXPECT_EQ(length, before + 2) << "child " << n;
    } else if (before == 1) {
      // A lone terminal has nothing to remove, so deletion and pruning keep its length at 1.
      EXPECT_EQ(length, 1) << "child " << n;
      ++lone;
    } else {
      EXPECT_LE(length, before - 2) << "child " << n;
    }
    pool[static_cast<size_t>(n % 40)] = std::move(child);
  }
  // Both edges were met.
  EXPECT_GT(refused, 0);
  EXPECT_GT(lone, 0);
}

TEST(MutationTest, NodeWhoseArityCannotBeDrawnIsLeft) {
  // P2 is the only unary primitive and weighs nothing; it sits behind entry 0, which a
  // raw value of 0 could draw even at weight 0.
  PlainWorld world({{0, 100}, {0, 100}, {1, 0}, {2, 100}});
  // This rate asks for each of the four nodes to be redrawn, the unary one included, for which no
  // draw could ever match.
  world.params.slots[RunParams::kMutationRate] = 1024;
  auto individual = world.make({Node{3, 1}, Node{2, 2}, Node{0, 3}, Node{1, 0}});
  seed_random(8);
  individual->mutate();
  std::vector<Node> after = expression_of(*individual);
  ASSERT_EQ(after.size(), 4u);
  // The operand has to survive too, so the node is left whole and not just given its old primitive
  // again.
  EXPECT_EQ(after[1], (Node{2, 2}));
  // The other three nodes may have changed, but only to primitives of their own arity.
  EXPECT_EQ(arities_of(*individual), (std::vector<int16_t>{2, 1, 0, 0}));
}

}  // namespace
}  // namespace vintrel
