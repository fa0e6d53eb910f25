// Node values: kept only for tasks that ask, set at growth, moved with their nodes by
// copying, crossover, mutation and the structural mutations, written and read back exactly, and
// seen by both evaluation paths.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/batch_evaluator.h"
#include "engine/individual.h"
#include "engine/rnd.h"
#include "engine/run_params.h"
#include "tests/support/expressions.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using testing::RegressionWorld;
using testing::ScriptedRandom;
using testing::TaskWorld;

// A terminal whose nodes carry a value; new values are a draw plus a quarter, so that
// a value set by growth or mutation can be told from one set by hand.
class ValuedTerminal final : public Primitive {
 public:
  // has_value is set during construction, so it already holds when add_primitive() receives the
  // object and checks the name against it.
  ValuedTerminal() : Primitive("k", 0, 0, 100, &eval, &batch) { has_value = true; }
  // A draw of 417 gives 417.25. Quarters are exact in a float at this size, so is_new() can
  // compare with ==.
  float new_value() const override { return static_cast<float>(rnd(1000)) + 0.25f; }
  static float eval(Individual& individual) { return individual.node_value(); }
  static void batch(const BatchArgs& args) {
    for (int i = 0; i < args.n; ++i) args.out[i] = args.value;
  }
};

float eval_x(Individual&) { return 10.0f; }
void batch_x(const BatchArgs& args) {
  for (int i = 0; i < args.n; ++i) args.out[i] = 10.0f;
}
float eval_add(Individual& individual) {
  float a = individual.eval_next();
  return a + individual.eval_next();
}
void batch_add(const BatchArgs& args) {
  for (int i = 0; i < args.n; ++i) args.out[i] = args.in[0][i] + args.in[1][i];
}
float eval_neg(Individual& individual) { return -individual.eval_next(); }
void batch_neg(const BatchArgs& args) {
  for (int i = 0; i < args.n; ++i) args.out[i] = -args.in[0][i];
}

// Ops: 0 k (valued), 1 x, 2 add, 3 neg.
class ValuedTask final : public Task {
 public:
  ValuedTask() {
    add_primitive(std::make_unique<ValuedTerminal>());
    add_primitive(std::make_unique<Primitive>("x", 0, 0, 100, &eval_x, &batch_x));
    add_primitive(std::make_unique<Primitive>("add", 2, 0, 100, &eval_add, &batch_add));
    add_primitive(std::make_unique<Primitive>("neg", 1, 0, 100, &eval_neg, &batch_neg));
  }
};

// These numbers must follow the order of registration in ValuedTask. SumTask registers the same
// four primitives first, so they serve there too.
constexpr uint8_t kK = 0;
constexpr uint8_t kX = 1;
constexpr uint8_t kAddOp = 2;
constexpr uint8_t kNeg = 3;

struct ValuedWorld : TaskWorld<ValuedTask> {
  // Twelve nodes are the capacity that the buffer loops, the storage size and the raw input in the
  // tests below count on.
  ValuedWorld() { params.set_max_expr_len(12); }
  // This overload hides the one-argument make() of TaskWorld. The values list is either empty,
  // which leaves the values at 0, or has one entry for each node; another length is refused with
  // std::invalid_argument.
  std::unique_ptr<Individual> make(std::vector<Node> nodes, std::vector<float> values) {
    return std::make_unique<Individual>(params, *picker, task.primitives(), nodes, values);
  }
};

// floor() rounds down for negative values too: -4.5 gives -4.5 - (-5) = 0.5, so the hand-set
// values with a half are not taken for new ones.
bool is_new(float value) { return value - std::floor(value) == 0.25f; }

// Every k node of the expression holds a new value, every other node 0.
void expect_fresh_values(const Individual& individual) {
  for (int16_t i = 0; i < individual.length(); ++i) {
    float v = individual.values()[i];
    if (individual.nodes()[i].op == kK) {
      EXPECT_TRUE(is_new(v)) << "node " << i << " holds " << v;
    } else {
      EXPECT_EQ(v, 0.0f) << "node " << i;
    }
  }
}

