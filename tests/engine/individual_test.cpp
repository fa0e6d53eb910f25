/*
 * Checks that an Individual, a prefix expression stored in a node buffer and read through a cursor
 * called ip, measures, evaluates, copies and refuses expressions correctly. ProbeTask supplies two
 * primitives whose result shows the argument order, and the pair function records the cursor in
 * entry_ips, which a test clears before each run it inspects. The fixture's world builds the
 * individuals and holds the params, picker and task that they are constructed from. A last test
 * uses the regression world for operand bytes above 127.
 */
#include "engine/individual.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/run_params.h"
#include "tests/support/expressions.h"

namespace vintrel {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

using testing::kAdd;
using testing::node;
using testing::number;

// A terminal T whose value is its operand, and a pair function A(x, y) = 10x + y that
// logs the ip it runs at, so a test sees where the interpreter is.
std::vector<int16_t> entry_ips;

float eval_t(Individual& individual) { return individual.node().operand; }
// The ip is logged before eval_next() moves it. The arguments are fetched in separate statements
// because C++ leaves the order of calls inside one expression open, and x must be the first
// argument.
float eval_a(Individual& individual) {
  entry_ips.push_back(individual.ip());
  float x = individual.eval_next();
  float y = individual.eval_next();
  return 10 * x + y;
}

class ProbeTask : public Task {
 public:
  ProbeTask() {
    // The order of registration gives the op numbers: T is op 0 and A is op 1, as the node
    // constants below assume.
    add_primitive(std::make_unique<Primitive>("T", 0, 10, 1, &eval_t));
    add_primitive(std::make_unique<Primitive>("A", 2, 0, 1, &eval_a));
  }
};

class IndividualTest : public ::testing::Test {
 protected:
  std::unique_ptr<Individual> make(std::initializer_list<Node> expression) {
    return world.make(expression);
  }

