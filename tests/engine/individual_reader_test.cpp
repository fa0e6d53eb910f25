/*
 * Tests how Individual::read turns text or raw integer lists into a node buffer, and what it must
 * leave alone when it fails. Most tests are tables of ReadCase rows run by check_reads, which
 * reads each row into a fresh individual from holder and compares the result code, the nodes, the
 * kept fields and the unread rest of the stream. Others write grown expressions and read them
 * back. The last group replaces the regression primitives with small ShapeTask sets, where names
 * clash or primitive 0 takes arguments. World parameters must be set before an individual is made,
 * since its capacity comes from them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/individual.h"
#include "engine/run_params.h"
#include "platform/random.h"
#include "tests/support/expressions.h"

namespace vintrel {
namespace {

using namespace std::string_literals;
using testing::expression_of;
using testing::node;
using testing::number;
using testing::raw_of;
using testing::RegressionWorld;
using testing::written;
using enum testing::RegressionOp;

// What a read leaves unread in `in`.
std::string rest_of(std::istringstream& in) {
  in.clear();
  // The iterator takes bytes straight from the stream buffer, so white space and zero bytes are
  // kept. This also empties the stream: a second call would return "".
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole node buffer, the nodes behind the expression included.
std::vector<Node> buffer_of(const Individual& x) {
  // Copies up to capacity(), not length(), so that a change behind the expression shows up in a
  // comparison too.
  return std::vector<Node>(x.nodes(), x.nodes() + x.capacity());
}

// One read and everything it must leave behind. `nodes` is the expression read on
// success; on failure the individual must keep its old buffer, fitness and birth.
struct ReadCase {
  std::string what;
  // A std::string, so that inputs built with the s suffix can carry zero bytes.
  std::string input;
  int16_t code;
  // Not looked at when `code` is a failure; such rows give {}.
  std::vector<Node> nodes;
  std::string rest;
};

class ReaderTest : public ::testing::Test {
 protected:
  // An individual of `capacity` nodes holding SUB(Fulno, -7), with a score and a birth
  // that no read may touch.
  std::unique_ptr<Individual> holder(int16_t capacity = 70) {
    // Has to come before make, which takes the new individual's capacity from this parameter. The
    // change stays in `world` for later calls in the same test.
    world.params.set_max_expr_len(capacity);
    // The usual expression needs three nodes; with capacity 1 or 2 a single terminal stands in for
    // it.
    auto x = capacity >= 3 ? world.make({node(kSub), node(kFulno), number(-7)})
                           : world.make({node(kFulno)});
    x->set_fitness(-12.5f);
    x->set_birth(77);
    return x;
  }

  // Runs each row on its own individual, so no row sees what an earlier one left. `text` goes to
  // read: 1 for the text form, 0 for the raw list of integers.
  void check_reads(const std::vector<ReadCase>& cases, int16_t text = 1, int16_t capacity = 70) {
    for (const ReadCase& c : cases) {
      SCOPED_TRACE(c.what);
      auto x = holder(capacity);
      std::vector<Node> before = buffer_of(*x);
      // No expression has -3 nodes, so a text read that forgets to set ip can't pass by chance.
      x->set_ip(-3);
      std::istringstream in(c.input);
      // A wrong code leaves check_reads at once, because the checks below depend on it; the
      // remaining rows of the table are then not run.
      ASSERT_EQ(x->read(in, text), c.code);
      if (text == 0) {
        EXPECT_EQ(x->ip(), -3) << "the raw form leaves ip alone";
      } else if (c.code == kReadOk) {
        EXPECT_EQ(x->ip(), static_cast<int16_t>(c.nodes.size()));
      }
      if (c.code == kReadOk) {
        EXPECT_EQ(expression_of(*x), c.nodes);
        EXPECT_EQ(x->length(), static_cast<int16_t>(c.nodes.size()));
      } else {
        // Compares the whole buffer, so a read that failed halfway must not have left any of its
        // nodes behind.
        EXPECT_EQ(buffer_of(*x), before);
        // The lengths of the two expressions that holder builds.
        EXPECT_EQ(x->length(), capacity >= 3 ? 3 : 1);
      }
      EXPECT_EQ(x->fitness(), -12.5f);
      EXPECT_EQ(x->birth(), 77);
      EXPECT_EQ(rest_of(in), c.rest);
    }
  }

  RegressionWorld world;
};

TEST_F(ReaderTest, ResultCodesAndWhereTheStreamStops) {
  // Longer than one token. A token takes 79 characters, so 100 - 79 = 21 digits stay unread; with
  // a minus in front it takes 78 digits and leaves 22.
  const std::string digits100(100, '9');
  const std::vector<Node> zupo = {node(kZupo)};
  // A ")" met where an expression should begin stays in the stream, but a wrong character met
  // where ")" should stand is taken: "(Zupo Kelv)" loses the K and leaves "elv)". The long runs
  // show that parentheses use no nodes, as 100000 of them fit a capacity of 70, and that deep
  // nesting must not break the read.
  check_reads({
      {"empty input", "", kReadMissingExpr, {}, ""},
      {"separators only", " \t\r\n\v\f : ", kReadMissingExpr, {}, ""},
      {"a lone close", ")", kReadMissingExpr, {}, ")"},
      {"empty parentheses", "()", kReadMissingExpr, {}, ")"},
      {"second argument meets )", "(Add Zupo)", kReadMissingExpr, {}, ")"},
      {"second argument meets the end", "Add Zupo", kReadMissingExpr, {}, ""},
      {"close missing at the end", "(Add Zupo 3", kReadMissingClose, {}, ""},
      {"close missing after separators", "(Zupo : \r\n", kReadMissingClose, {}, ""},
      {"the non-) is consumed", "(Zupo Kelv)", kReadMissingClose, {}, "elv)"},
      {"nested parentheses", "((Zupo))", kReadOk, zupo, ""},
      {"separators inside parentheses", "( \r\n : ( Zupo : ) \t)", kReadOk, zupo, ""},
      {"the read stops after one expression", "Zupo Kelv", kReadOk, zupo, " Kelv"},
      {"a close ends a token", "Zupo)", kReadOk, zupo, ")"},
      {"a colon ends a token", "Zupo:Kelv", kReadOk, zupo, ":Kelv"},
      {"largest number", "127", kReadOk, {number(127)}, ""},
      {"smallest number", "-128", kReadOk, {number(-128)}, ""},
      {"number above range", "128", kReadNumberRange, {}, ""},
      {"number below range, stops after it", "-129 Zupo", kReadNumberRange, {}, " Zupo"},
      {"a lone minus is 0", "-", kReadOk, {number(0)}, ""},
      {"a minus and a letter is 0", "-Zupo", kReadOk, {number(0)}, ""},
      {"digits end at the point", "3.5", kReadOk, {number(3)}, ""},
      {"digits end at a letter", "3x)", kReadOk, {number(3)}, ")"},
      {"leading zeros", "-000012", kReadOk, {number(-12)}, ""},
      // The token ends after 79 characters; the digits behind it stay unread.
      {"100 digits", digits100 + " Zupo", kReadNumberRange, {}, std::string(21, '9') + " Zupo"},
      {"minus and 100 digits", "-" + digits100, kReadNumberRange, {}, std::string(22, '9')},
      {"unknown name, deepest argument",
       "(Add Zupo (MUL Kelv (SUB 3 Zorp)))",
       kReadNameNotFound,
       {},
       ")))"},
      {"the first failure ends the read", "(Add Zorp 999)", kReadNameNotFound, {}, " 999)"},
      {"a zero byte ends a token", "Zupo\0Kelv"s, kReadOk, zupo, "\0Kelv"s},
      {"a zero byte cannot begin an expression", "\0Zupo"s, kReadMissingExpr, {}, "\0Zupo"s},
      {"a zero byte before arguments", "(Add\0 Zupo)"s, kReadMissingExpr, {}, "\0 Zupo)"s},
      {"a high byte is a name character", "Zupo\xE9 Kelv", kReadNameNotFound, {}, " Kelv"},
      {"a high byte is not white space", "\xA0Zupo", kReadNameNotFound, {}, ""},
      {"a long run of (", std::string(100000, '('), kReadMissingExpr, {}, ""},
      {"a long run of ( and )", std::string(100000, '(') + "Zupo" + std::string(100000, ')'),
       kReadOk, zupo, ""},
      {"a long run of ( closed once too few",
       std::string(100000, '(') + "Zupo" + std::string(99999, ')'),
       kReadMissingClose,
       {},
       ""},
  });
}

// The token is split at its last "_", and the digits after it become the operand, 0 to 255. If
// they are missing or too large, the whole token is looked up as a name instead, which fails here
// because no primitive is called "Zupo_256" or "Zupo_".
TEST_F(ReaderTest, OperandSuffixes) {
  check_reads({
      {"suffix", "Zupo_12", kReadOk, {node(kZupo, 12)}, ""},
      {"largest suffix", "Zupo_255", kReadOk, {node(kZupo, 255)}, ""},
      {"leading zeros", "Zupo_007", kReadOk, {node(kZupo, 7)}, ""},
      {"text after the digits is ignored", "zupo_12abc Kelv", kReadOk, {node(kZupo, 12)}, " Kelv"},
      {"a function with a suffix keeps its arity",
       "Add_3 Zupo Kelv",
       kReadOk,
       {node(kAdd, 3), node(kZupo), node(kKelv)},
       ""},
      {"suffix too large: whole token", "Zupo_256", kReadNameNotFound, {}, ""},
      {"many digits: whole token", "Zupo_99999999999999999999", kReadNameNotFound, {}, ""},
      {"no digits: whole token", "Zupo_", kReadNameNotFound, {}, ""},
      {"a letter after _: whole token", "Zupo_x1", kReadNameNotFound, {}, ""},
      {"the last _ counts: Zupo_1", "Zupo_1_2", kReadNameNotFound, {}, ""},
      {"primitive 0 by name", "NUMBER", kReadOk, {node(kNumber, 0)}, ""},
      {"primitive 0 by name sets its operand", "number_5", kReadOk, {node(kNumber, 5)}, ""},
  });
}

// In the second row the 78 zeros and the "1" fill the first token, giving 1; the "2" left over is
// a token of its own and becomes the second argument.
TEST_F(ReaderTest, TokensHoldAtMost79Characters) {
  // 80 name characters: the first 79 are one token, the 80th starts the next.
  check_reads({
      {"80 letters", std::string(79, 'x') + "Zupo", kReadNameNotFound, {}, "Zupo"},
      {"a 79-digit number, then a number",
       "Add " + std::string(78, '0') + "12",
       kReadOk,
       {node(kAdd), number(1), number(2)},
       ""},
  });
}

TEST_F(ReaderTest, CapacityExactlyMetAndExceeded) {
  // Add, Zupo and MUL fill the three nodes, so the read fails at Kelv. The separator before it is
  // already gone, but the name itself stays unread.
  check_reads(
      {
          {"third node fits, its argument does not",
           "Add Zupo (MUL Kelv 3)",
           kReadTooManyNodes,
           {},
           "Kelv 3)"},
          {"capacity nodes exactly",
           "(MUL Kelv 3) Zupo",
           kReadOk,
           {node(kMul), node(kKelv), number(3)},
           " Zupo"},
      },
      1, 3);
  check_reads(
      {
          {"one node", "((Zupo))", kReadOk, {node(kZupo)}, ""},
          {"a function's argument", "(Add Zupo Kelv)", kReadTooManyNodes, {}, "Zupo Kelv)"},
          // Capacity is checked before a "(" is taken.
          {"a parenthesised argument", "(Add (Zupo) Kelv)", kReadTooManyNodes, {}, "(Zupo) Kelv)"},
      },
      1, 1);
  // Capacity follows the parameter, not the one-node expression given to make; the rows above rely
  // on this.
  world.params.set_max_expr_len(3);
  EXPECT_EQ(world.make({node(kZupo)})->capacity(), 3);
}

TEST_F(ReaderTest, EveryLayoutOfTheWorkedExampleReadsTheSame) {
  auto example = world.make({node(kAdd), node(kMul), node(kZupo), number(3), node(kKelv)});
  const std::vector<Node> nodes = expression_of(*example);
  // Pins the text of layout 0: a leading space, and parentheses around functions but not around
  // terminals.
  ASSERT_EQ(written(*example, 0), " (Add (MUL Zupo 3) Kelv)");
  for (const std::string& text : {written(*example, 0), written(*example, 1), written(*example, 2),
                                  "add (mul ZUPO 3) kelv"s}) {
    SCOPED_TRACE(text);
    auto x = holder();
    std::istringstream in(text);
    ASSERT_EQ(x->read(in, 1), kReadOk);
    // One past the last of the five nodes.
    EXPECT_EQ(x->ip(), 5);
    EXPECT_EQ(expression_of(*x), nodes);
  }
}

TEST_F(ReaderTest, WriteReadWriteKeepsTextNodesAndValue) {
  RegressionTask::inputs = {3.0f, -7.0f, 11.5f, 0.25f, 1000.0f};
  const int16_t lengths[] = {1, 3, 10, 70, 400};
  // Seeds vary length and depth together: seed 7 gives capacity lengths[2] = 10 and depth 2 + 7 =
  // 9. Depths run from 2 to 10.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    // Makes each expression repeatable, so the seed in a failure message is enough to grow it
    // again.
    seed_random(seed);
    world.params.set_max_expr_len(lengths[seed % 5]);
    world.params.slots[RunParams::kInitDepth] = static_cast<int16_t>(2 + seed % 9);
    auto grown = world.grow();
    const std::vector<Node> nodes = expression_of(*grown);
    // Compared as bits because a NaN is unequal to itself and 0 equals -0 as floats.
    const uint32_t value = std::bit_cast<uint32_t>(grown->evaluate());
    // All three layouts, one after the other in one stream: each read must stop right
    // after its own expression.
    std::string texts[3];
    // Nothing is put between the texts, so each must keep its own first token apart from the last
    // token of the text before it.
    std::string stream;
    for (int16_t layout = 0; layout < 3; ++layout) {
      texts[layout] = written(*grown, layout);
      stream += texts[layout];
    }
    std::istringstream in(stream);
    for (int16_t layout = 0; layout < 3; ++layout) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", layout " + std::to_string(layout));
      // The same capacity as the source, so the expression is sure to fit.
      auto x = holder(grown->capacity());
      ASSERT_EQ(x->read(in, 1), kReadOk) << texts[layout];
      EXPECT_EQ(expression_of(*x), nodes);
      EXPECT_EQ(written(*x, layout), texts[layout]);
      EXPECT_EQ(std::bit_cast<uint32_t>(x->evaluate()), value);
    }
    EXPECT_EQ(rest_of(in), "");
  }
}

TEST_F(ReaderTest, RawListsOfValidBuffersRoundTrip) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    seed_random(seed);
    world.params.set_max_expr_len(seed % 2 == 0 ? 70 : 5);
    auto grown = world.grow();
    auto x = holder(grown->capacity());
    x->set_ip(11);
    // The extra integer shows that the read takes exactly the integers the buffer needs. It stops
    // right after the last one, leaving the newline as well.
    std::istringstream in(raw_of(*grown) + "42");
    ASSERT_EQ(x->read(in, 0), kReadOk);
    EXPECT_EQ(buffer_of(*x), buffer_of(*grown)) << "seed " << seed;
    EXPECT_EQ(x->ip(), 11);
    EXPECT_EQ(rest_of(in), "\n42");
  }
}

TEST_F(ReaderTest, RawListsOfCapacityTwo) {
  // Capacity 2 holds one terminal and a node behind it that no expression reads.
  check_reads(
      {
          {"low 8 bits", "5 -1 0 300", kReadOk, {node(kZupo, 255)}, ""},
          {"low 8 bits of the op", "261 0 6 -129", kReadOk, {node(kZupo)}, ""},
          {"any op behind the expression", "6 1 200 7  8", kReadOk, {node(kKelv, 1)}, "  8"},
          {"Add, then Zupo: incomplete", "1 0 5 300", kReadRawInvalid, {}, ""},
          {"functions only", "2 0 3 0", kReadRawInvalid, {}, ""},
          {"an op past the primitives", "10 0 5 0", kReadRawInvalid, {}, ""},
          {"an op past the primitives after 8 bits", "266 0 5 0", kReadRawInvalid, {}, ""},
          {"no integers", "", kReadRawShort, {}, ""},
          {"too few integers", "5 0 6", kReadRawShort, {}, ""},
          {"not an integer", "5 0 x 1", kReadRawShort, {}, "x 1"},
          {"beyond the integers the stream gives", "5 99999999999 0 0", kReadRawShort, {}, " 0 0"},
      },
      0, 2);
  // What stands behind the expression is kept as given.
  auto x = holder(2);
  // check_reads compares just the expression after a successful read, so the first row is read
  // again here to see the second node.
  std::istringstream in("5 -1 0 300");
  ASSERT_EQ(x->read(in, 0), kReadOk);
  // 300 - 256 = 44.
  EXPECT_EQ(buffer_of(*x), (std::vector<Node>{node(kZupo, 255), node(kNumber, 44)}));
}

TEST_F(ReaderTest, RawListOfAFunctionWithItsArguments) {
  // Three nodes need six integers. The second row has four, so it is reported as short, not as an
  // incomplete expression.
  check_reads(
      {
          {"Add(Zupo, Kelv)", "1 0 5 0 6 0", kReadOk, {node(kAdd), node(kZupo), node(kKelv)}, ""},
          {"one node short", "1 0 5 0", kReadRawShort, {}, ""},
      },
      0, 3);
}

TEST(NamesEqualTest, FoldsOnlyTheLettersAToZ) {
  EXPECT_TRUE(Individual::names_equal("Add", "aDD"));
  EXPECT_TRUE(Individual::names_equal("", ""));
  EXPECT_FALSE(Individual::names_equal("Add", "Ad"));
  EXPECT_FALSE(Individual::names_equal("Ad", "Add"));
  // Pairs 32 apart that are not letters, and a Latin-1 letter and its capital.
  EXPECT_FALSE(Individual::names_equal("@[", "`{"));
  // x and X do fold, so the result rests on ^ and ~ alone.
  EXPECT_FALSE(Individual::names_equal("x^", "X~"));
  EXPECT_FALSE(Individual::names_equal("\xE9", "\xC9"));
}

float one(Individual&) { return 1.0f; }

// The name, arity and operand values of one primitive of a ShapeTask.
struct Shape {
  const char* name;
  int16_t arity;
  int16_t operand_count;
};

// A task of primitives given as shapes, primitive 0 first.
class ShapeTask : public Task {
 public:
  explicit ShapeTask(std::initializer_list<Shape> shapes) {
    for (const Shape& s : shapes) {
      // The order of the shapes fixes each primitive's index, which is the op value the tests put
      // in their nodes.
      add_primitive(std::make_unique<Primitive>(s.name, s.arity, s.operand_count, 100, &one));
    }
  }
};

// Needs at least one shape of arity 0, since read starts from an individual holding that terminal.
struct SmallWorld : testing::TaskWorld<ShapeTask> {
  explicit SmallWorld(std::initializer_list<Shape> shapes) : TaskWorld(shapes) {
    for (int16_t i = 0; i < task.primitive_count() && terminal < 0; ++i) {
      if (task.primitives()[i]->arity == 0) terminal = i;
    }
  }
  // The code of reading `text` into an individual holding the first terminal, and the
  // expression it then holds.
  int16_t read(const std::string& text, std::vector<Node>* nodes = nullptr) {
    auto x = make({Node{static_cast<uint8_t>(terminal), 0}});
    std::istringstream in(text);
    int16_t code = x->read(in, 1);
    if (nodes != nullptr) *nodes = expression_of(*x);
    return code;
  }

  int16_t terminal = -1;
};

TEST(ReaderNamesTest, NamesWithDigitSuffixesAndHighBytes) {
  // Ops are x 0, x_1 1, Pair 2, PAIR 3, and the name with high bytes 4.
  SmallWorld small(
      {{"x", 0, 0}, {"x_1", 0, 6}, {"Pair", 2, 0}, {"PAIR", 1, 0}, {"\xE9t\xE9", 0, 0}});
  std::vector<Node> nodes;

  auto suffixed = small.make({Node{1, 5}});
  // Reads back correctly because the last "_" splits it into the name x_1 and the operand 5.
  EXPECT_EQ(written(*suffixed, 0), " x_1_5");
  ASSERT_EQ(small.read(written(*suffixed, 0), &nodes), kReadOk);
  EXPECT_EQ(nodes, (std::vector<Node>{Node{1, 5}}));
  // x_1 alone is x with operand 1.
  ASSERT_EQ(small.read("X_1", &nodes), kReadOk);
  EXPECT_EQ(nodes, (std::vector<Node>{Node{0, 1}}));

  // The first of two names equal but for case wins, and fixes the arity.
  ASSERT_EQ(small.read("pair x x_1_2", &nodes), kReadOk);
  // Had PAIR with its one argument been chosen, the read would have ended after x with op 3 in
  // front.
  EXPECT_EQ(nodes, (std::vector<Node>{Node{2, 0}, Node{0, 0}, Node{1, 2}}));

  // High bytes compare exactly; only the letters A..Z fold around them.
  ASSERT_EQ(small.read("\xE9T\xE9", &nodes), kReadOk);
  EXPECT_EQ(nodes, (std::vector<Node>{Node{4, 0}}));
  EXPECT_EQ(small.read("\xC9T\xC9"), kReadNameNotFound);

  // A number is primitive 0 with the operand value + 128 when primitive 0 does not
  // say otherwise.
  ASSERT_EQ(small.read("-5", &nodes), kReadOk);
  // -5 + 128 = 123.
  EXPECT_EQ(nodes, (std::vector<Node>{Node{0, 123}}));
}

TEST(ReaderNamesTest, ANumberNeedsATerminalAtPrimitiveZero) {
  // Primitive 0 takes an argument here, so it can't stand for a number.
  SmallWorld small({{"f", 1, 0}, {"t", 0, 0}});
  std::vector<Node> nodes;
  ASSERT_EQ(small.read("f t", &nodes), kReadOk);
  EXPECT_EQ(nodes, (std::vector<Node>{Node{0, 0}, Node{1, 0}}));
  EXPECT_EQ(small.read("3"), kReadNumberNoTerminal);
  EXPECT_EQ(small.read("(f 3)"), kReadNumberNoTerminal);
  // The range is checked first.
  EXPECT_EQ(small.read("f 300"), kReadNumberRange);
}

}  // namespace
}  // namespace vintrel