TEST(NodeValuesTest, OnlyTasksWithValuedPrimitivesKeepValues) {
  RegressionWorld demo;
  auto plain = demo.grow();
  EXPECT_FALSE(plain->has_values());
  EXPECT_EQ(plain->values(), nullptr);
  EXPECT_EQ(plain->storage_bytes(), 2 * plain->capacity());
  std::vector<Node> nodes = testing::expression_of(*plain);
  // The count of values matches the nodes here, so the refusal comes from the task having no
  // valued primitive and not from a wrong length.
  std::vector<float> values(nodes.size(), 1.0f);
  EXPECT_THROW(Individual(demo.params, *demo.picker, demo.task.primitives(), nodes, values),
               std::invalid_argument);

  ValuedWorld world;
  auto valued = world.make({Node{kX, 0}}, {});
  ASSERT_TRUE(valued->has_values());
  // Each node takes 2 bytes and its value another 4, so 12 nodes take 72 bytes.
  EXPECT_EQ(valued->storage_bytes(), 12 * 6);
  EXPECT_EQ(valued->values()[0], 0.0f);
  // One value for three nodes is refused rather than padded.
  EXPECT_THROW(world.make({Node{kAddOp, 0}, Node{kK, 0}, Node{kK, 0}}, {1.0f}),
               std::invalid_argument);
  // The destination has no room for values, so copy_from() throws instead of dropping them.
  auto copy = std::make_unique<Individual>(*plain);
  EXPECT_THROW(copy->copy_from(*valued), std::invalid_argument);
}

TEST(NodeValuesTest, GrowthSetsEachValuedNodeFromItsPrimitiveAfterItsOperand) {
  ValuedWorld world;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    // The random source is not passed to grow(); the draws reach it while the object lives, so it
    // has to be created first. The seed varies the expressions.
    ScriptedRandom random({}, seed);
    auto grown = world.grow();
    expect_fresh_values(*grown);
  }
  // Each k node costs one draw more than its operand's: an expression of one k node
  // (init depth 0 gives primitive 0 alone) draws exactly one value.
  world.params.slots[RunParams::kInitDepth] = 0;
  // The draw 417 of 1000 becomes 417.25. A count of one shows that the choice of the only possible
  // primitive and its operand used up nothing from the script.
  ScriptedRandom random({testing::raw_for(417, 1000)});
  auto single = world.grow();
  EXPECT_EQ(single->values()[0], 417.25f);
  EXPECT_EQ(random.consumed(), 1);
}

TEST(NodeValuesTest, CopiesCarryEveryValueOfTheBuffer) {
  ValuedWorld world;
  auto source = world.make({Node{kAddOp, 0}, Node{kK, 0}, Node{kK, 0}}, {0.0f, 1.5f, -2.5f});
  // The expression ends at node 2, so the loop below compares all 12 slots instead of stopping at
  // length().
  source->values()[7] = 9.0f;  // behind the expression: copied too
  Individual copy(*source);
  auto target = world.make({Node{kX, 0}}, {});
  target->copy_from(*source);
  for (const Individual* each : {&copy, target.get()}) {
    for (int16_t i = 0; i < 12; ++i) EXPECT_EQ(each->values()[i], source->values()[i]) << i;
  }
}

TEST(NodeValuesTest, CrossoverChildrenTakeEachValueWithItsNode) {
  ValuedWorld world;
  // Each parent's node i holds 100 * parent + i, so a child's value names the parent node
  // it came from.
  auto tagged = [&](int parent, uint32_t seed) {
    // This source ends with the lambda, so each parent grows from its own seed and the crossover
    // later runs on a source of its own.
    ScriptedRandom random({}, seed);
    auto individual = world.grow();
    // The whole buffer is tagged, functions and plain terminals included, so that each node of the
    // child can be traced and not just its k nodes. With 12 slots the index stays below 100 and
    // can't run into the parent's digit.
    for (int16_t i = 0; i < individual->capacity(); ++i) {
      individual->values()[i] = static_cast<float>(100 * parent + i);
    }
    return individual;
  };
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    auto mother = tagged(1, seed);
    auto father = tagged(2, seed + 1000);
    ScriptedRandom random({}, seed);
    auto child = mother->crossover(*father);
    for (int16_t i = 0; i < child->length(); ++i) {
      auto tag = static_cast<int>(child->values()[i]);
      // A child value of 205 gives 205 / 100 = 2, the father, and 205 % 100 = 5, his node 5; the
      // child's node must equal that one.
      const Individual& from = tag / 100 == 1 ? *mother : *father;
      ASSERT_TRUE(tag / 100 == 1 || tag / 100 == 2) << tag;
      EXPECT_EQ(child->nodes()[i], from.nodes()[tag % 100]) << "seed " << seed << " node " << i;
    }
  }
}