  testing::TaskWorld<ProbeTask> world;
};

constexpr Node T(uint8_t value) { return Node{0, value}; }
constexpr Node A{1, 0};

TEST_F(IndividualTest, MeasuresSubexpressions) {
  auto individual = make({A, T(1), A, T(2), T(3)});
  struct Case {
    int16_t start;
    int16_t length;
  };
  // From node 2 the subtree is A, T(2), T(3), so the length is 3 and the cursor stops at 5, one
  // past its last node.
  for (Case c : {Case{0, 5}, Case{1, 1}, Case{2, 3}, Case{3, 1}, Case{4, 1}}) {
    EXPECT_EQ(individual->subtree_length(c.start), c.length) << "from " << c.start;
    EXPECT_EQ(individual->ip(), c.start + c.length);
  }
  individual->set_ip(2);
  individual->skip_subtree();
  EXPECT_EQ(individual->ip(), 5);
  const Individual& inspected = *individual;
  EXPECT_EQ(inspected.length(), 5);
  EXPECT_EQ(inspected.ip(), 5);  // length() leaves the cursor where it was
}

TEST_F(IndividualTest, EvaluateRunsArgumentsInOrderAndEndsOnTheLastNode) {
  auto individual = make({A, T(1), A, T(2), T(3)});
  // evaluate() has to start at the root wherever the cursor was left, even before the buffer's
  // start or far behind the expression.
  for (int16_t stale_ip : {int16_t{0}, int16_t{3}, int16_t{-1}, int16_t{69}}) {
    entry_ips.clear();
    individual->set_ip(stale_ip);
    EXPECT_EQ(individual->evaluate(), 10 * 1 + (10 * 2 + 3));
    EXPECT_EQ(entry_ips, (std::vector<int16_t>{0, 2}));
    // Evaluation stops on the last node, 4, while skip_subtree() stops one past it, 5.
    EXPECT_EQ(individual->ip(), 4);
  }
  auto leaf = make({T(7)});
  EXPECT_EQ(leaf->evaluate(), 7);
  EXPECT_EQ(leaf->ip(), 0);
  EXPECT_EQ(leaf->subtree_length(0), 1);
}

TEST_F(IndividualTest, NodesBehindTheExpressionAreIgnored) {
  auto individual = make({A, T(4), T(5)});
  // The rest is filled with functions, so a walk that ran past node 2 would go on looking for
  // arguments and give another length.
  for (int i = 3; i < individual->capacity(); ++i) individual->nodes()[i] = A;
  EXPECT_EQ(individual->subtree_length(0), 3);
  EXPECT_EQ(individual->length(), 3);
  EXPECT_EQ(individual->evaluate(), 45);
}

TEST_F(IndividualTest, CopyOwnsItsOwnWholeBuffer) {
  auto source = make({A, T(4), T(5)});
  source->nodes()[50] = T(9);  // behind the expression: copied all the same
  source->set_fitness(-3.5f);
  source->set_birth(17);
  source->set_ip(2);
  auto copy = std::make_unique<Individual>(*source);
  EXPECT_EQ(copy->capacity(), source->capacity());
  EXPECT_EQ(copy->capacity_bytes(), 2 * copy->capacity());
  EXPECT_NE(copy->nodes(), source->nodes());
  EXPECT_EQ(std::memcmp(copy->nodes(), source->nodes(), source->capacity_bytes()), 0);
  EXPECT_EQ(copy->fitness(), -3.5f);
  EXPECT_EQ(copy->length(), 3);
  EXPECT_EQ(copy->birth(), 17);
  EXPECT_EQ(copy->ip(), 0);
  EXPECT_EQ(copy->picker(), source->picker());
  EXPECT_EQ(copy->primitives(), source->primitives());
  EXPECT_EQ(copy->params(), source->params());
  EXPECT_EQ(copy->primitive_count(), source->primitive_count());

  // The copy now gives 10 * 8 + 5 = 85 and the source still 45. Destroying the source before the
  // last evaluation shows that the copy doesn't lean on its buffer.
  copy->nodes()[1] = T(8);
  EXPECT_EQ(source->evaluate(), 45);
  source.reset();
  EXPECT_EQ(copy->evaluate(), 85);
}

TEST_F(IndividualTest, CopyFromKeepsTheDestinationsBirth) {
  auto source = make({A, T(1), T(2)});
  source->set_fitness(2.0f);
  source->set_birth(5);
  auto target = make({T(3)});
  target->set_birth(99);
  target->set_ip(1);
  target->copy_from(*source);
  EXPECT_EQ(target->length(), 3);
  EXPECT_EQ(target->birth(), 99);
  EXPECT_EQ(target->fitness(), 2.0f);
  EXPECT_EQ(target->ip(), 0);
  EXPECT_EQ(target->evaluate(), 12);
}

TEST_F(IndividualTest, NodeListConstructorRefusesWhatIsNotOneExpression) {
  const char* not_one = "not exactly one complete expression";
  struct Case {
    std::vector<Node> nodes;
    int16_t max_expr_len;
    const char* refusal;
  };
  const Case cases[] = {
      {{}, 70, not_one},                     // nothing
      {{A, T(1)}, 70, not_one},              // incomplete
      {{T(1), T(2)}, 70, not_one},           // a node past the end
      {{A, T(1), Node{2, 0}}, 70, not_one},  // an op past the table
      {{A, T(1), T(2)}, 2, "longer than max_expr_len"},
      {{T(1)}, 0, "max_expr_len is below 1"},
  };
  for (const Case& c : cases) {
    // The world is shared by the cases, so the limit is set anew before each construction.
    world.params.set_max_expr_len(c.max_expr_len);
    EXPECT_THAT([&] { Individual(world.params, *world.picker, world.task.primitives(), c.nodes); },
                ThrowsMessage<std::invalid_argument>(HasSubstr(c.refusal)))
        << c.nodes.size() << " nodes, max_expr_len " << c.max_expr_len;
  }
}

TEST(IndividualOperandTest, OperandBytesAreUnsigned) {
  testing::RegressionWorld world;
  // Operand 255 evaluates to 127 - 255 = -128; read as a signed byte it would be -1 and give 128.
  auto individual = world.make({number(-128)});
  EXPECT_EQ(individual->nodes()[0].operand, 255);
  EXPECT_EQ(individual->evaluate(), -128);
  EXPECT_EQ(world.make({node(kAdd), number(1), number(2)})->evaluate(), 3);
}

}  // namespace
}  // namespace vintrel
