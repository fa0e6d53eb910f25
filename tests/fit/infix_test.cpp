// The infix writer: precedence, signs, folded scaling and number texts.
#include "fit/infix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/population.h"
#include "engine/run_params.h"
#include "fit/search.h"
#include "platform/random.h"
#include "tests/support/formula_text.h"
#include "tests/support/rounding.h"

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
  auto size = static_cast<size_t>(length);
  Vocabulary vocabulary{{"x", "Dobbe"}, ops, std::span(individual.values(), size)};
  EXPECT_EQ(infix(std::span(individual.nodes(), size), vocabulary, c.a, c.b), c.infix)
      << c.expression;
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, InfixTest,
    ::testing::Values(
        // Precedence and signs.
        InfixCase{"(add (mul c=2 x1) (mul x0 (sub x1 x0)))", 0, 1, "2*Dobbe + x*(Dobbe - x)"},
        InfixCase{"(sub x0 (add x1 x0))", 0, 1, "-Dobbe"},
        InfixCase{"(sub x0 (sub x1 x0))", 0, 1, "2*x - Dobbe"},
        InfixCase{"(div x0 (mul x1 x0))", 0, 1, "x/(Dobbe*x)"},
        InfixCase{"(mul x0 (div x1 x0))", 0, 1, "x*Dobbe/x"},
        InfixCase{"(div (add x0 c=1) x1)", 0, 1, "(x + 1)/Dobbe"},
        InfixCase{"(div x0 (sub x1 c=1))", 0, 1, "x/(Dobbe - 1)"},
        InfixCase{"(add x0 c=-1)", 0, 1, "x - 1"}, InfixCase{"(sub x0 c=-1)", 0, 1, "x + 1"},
        InfixCase{"(add x0 (neg x1))", 0, 1, "x - Dobbe"},
        InfixCase{"(add x0 (add c=-0.5 x1))", 0, 1, "x + Dobbe - 0.5"},
        // Negative constants as bases and exponents.
        InfixCase{"(pow c=-2 x0)", 0, 1, "(-2)^x"}, InfixCase{"(pow x0 c=-2)", 0, 1, "x^(-2)"},
        InfixCase{"(mul c=3 (pow c=-2 (neg x0)))", 0, 1, "3*(-2)^(-x)"},
        InfixCase{"(sub x1 (pow c=-2 x0))", 0, 1, "Dobbe - (-2)^x"},
        InfixCase{"(pow x0 (pow x1 c=2))", 0, 1, "x^Dobbe^2"},
        InfixCase{"(pow (pow x0 x1) c=2)", 0, 1, "(x^Dobbe)^2"},
        InfixCase{"(pow (neg x0) c=2)", 0, 1, "(-x)^2"},
        InfixCase{"(pow (mul c=-2 x0) x1)", 0, 1, "(-2*x)^Dobbe"},
        InfixCase{"(neg (square x0))", 0, 1, "-x^2"},
        InfixCase{"(square (add x0 c=1))", 0, 1, "(x + 1)^2"},
        // Flipped products and nested unary minus.
        InfixCase{"(mul (neg (add x0 x1)) x0)", 0, 1, "-(x + Dobbe)*x"},
        InfixCase{"(sub x1 (mul (neg (add x0 x1)) x0))", 0, 1, "Dobbe + (x + Dobbe)*x"},
        InfixCase{"(add x1 (mul (neg (add x0 x1)) x0))", 0, 1, "Dobbe - (x + Dobbe)*x"},
        InfixCase{"(mul (sub c=-1 x0) (add x1 c=1))", 0, 1, "-(x + 1)*(Dobbe + 1)"},
        InfixCase{"(mul x0 (neg x1))", 0, 1, "-x*Dobbe"},
        InfixCase{"(neg (neg (neg x0)))", 0, 1, "-x"}, InfixCase{"(neg (neg x0))", 0, 1, "x"},
        InfixCase{"(neg (mul (neg x0) (neg x1)))", 0, 1, "-x*Dobbe"},
        InfixCase{"(neg (add x0 x1))", 0, 1, "-x - Dobbe"},
        InfixCase{"(neg (sub c=-1 (neg x0)))", 0, 1, "-x + 1"},
        // Functions and the guarded forms, as what they compute.
        InfixCase{"(sqrt (mul x0 c=0.33333334))", 0, 1, "sqrt(0.33333334*x)"},
        InfixCase{"(sin (cos (exp (log (tanh (abs x0))))))", 0, 1,
                  "sin(cos(exp(log(tanh(abs(x))))))"},
        InfixCase{"(sqrtabs (logabs x0))", 0, 1, "sqrt(abs(log(abs(x))))"},
        InfixCase{"(abs (sqrtabs x0))", 0, 1, "sqrt(abs(x))"},
        InfixCase{"(abs (neg (exp x0)))", 0, 1, "abs(-exp(x))"},
        InfixCase{"(powabs (sub x0 x1) c=2)", 0, 1, "abs(x - Dobbe)^2"},
        InfixCase{"(aq x0 (add x1 c=1))", 0, 1, "x/sqrt((Dobbe + 1)^2 + 1)"},
        // Folding: constant subexpressions, *1, +0, x - x, collected constants.
        InfixCase{"(div (mul c=0.7 x0) c=0.7)", 0, 1, "x"},
        InfixCase{"(add (sub x0 c=10000) c=10000)", 0, 1, "x"},
        InfixCase{"(add x1 (mul (sub x0 x0) x1))", 0, 1, "Dobbe"},
        InfixCase{"(mul (add c=-1 c=2) (add x0 (mul c=1 c=100)))", 0, 1, "x + 100"},
        InfixCase{"(mul (mul c=0.5 x0) (mul c=2 x1))", 0, 1, "x*Dobbe"},
        InfixCase{"(mul x0 (mul x1 x0))", 0, 1, "x^2*Dobbe"},
        InfixCase{"(add (mul c=3 x0) (sub x0 x1))", 0, 1, "4*x - Dobbe"},
        InfixCase{"(add x0 (sqrt (add c=3 c=1)))", 0, 1, "x + 2"},
        InfixCase{"(add x0 (log c=-1))", 0, 1, "x + log(-1)"},
        // The scaling b*f + a, folded in, and distributed where that writes fewer numbers.
        InfixCase{"x0", 0.5, 2.5, "2.5*x + 0.5"},
        InfixCase{"(add x0 x1)", -0.25, 3, "3*(x + Dobbe) - 0.25"},
        InfixCase{"(add x0 (mul c=-0.5714286 x1))", 0.9999999731462126, 3.499999949057082,
                  "3.5*x - 2*Dobbe + 1"},
        InfixCase{"(add (mul c=-100 x0) c=-10000)", 3, 0.01, "-x - 97"},
        InfixCase{"(div x0 x1)", 0, -1, "-x/Dobbe"},
        InfixCase{"(sub x0 x1)", 1, -1, "-x + Dobbe + 1"}, InfixCase{"x0", 0.1, -2, "-2*x + 0.1"},
        InfixCase{"(mul x0 x1)", 1e-05, 1, "x*Dobbe + 1e-05"},
        InfixCase{"(mul x0 x1)", 0.3, 0, "0.3"}));