TEST(NodeValuesTest, MutationRenewsTheValueOfEveryNodeItReplacesAndNoOther) {
  ValuedWorld world;
  // At rate 0 no node is replaced and the hand-set values must survive. At 1024 every node counts
  // as replaced, so each k must hold a new value and each other node 0, even where the new
  // primitive equals the old one.
  for (int16_t rate : {0, 1024}) {
    world.params.slots[RunParams::kMutationRate] = rate;
    ScriptedRandom random({}, 5);
    // The values 3.5 and -4.5 end in a half, so one that was left over by mistake fails is_new().
    auto individual = world.make({Node{kAddOp, 0}, Node{kK, 0}, Node{kNeg, 0}, Node{kK, 0}},
                                 {0.0f, 3.5f, 0.0f, -4.5f});
    individual->mutate();
    if (rate == 0) {
      EXPECT_EQ(individual->values()[1], 3.5f);
      EXPECT_EQ(individual->values()[3], -4.5f);
    } else {
      expect_fresh_values(*individual);
    }
  }
}

// Each case runs one structural mutation on a scripted series of draws and compares nodes, values
// and the number of draws. The old nodes carry their position plus one as value, so the values
// afterwards tell which node went where, and a new node shows 0 or, for k, a value ending in a
// quarter.
TEST(NodeValuesTest, StructuralMutationsMoveEachValueWithItsNodeAndGiveNewNodesTheirOwn) {
  enum Op { kInsert, kDelete, kPrune };
  struct Case {
    const char* what;
    Op op;
    // Set as max_expr_len before the individual is built. A unary insertion into four nodes fits a
    // capacity of 5, while a binary one needs 6 and must leave the expression as it was.
    int16_t capacity;
    std::vector<Node> before;  // node i holds the value i + 1
    // Raw draws in the order they are asked for. In the first insertion they pick node 2 of 4, the
    // function add, place 0 of 2 for the old subtree and k for the other argument; two operands
    // follow and then the value 7.25. Out of add k neg x comes add k add neg x k, with the values
    // 1 2 0 3 4 7.25.
    std::vector<int32_t> script;
    std::vector<Node> after;
    std::vector<float> values;
  };
  const Node add{kAddOp, 0};
  const Node k{kK, 0};
  const Node neg{kNeg, 0};
  const Node x{kX, 0};
  // Node 1 is a terminal, node 2 a unary function and node 3 a terminal. Deletion and pruning draw
  // again when they land on a terminal, which is why some scripts begin with two node draws.
  const std::vector<Node> e{add, k, neg, x};  // k + -x
  ValuedWorld picking;
  // Gives the raw draw that makes the picker choose op. The picker of this separate world serves
  // for the worlds built in the loop because they are set up from the same task.
  auto pick = [&](uint8_t op) { return testing::raw_picking(*picking.picker, op); };
  // Gives the raw draw that comes out as value when a number below n is asked for.
  auto at = [](int16_t value, int16_t n) { return testing::raw_for(value, n); };
  // Every new node draws its operand (here always 0) and, for k, its value.
  const Case cases[] = {
      {"insert above node 2, as the first argument",
       kInsert,
       12,
       e,
       {at(2, 4), pick(kAddOp), at(0, 2), pick(kK), 0, 0, at(7, 1000)},
       {add, k, add, neg, x, k},
       {1, 2, 0, 3, 4, 7.25f}},
      {"insert above node 1, as the second argument, after terminals were drawn, to capacity",
       kInsert,
       6,
       e,
       {at(1, 4), pick(kK), pick(kX), pick(kAddOp), at(1, 2), pick(kX), 0, 0},
       {add, add, x, k, neg, x},
       {1, 0, 0, 2, 3, 4}},
      {"insert a unary node above the root",
       kInsert,
       12,
       e,
       {at(0, 4), pick(kNeg), at(0, 1), 0},
       {neg, add, k, neg, x},
       {0, 1, 2, 3, 4}},
      {"insert a binary node beyond capacity: nothing changes",
       kInsert,
       5,
       e,
       {at(0, 4), pick(kAddOp)},
       e,
       {1, 2, 3, 4}},
      {"insert a unary node above the last, to capacity",
       kInsert,
       5,
       e,
       {at(3, 4), pick(kNeg), at(0, 1), 0},
       {add, k, neg, neg, x},
       {1, 2, 3, 0, 4}},
      {"delete node 2 (node 1 is no function)",
       kDelete,
       12,
       e,
       {at(1, 4), at(2, 4), at(0, 1)},
       {add, k, x},
       {1, 2, 4}},
      {"delete the root for its second argument",
       kDelete,
       12,
       e,
       {at(0, 4), at(1, 2)},
       {neg, x},
       {3, 4}},
      {"delete the root for its first argument", kDelete, 12, e, {at(0, 4), at(0, 2)}, {k}, {2}},
      {"delete the root of two nodes", kDelete, 12, {neg, x}, {at(0, 1)}, {x}, {2}},
      {"delete in a lone terminal: nothing changes", kDelete, 12, {x}, {}, {x}, {1}},
      {"prune node 2 (node 3 is no function) to a constant",
       kPrune,
       12,
       e,
       {at(3, 4), at(2, 4), pick(kK), 0, at(5, 1000)},
       {add, k, k},
       {1, 2, 5.25f}},
      {"prune the root to an input, a function drawn first",
       kPrune,
       12,
       e,
       {at(0, 4), pick(kAddOp), pick(kX), 0},
       {x},
       {0}},
      {"prune a lone terminal to a new one", kPrune, 12, {k}, {pick(kX), 0}, {x}, {0}},
  };
  for (const Case& c : cases) {
    ValuedWorld world;
    world.params.set_max_expr_len(c.capacity);
    std::vector<float> tags(c.before.size());
    // The tags start at 1 because 0 is what a new node without a value gets; a moved node tagged 0
    // would look like a new one.
    std::iota(tags.begin(), tags.end(), 1.0f);
    auto individual = world.make(c.before, tags);
    // Created after make(), so that the script serves the mutation alone.
    ScriptedRandom random(c.script);
    switch (c.op) {
      case kInsert:
        individual->insert_node();
        break;
      case kDelete:
        individual->delete_node();
        break;
      case kPrune:
        individual->prune_to_leaf();
        break;
    }
    // The count must match exactly, also where nothing changes. The binary insertion beyond
    // capacity stops after two draws, before it asks for the place of the old subtree.
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(c.script.size())) << c.what;
    EXPECT_EQ(testing::expression_of(*individual), c.after) << c.what;
    ASSERT_EQ(individual->length(), static_cast<int16_t>(c.after.size())) << c.what;
    std::vector<float> values(individual->values(), individual->values() + individual->length());
    EXPECT_EQ(values, c.values) << c.what;
  }
}

