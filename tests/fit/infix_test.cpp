// The infix writer: precedence, signs, folded scaling and number texts.
#include "fit/infix.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/run_params.h"

namespace vintrel {
namespace {

struct InfixCase {
  const char* expression;  // engine text form over x0 (named "x") and x1 ("Dobbe")
  double a;
  double b;
  const char* infix;

  friend void PrintTo(const InfixCase& c, std::ostream* os) { *os << c.expression; }
};

class InfixTest : public ::testing::TestWithParam<InfixCase> {};

TEST_P(InfixTest, WritesTheFormula) {
  const InfixCase& c = GetParam();
  std::vector<float> column{0.0f, 1.0f};
  DataView view{{column.data(), column.data()}, nullptr, 2};
  ConstantTable constants = make_constant_table(view);
  std::vector<const Operator*> ops;
  for (const Operator& op : all_operators()) ops.push_back(&op);
  DataTask task(view, ops, constants, 40);
  RunParams params;
  params.primitive_count = task.primitive_count();
  task.refresh_picker();
  const Node leaf{0, 0};
  Individual individual(params, task.picker(), task.primitives(), std::span(&leaf, 1));
  std::istringstream in(c.expression);
  ASSERT_EQ(individual.read(in, 1), kReadOk) << c.expression;
  int16_t length = individual.subtree_length(0);
  Vocabulary vocabulary{{"x", "Dobbe"}, ops};
  auto size = static_cast<size_t>(length);
  EXPECT_EQ(infix(std::span(individual.nodes(), size), std::span(individual.values(), size),
                  vocabulary, c.a, c.b),
            c.infix)
      << c.expression;
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, InfixTest,
    ::testing::Values(
        InfixCase{"(add (mul c=2 x1) (mul x0 (sub x1 x0)))", 0, 1, "2*Dobbe + x*(Dobbe - x)"},
        InfixCase{"(sub x0 (add x1 x0))", 0, 1, "x - (Dobbe + x)"},
        InfixCase{"(sub x0 (sub x1 x0))", 0, 1, "x - (Dobbe - x)"},
        InfixCase{"(add x0 (sub x1 x0))", 0, 1, "x + Dobbe - x"},
        InfixCase{"(div x0 (mul x1 x0))", 0, 1, "x/(Dobbe*x)"},
        InfixCase{"(mul x0 (div x1 x0))", 0, 1, "x*Dobbe/x"},
        InfixCase{"(div (add x0 c=1) x1)", 0, 1, "(x + 1)/Dobbe"},
        InfixCase{"(add x0 c=-1)", 0, 1, "x - 1"}, InfixCase{"(sub x0 c=-1)", 0, 1, "x + 1"},
        InfixCase{"(add x0 (neg x1))", 0, 1, "x - Dobbe"},
        InfixCase{"(sub x0 (neg (add x1 x0)))", 0, 1, "x + Dobbe + x"},
        InfixCase{"(add x0 (add c=-0.5 x1))", 0, 1, "x - 0.5 + Dobbe"},
        InfixCase{"(mul x0 (neg x1))", 0, 1, "x*(-Dobbe)"},
        InfixCase{"(mul (neg x1) x0)", 0, 1, "-Dobbe*x"}, InfixCase{"(neg (neg x0))", 0, 1, "x"},
        InfixCase{"(neg (add x0 x1))", 0, 1, "-(x + Dobbe)"},
        InfixCase{"(pow x0 (pow x1 c=2))", 0, 1, "x^Dobbe^2"},
        InfixCase{"(pow (pow x0 x1) c=2)", 0, 1, "(x^Dobbe)^2"},
        InfixCase{"(pow (neg x0) c=2)", 0, 1, "(-x)^2"},
        InfixCase{"(neg (square x0))", 0, 1, "-x^2"},
        InfixCase{"(square (add x0 c=1))", 0, 1, "(x + 1)^2"},
        InfixCase{"(sqrt (mul x0 c=0.33333334))", 0, 1, "sqrt(x*0.33333334)"},
        InfixCase{"(sin (cos (exp (log (tanh (abs x0))))))", 0, 1,
                  "sin(cos(exp(log(tanh(abs(x))))))"},
        // The scaling b*f + a, folded in.
        InfixCase{"x0", 0.5, 2.5, "2.5*x + 0.5"},
        InfixCase{"(add x0 x1)", -0.25, 3, "3*(x + Dobbe) - 0.25"},
        InfixCase{"(div x0 x1)", 0, -1, "-x/Dobbe"},
        InfixCase{"(sub x0 x1)", 1, -1, "-(x - Dobbe) + 1"}, InfixCase{"x0", 0.1, -2, "-2*x + 0.1"},
        InfixCase{"(mul x0 x1)", 1e-05, 1, "x*Dobbe + 1e-05"}));

TEST(FormatNumberTest, ShortestTextThatReadsBack) {
  EXPECT_EQ(format_number(0.1), "0.1");
  EXPECT_EQ(format_number(0.1f), "0.1");
  EXPECT_EQ(format_number(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(format_number(2.5), "2.5");
  EXPECT_EQ(format_number(-3.0f), "-3");
  EXPECT_EQ(format_number(1e-5), "1e-05");
}

}  // namespace
}  // namespace vintrel