TEST(FormatNumberTest, ShortestTextThatReadsBack) {
  EXPECT_EQ(format_number(0.1), "0.1");
  EXPECT_EQ(format_number(0.1f), "0.1");
  EXPECT_EQ(format_number(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(format_number(2.5), "2.5");
  EXPECT_EQ(format_number(-3.0f), "-3");
  EXPECT_EQ(format_number(1e-5), "1e-05");
}

// --- The printed formula computes what the expression computes ------------------------

// Printed formulas of many grown expressions, read back by the tests' own evaluator, give
// the expression's scaled values on every row, within float32 rounding: the tolerance on a
// row is a relative 1e-4, plus a few float32 steps of every value the expression computes
// on the way, carried to the result through each node's local derivatives (sin(u) - 99856
// keeps sin(u) to 0.008 only; exp(u) multiplies the rounding of u by its own size), plus how far
// the text's own value moves when the inputs move by two float32 steps (sin of a large power of an
// input is at the mercy of rounding).
TEST(InfixRoundTripTest, GrownFormulasComputeWhatTheyPrint) {
  constexpr int kRows = 120;
  constexpr size_t kMembers = 2000;
  Pcg15 random(5);
  // Inputs u, v, w, then the target, then u, v, w moved up and down two float32 steps.
  std::vector<std::vector<float>> columns(10, std::vector<float>(kRows));
  for (size_t r = 0; r < kRows; ++r) {
    for (size_t c = 0; c < 3; ++c) {
      float x = static_cast<float>(random.next()) / 4096.0f - 2.0f;  // -2..6
      columns[c][r] = x;
      columns[4 + c][r] = x * (1.0f + 0x1p-22f);
      columns[7 + c][r] = x * (1.0f - 0x1p-22f);
    }
    columns[3][r] = columns[0][r] * columns[1][r] - std::sin(columns[2][r]);
  }
  DataView view{
      {columns[0].data(), columns[1].data(), columns[2].data()}, columns[3].data(), kRows};
  ConstantTable constants = make_constant_table(view);
  std::vector<const Operator*> ops;
  for (const Operator& op : all_operators()) ops.push_back(&op);
  DataTask task(view, ops, constants, 30);
  RunParams params;
  params.set_max_expr_len(30);
  Population population(task, params, static_cast<uint16_t>(kMembers));
  Vocabulary vocabulary{{"u", "v", "w"}, ops, {}};
  std::vector<std::map<std::string, const float*>> named(3);
  for (size_t k = 0; k < 3; ++k) {
    size_t first = k == 0 ? 0 : 1 + 3 * k;
    named[k] = {{"u", columns[first].data()},
                {"v", columns[first + 1].data()},
                {"w", columns[first + 2].data()}};
  }
  int formulas = 0;
  int64_t rows = 0;
  std::vector<float> f(kRows);
  for (size_t m = 0; m < kMembers; ++m) {
    Individual& individual = *population.member(static_cast<int16_t>(m));
    LinearFit fit = task.linear_fit(individual, view);
    if (!fit.valid) continue;
    task.evaluate(individual, view, f);
    std::span<const Node> nodes(individual.nodes(), static_cast<size_t>(individual.length()));
    std::span<const float> node_values(individual.values(), nodes.size());
    vocabulary.values = node_values;
    std::vector<double> carried = testing::rounding_bound(task, params, nodes, node_values, view);
    for (Digits digits : {Digits::kShort, Digits::kFull}) {
      std::string text = infix(nodes, vocabulary, fit.a, fit.b, digits);
      for (size_t r = 0; r < kRows; ++r) {
        double want = scaled_value(fit.a, fit.b, f[r]);
        double got = testing::evaluate_formula(text, named[0], r);
        double moved = std::max(std::fabs(testing::evaluate_formula(text, named[1], r) - got),
                                std::fabs(testing::evaluate_formula(text, named[2], r) - got));
        double rounding = std::fabs(fit.b) * carried[r];
        if (!std::isfinite(moved) || !std::isfinite(rounding)) continue;  // rounding decides
        ASSERT_NEAR(got, want, 1e-4 * std::fabs(want) + 1e-9 + rounding + 4.0 * moved)
            << "member " << m << " row " << r << ": " << text << " from " << [&] {
                 std::ostringstream o;
                 individual.write(0, o);
                 return o.str();
               }();
        ++rows;
      }
    }
    ++formulas;
  }
  EXPECT_GT(formulas, 500);
  EXPECT_GT(rows, 2 * 500 * kRows * 9 / 10);
}

}  // namespace
}  // namespace vintrel