// The first argument is stored before the second is fetched. C++ doesn't fix the order of the two
// sides of a minus, and swapped calls would give the second argument minus the first.
float eval_sub(Individual& individual) {
  float a = individual.eval_next();
  return a - individual.eval_next();
}
void batch_sub(const BatchArgs& args) {
  for (int i = 0; i < args.n; ++i) args.out[i] = args.in[0][i] - args.in[1][i];
}
float eval_mul(Individual& individual) {
  float a = individual.eval_next();
  return a * individual.eval_next();
}
void batch_mul(const BatchArgs& args) {
  for (int i = 0; i < args.n; ++i) args.out[i] = args.in[0][i] * args.in[1][i];
}

// Ops: 0 k (valued), 1 x, 2 add, 3 neg, 4 sub, 5 mul.
class SumTask final : public Task {
 public:
  SumTask() {
    add_primitive(std::make_unique<ValuedTerminal>());
    add_primitive(std::make_unique<Primitive>("x", 0, 0, 100, &eval_x, &batch_x));
    add_primitive(std::make_unique<Primitive>("add", 2, 0, 100, &eval_add, &batch_add));
    add_primitive(std::make_unique<Primitive>("neg", 1, 0, 100, &eval_neg, &batch_neg));
    add_primitive(std::make_unique<Primitive>("sub", 2, 0, 100, &eval_sub, &batch_sub));
    add_primitive(std::make_unique<Primitive>("mul", 2, 0, 100, &eval_mul, &batch_mul));
  }
};

// These continue the numbering after ValuedTask's four and follow the order of registration in
// SumTask.
constexpr uint8_t kSubOp = 4;
constexpr uint8_t kMulOp = 5;

// add_term() builds e + k * part, where part is the mate or a subexpression of it and the new k is
// 0, so for finite values the sum starts out equal to e. With a replacement asked for, k * part
// takes the place of one term of e instead. The cases cover both forms, the capacity limit and
// operators that don't fit.
TEST(NodeValuesTest, TheSumJoinsTheMatesPartTimesAZeroConstantOrPutsItForATerm) {
  struct Case {
    const char* what;
    // Joining the whole mate takes 1 node for add, 4 for e, 2 for mul and k and 3 for the mate, 10
    // in all: a capacity of 10 holds it and 9 leaves e unchanged. Replacing the last term of chain
    // gives 6 - 2 + 2 + 3 = 9 nodes, so there 9 is enough and 8 is not.
    int16_t capacity;
    // Selects the whole mate, a drawn subexpression, or the shorter of two drawn ones. For the
    // last, nodes 0 and 1 of the mate have lengths 3 and 1, so x with its value 11 is taken; on a
    // tie the first one drawn stays.
    int16_t part;
    // With 1 the product replaces a drawn term of e; with 0 it is joined to e. An e of a single
    // term is joined either way, and no term is drawn.
    int16_t replaces;
    // An op of -1 means there is none. The difference is used when add is missing; without both,
    // or without mul or the constant, nothing changes. The same holds for a unary op given as mul
    // and for a constant op whose nodes carry no value.
    std::array<int16_t, 4> ops;  // add, sub, mul, the constant
    std::vector<Node> before;    // node i holds the value i + 1
    std::vector<int32_t> script;
    std::vector<Node> after;
    std::vector<float> values;
  };
  const Node add{kAddOp, 0};
  const Node sub{kSubOp, 0};
  const Node mul{kMulOp, 0};
  const Node k{kK, 0};
  const Node neg{kNeg, 0};
  const Node x{kX, 0};
  const std::vector<Node> e{add, k, neg, x};              // k + -x, values 1..4
  // Terms are found through nested add and sub nodes: here they are x, k and neg x, numbered 0 to
  // 2 from the left. The neg x counts as one term and is not opened further.
  const std::vector<Node> chain{sub, add, x, k, neg, x};  // (x + k) - -x, values 1..6
  // The mate, mul(x, k), holds the values 10, 11, 12.
  const std::array<int16_t, 4> all{kAddOp, kSubOp, kMulOp, kK};
  const int16_t whole = RunParams::kSumWholeMate;
  const int16_t any = RunParams::kSumSubtree;
  const int16_t small = RunParams::kSumSmall;
  auto at = [](int16_t value, int16_t n) { return testing::raw_for(value, n); };
  const Case cases[] = {
      {"the whole mate joins e, drawing nothing",
       12,
       whole,
       0,
       all,
       e,
       {},
       {add, add, k, neg, x, mul, k, mul, x, k},
       {0, 1, 2, 3, 4, 0, 0, 10, 11, 12}},
      {"to capacity",
       10,
       whole,
       0,
       all,
       e,
       {},
       {add, add, k, neg, x, mul, k, mul, x, k},
       {0, 1, 2, 3, 4, 0, 0, 10, 11, 12}},
      {"one node beyond capacity: nothing changes", 9, whole, 0, all, e, {}, e, {1, 2, 3, 4}},
      {"without add, a difference",
       12,
       whole,
       0,
       {-1, kSubOp, kMulOp, kK},
       e,
       {},
       {sub, add, k, neg, x, mul, k, mul, x, k},
       {0, 1, 2, 3, 4, 0, 0, 10, 11, 12}},
      {"without add or sub: nothing changes",
       12,
       whole,
       0,
       {-1, -1, kMulOp, kK},
       e,
       {},
       e,
       {1, 2, 3, 4}},
      {"without mul: nothing changes",
       12,
       whole,
       0,
       {kAddOp, kSubOp, -1, kK},
       e,
       {},
       e,
       {1, 2, 3, 4}},
      {"without the constant: nothing changes",
       12,
       whole,
       0,
       {kAddOp, kSubOp, kMulOp, -1},
       e,
       {},
       e,
       {1, 2, 3, 4}},
      {"a valueless terminal for the constant: nothing changes",
       12,
       whole,
       0,
       {kAddOp, kSubOp, kMulOp, kX},
       e,
       {},
       e,
       {1, 2, 3, 4}},
      {"a unary operator for mul: nothing changes",
       12,
       whole,
       0,
       {kAddOp, kSubOp, kNeg, kK},
       e,
       {},
       e,
       {1, 2, 3, 4}},
      {"the mate's subexpression at node 2",
       12,
       any,
       0,
       all,
       e,
       {at(2, 3)},
       {add, add, k, neg, x, mul, k, k},
       {0, 1, 2, 3, 4, 0, 0, 12}},
      {"the shorter of the mate's subexpressions at nodes 0 and 1",
       12,
       small,
       0,
       all,
       e,
       {at(0, 3), at(1, 3)},
       {add, add, k, neg, x, mul, k, x},
       {0, 1, 2, 3, 4, 0, 0, 11}},
      {"of two as short, the first",
       12,
       small,
       0,
       all,
       e,
       {at(2, 3), at(1, 3)},
       {add, add, k, neg, x, mul, k, k},
       {0, 1, 2, 3, 4, 0, 0, 12}},
      {"the whole mate for e's second term",
       12,
       whole,
       1,
       all,
       e,
       {at(1, 2)},
       {add, k, mul, k, mul, x, k},
       {1, 2, 0, 0, 10, 11, 12}},
      {"the whole mate for e's first term",
       12,
       whole,
       1,
       all,
       e,
       {at(0, 2)},
       {add, mul, k, mul, x, k, neg, x},
       {1, 0, 0, 10, 11, 12, 3, 4}},
      {"the mate's node 1 for the middle of three terms, under add under sub",
       12,
       any,
       1,
       all,
       chain,
       {at(1, 3), at(1, 3)},
       {sub, add, x, mul, k, x, neg, x},
       {1, 2, 3, 0, 0, 11, 5, 6}},
      {"the last of three terms, to capacity",
       9,
       whole,
       1,
       all,
       chain,
       {at(2, 3)},
       {sub, add, x, k, mul, k, mul, x, k},
       {1, 2, 3, 4, 0, 0, 10, 11, 12}},
      {"the last of three terms, beyond capacity: nothing changes",
       8,
       whole,
       1,
       all,
       chain,
       {at(2, 3)},
       chain,
       {1, 2, 3, 4, 5, 6}},
      {"e one term: the mate joins it, no term drawn",
       12,
       whole,
       1,
       all,
       {neg, x},
       {},
       {add, neg, x, mul, k, mul, x, k},
       {0, 1, 2, 0, 0, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    TaskWorld<SumTask> world;
    world.params.set_max_expr_len(c.capacity);
    world.params.sum_part = c.part;
    // The ops are handed over through the params, so each case can withhold one or give a wrong
    // one while the task keeps all six primitives.
    world.params.sum_replaces = c.replaces;
    world.params.sum_add_op = c.ops[0];
    world.params.sum_sub_op = c.ops[1];
    world.params.sum_mul_op = c.ops[2];
    world.params.sum_constant_op = c.ops[3];
    std::vector<float> tags(c.before.size());
    std::iota(tags.begin(), tags.end(), 1.0f);
    auto individual = std::make_unique<Individual>(world.params, *world.picker,
                                                   world.task.primitives(), c.before, tags);
    // The mate's values 10 to 12 don't overlap the tags of e or chain, which reach 6 at most, so
    // each value in the result names its source.
    const std::vector<Node> mate_nodes{mul, x, k};
    Individual mate(world.params, *world.picker, world.task.primitives(), mate_nodes,
                    std::vector<float>{10, 11, 12});
    // Both individuals exist before the script starts, so the count below covers the draws of
    // add_term() alone.
    ScriptedRandom random(c.script);
    individual->add_term(mate);
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(c.script.size())) << c.what;
    EXPECT_EQ(testing::expression_of(*individual), c.after) << c.what;
    ASSERT_EQ(individual->length(), static_cast<int16_t>(c.after.size())) << c.what;
    std::vector<float> values(individual->values(), individual->values() + individual->length());
    EXPECT_EQ(values, c.values) << c.what;
    // The mate is only read: its nodes are the same after its part was taken over.
    EXPECT_EQ(testing::expression_of(mate), mate_nodes) << c.what;
  }
}

// Values whose text must come back to the same bits.
const std::vector<float> kHardValues = {0.1f,
                                        -0.0f,
                                        1.0f / 3.0f,
                                        std::numeric_limits<float>::denorm_min(),
                                        -std::numeric_limits<float>::min(),
                                        std::numeric_limits<float>::max(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(),
                                        123456792.0f,
                                        -7.0e-12f};

TEST(NodeValuesTest, TextAndRawFormsRoundTripEveryValueExactly) {
  ValuedWorld world;
  // Zero with a sign, a subnormal, the infinities and fractions without an exact decimal form are
  // the values most easily lost on the way through text.
  for (float v : kHardValues) {
    auto individual = world.make({Node{kAddOp, 0}, Node{kK, 0}, Node{kNeg, 0}, Node{kX, 0}},
                                 {0.0f, v, 0.0f, 0.0f});
    // The layouts 0 to 2 go through the text writer. Here -1 is this loop's own mark for
    // write_raw(), and read() then gets 0 instead of 1 to expect the raw form.
    for (int16_t layout : {0, 1, 2, -1}) {
      std::string text;
      if (layout >= 0) {
        text = testing::written(*individual, layout);
      } else {
        std::ostringstream raw;
        individual->write_raw(raw);
        text = raw.str();
      }
      // The reading individual starts with other nodes and the value 5, so a slot that read()
      // failed to set would show in the comparison.
      auto back = world.make({Node{kK, 0}}, {5.0f});
      std::istringstream in(text);
      ASSERT_EQ(back->read(in, layout >= 0 ? 1 : 0), kReadOk) << text;
      EXPECT_EQ(testing::expression_of(*back), testing::expression_of(*individual)) << text;
      for (int16_t i = 0; i < back->length(); ++i) {
        // The bits are compared because -0.0f == 0.0f holds, and a lost sign would otherwise pass.
        EXPECT_EQ(std::bit_cast<uint32_t>(back->values()[i]),
                  std::bit_cast<uint32_t>(individual->values()[i]))
            << "layout " << layout << ": " << text;
      }
    }
  }
  auto one = world.make({Node{kNeg, 0}, Node{kK, 0}}, {0.0f, 2.5f});
  // Only the k node shows a value; the 0 kept for neg is not written.
  EXPECT_EQ(testing::written(*one, 0), " (neg k=2.5)");
}

TEST(NodeValuesTest, BadValuesAreRefusedAndLeaveTheExpressionWhole) {
  struct Case {
    const char* what;
    std::string input;
    int16_t text;
    int16_t result;
  };
  std::string valid_raw;
  // The raw form lists op, operand and value for each slot of the buffer, so 12 lines are needed
  // even though the first node is already a complete expression. Cutting 5 characters from the end
  // removes the last value and leaves its op and operand, which reads as too short and not as a
  // bad value.
  for (int i = 0; i < 12; ++i) valid_raw += "0 0 1.5\n";
  const std::vector<Case> cases = {
      {"not a number", "k=abc", 1, kReadBadValue},
      {"a number and more", "k=1.5x", 1, kReadBadValue},
      {"nothing after =", "k=", 1, kReadBadValue},
      {"a value for a node that has none", "(neg x=1)", 1, kReadBadValue},
      {"a name before the value that names nothing", "q=1", 1, kReadNameNotFound},
      {"a k without a value reads 0", "k", 1, kReadOk},
      {"raw: a value that is no float", "0 0 zz", 0, kReadBadValue},
      {"raw: the last value missing", valid_raw.substr(0, valid_raw.size() - 5), 0, kReadRawShort},
      {"raw: whole", valid_raw, 0, kReadOk},
  };
  ValuedWorld world;
  for (const Case& c : cases) {
    // The value 7.5 and the length of 2 serve as witnesses: a read that fails, even after eleven
    // good raw lines, must leave both as they were.
    auto individual = world.make({Node{kNeg, 0}, Node{kK, 0}}, {0.0f, 7.5f});
    std::istringstream in(c.input);
    EXPECT_EQ(individual->read(in, c.text), c.result) << c.what;
    if (c.result != kReadOk) {
      EXPECT_EQ(individual->length(), 2) << c.what;
      EXPECT_EQ(individual->values()[1], 7.5f) << c.what;
    } else {
      // A k without a value in text reads as 0, while the raw lines set 1.5.
      EXPECT_EQ(individual->values()[0], c.text != 0 ? 0.0f : 1.5f) << c.what;
    }
  }
  // Where no primitive has a value, '=' is a name character as before.
  RegressionWorld demo;
  // In this task the whole of Zupo=1 is looked up as a name, so the result is an unknown name. In
  // a task with values, x=1 is split at the sign and refused as a bad value.
  auto plain = demo.grow();
  std::istringstream in("Zupo=1");
  EXPECT_EQ(plain->read(in, 1), kReadNameNotFound);
}

TEST(NodeValuesTest, BothEvaluationPathsReadTheNodesValues) {
  ValuedWorld world;
  auto individual =
      world.make({Node{kAddOp, 0}, Node{kK, 0}, Node{kAddOp, 0}, Node{kK, 0}, Node{kX, 0}},
                 {0.0f, 1.5f, 0.0f, -0.25f, 0.0f});
  // 1.5 + (-0.25 + 10) = 11.25, with each k reading the value of its own node.
  EXPECT_EQ(individual->evaluate(), 11.25f);
  BatchEvaluator evaluator(12, 3);
  // The null input is enough because the batch functions of this task read just their arguments,
  // the node's value and the row count; x writes a constant 10.
  const float* out = evaluator.evaluate(*individual, 3, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], 11.25f);
  // The same evaluator must read the values again on its next run: 1.5 + (4 + 10) = 15.5.
  individual->values()[3] = 4.0f;
  EXPECT_EQ(evaluator.evaluate(*individual, 3, nullptr)[0], 15.5f);
}

TEST(NodeValuesTest, AValuedPrimitiveMayNotHoldEqualsInItsName) {
  class Named final : public Primitive {
   public:
    explicit Named(const char* text) : Primitive(text, 0, 0, 1, &eval_x) { has_value = true; }
  };
  Task task;
  // In text the sign separates a name from its value, as in k=2.5, so a valued primitive named a=b
  // could not be told from a with the value b.
  EXPECT_THROW(task.add_primitive(std::make_unique<Named>("a=b")), std::invalid_argument);
  task.add_primitive(std::make_unique<Primitive>("c=d", 0, 0, 1, &eval_x));
  // The count of one shows that the refused primitive was not added, and that c=d was accepted
  // because it has no value.
  EXPECT_EQ(task.primitive_count(), 1);
}

}  // namespace
}  // namespace vintrel
