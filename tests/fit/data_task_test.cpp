// The data task: its operators on both evaluation paths, linear scaling and
// its guards, and the constant table.
#include "fit/data_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "engine/population.h"
#include "engine/run_params.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

std::vector<const Operator*> every_operator() {
  std::vector<const Operator*> ops;
  for (const Operator& op : all_operators()) ops.push_back(&op);
  return ops;
}

// A data task over columns the fixture owns, and expressions read from text.
class TaskWorld {
 public:
  TaskWorld(std::vector<std::vector<float>> inputs, std::vector<float> target,
            std::vector<const Operator*> ops = every_operator())
      : inputs_(std::move(inputs)), target_(std::move(target)), ops_(std::move(ops)) {
    for (const auto& column : inputs_) view_.inputs.push_back(column.data());
    view_.target = target_.empty() ? nullptr : target_.data();
    view_.rows = static_cast<int64_t>(inputs_[0].size());
    constants_ = make_constant_table(view_);
    task_ = std::make_unique<DataTask>(view_, ops_, constants_, kMaxLength);
    params_.set_max_expr_len(kMaxLength);
    params_.primitive_count = task_->primitive_count();
    task_->refresh_picker();
  }

  std::unique_ptr<Individual> read(const std::string& text) {
    const Node leaf{0, 0};
    auto individual = std::make_unique<Individual>(params_, task_->picker(), task_->primitives(),
                                                   std::span(&leaf, 1));
    std::istringstream in(text);
    EXPECT_EQ(individual->read(in, 1), kReadOk) << text;
    return individual;
  }

  DataTask& task() { return *task_; }
  RunParams& params() { return params_; }
  const DataView& view() const { return view_; }
  const ConstantTable& constants() const { return constants_; }

 private:
  static constexpr int16_t kMaxLength = 40;
  std::vector<std::vector<float>> inputs_;
  std::vector<float> target_;
  std::vector<const Operator*> ops_;
  DataView view_;
  ConstantTable constants_{};
  std::unique_ptr<DataTask> task_;
  RunParams params_;
};

// Five rows on y = 3 + 2 x^2, which (mul x0 x0) fits exactly once scaled.
const std::vector<float> kQuadraticX{0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
std::vector<float> quadratic_target() {
  std::vector<float> y;
  for (float v : kQuadraticX) y.push_back(3.0f + 2.0f * v * v);
  return y;
}

struct OperatorCase {
  const char* op;
  float a;
  float b;  // unused by unary operators
  float expected;

  friend void PrintTo(const OperatorCase& c, std::ostream* os) {
    *os << c.op << "(" << c.a << ", " << c.b << ")";
  }
};

class OperatorTest : public ::testing::TestWithParam<OperatorCase> {};

// NaN results compare by being NaN; every other result bit for bit.
TEST_P(OperatorTest, EdgeValuesAlikeOnBothPaths) {
  const OperatorCase& c = GetParam();
  const Operator* op = find_operator(c.op);
  ASSERT_NE(op, nullptr);
  TaskWorld world({{c.a, 0.0f}, {c.b, 0.0f}}, {});
  std::string text = std::string("(") + c.op + " x0" + (op->arity == 2 ? " x1)" : ")");
  auto individual = world.read(text);
  std::vector<float> batch(2);
  world.task().evaluate(*individual, world.view(), batch);
  float single = world.task().evaluate_row(*individual, world.view(), 0);
  for (float got : {batch[0], single}) {
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << text << " gave " << got;
    } else {
      EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.expected))
          << text << " gave " << got;
    }
  }
}

constexpr float kE = std::numbers::e_v<float>;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The plain operators are the real functions, undefined or overflowing where those are;
// the guarded forms compute what their meaning says.
INSTANTIATE_TEST_SUITE_P(
    Edges, OperatorTest,
    ::testing::Values(
        OperatorCase{"add", 3e38f, 3e38f, kInf}, OperatorCase{"sub", -3e38f, 3e38f, -kInf},
        OperatorCase{"mul", 1e20f, -1e20f, -kInf}, OperatorCase{"mul", 3.0f, 0.5f, 1.5f},
        OperatorCase{"div", 1.0f, 0.0f, kInf}, OperatorCase{"div", 0.0f, 0.0f, kNaN},
        OperatorCase{"div", -3.0f, 2.0f, -1.5f}, OperatorCase{"neg", 2.0f, 0.0f, -2.0f},
        OperatorCase{"square", -1e20f, 0.0f, kInf}, OperatorCase{"sqrt", -4.0f, 0.0f, kNaN},
        OperatorCase{"sqrt", 4.0f, 0.0f, 2.0f}, OperatorCase{"exp", 100.0f, 0.0f, kInf},
        OperatorCase{"exp", -200.0f, 0.0f, 0.0f}, OperatorCase{"log", 0.0f, 0.0f, -kInf},
        OperatorCase{"log", -kE, 0.0f, kNaN}, OperatorCase{"log", kE, 0.0f, std::log(kE)},
        OperatorCase{"sin", 0.0f, 0.0f, 0.0f}, OperatorCase{"cos", 0.0f, 0.0f, 1.0f},
        OperatorCase{"tanh", 1e30f, 0.0f, 1.0f}, OperatorCase{"abs", -3.0f, 0.0f, 3.0f},
        OperatorCase{"pow", -2.0f, 2.0f, 4.0f}, OperatorCase{"pow", -2.0f, 3.0f, -8.0f},
        OperatorCase{"pow", -2.0f, 0.5f, kNaN}, OperatorCase{"pow", 0.0f, -1.0f, kInf},
        OperatorCase{"pow", 0.0f, 0.0f, 1.0f}, OperatorCase{"pow", 1e10f, 10.0f, kInf},
        OperatorCase{"sqrtabs", -4.0f, 0.0f, 2.0f}, OperatorCase{"logabs", -kE, 0.0f, std::log(kE)},
        OperatorCase{"logabs", 0.0f, 0.0f, -kInf}, OperatorCase{"powabs", -2.0f, 3.0f, 8.0f},
        OperatorCase{"powabs", -4.0f, 0.5f, 2.0f}, OperatorCase{"aq", 6.0f, 0.0f, 6.0f},
        OperatorCase{"aq", -6.0f, std::sqrt(3.0f), -3.0f}, OperatorCase{"aq", 1.0f, 1e30f, 0.0f}));

TEST(DataTaskTest, BatchAndPerCasePathsAgreeBitForBitOnGrownExpressions) {
  constexpr int kRows = 300;  // more than one block, the second one partial
  testing::ScriptedRandom random({}, 42);
  std::vector<std::vector<float>> inputs(3, std::vector<float>(kRows));
  std::vector<float> target(kRows);
  for (int r = 0; r < kRows; ++r) {
    for (auto& column : inputs) column[static_cast<size_t>(r)] = (random.next() - 16384) / 1000.0f;
    target[static_cast<size_t>(r)] = static_cast<float>(r % 7);
  }
  TaskWorld world(inputs, target);
  Population population(world.task(), world.params(), 200);
  int compared = 0;
  for (int16_t m = 0; m < 200; ++m) {
    Individual& individual = *population.member(m);
    std::vector<float> batch(kRows);
    world.task().evaluate(individual, world.view(), batch);
    for (int r = 0; r < kRows; ++r) {
      float single = world.task().evaluate_row(individual, world.view(), r);
      ASSERT_EQ(std::bit_cast<uint32_t>(single),
                std::bit_cast<uint32_t>(batch[static_cast<size_t>(r)]))
          << "member " << m << " row " << r;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 200 * kRows);
}

TEST(DataTaskTest, EveryInstructionSetLevelGivesTheSameValuesAndScores) {
  constexpr int kRows = 1000;  // blocks of 256, the last one partial and ragged
  testing::ScriptedRandom random({}, 7);
  std::vector<std::vector<float>> inputs(3, std::vector<float>(kRows));
  std::vector<float> target(kRows);
  for (int r = 0; r < kRows; ++r) {
    for (auto& column : inputs) column[static_cast<size_t>(r)] = (random.next() - 16384) / 1000.0f;
    target[static_cast<size_t>(r)] = std::sin(static_cast<float>(r));
  }
  TaskWorld world(inputs, target);
  Population population(world.task(), world.params(), 300);
  constexpr int16_t kLength = 40;  // the world's
  for (int l = 1; l < kSimdLevels; ++l) {
    auto level = static_cast<SimdLevel>(l);
    if (!simd_level_supported(level)) continue;
    DataTask baseline(world.view(), every_operator(), world.constants(), kLength,
                      SimdLevel::kBaseline);
    DataTask wide(world.view(), every_operator(), world.constants(), kLength, level);
    std::vector<float> expected(kRows);
    std::vector<float> got(kRows);
    for (int16_t m = 0; m < 300; ++m) {
      Individual& individual = *population.member(m);
      baseline.evaluate(individual, world.view(), expected);
      wide.evaluate(individual, world.view(), got);
      for (size_t r = 0; r < kRows; ++r) {
        ASSERT_EQ(std::bit_cast<uint32_t>(expected[r]), std::bit_cast<uint32_t>(got[r]))
            << simd_level_name(level) << " member " << m << " row " << r;
      }
      LinearFit a = baseline.linear_fit(individual, world.view());
      LinearFit b = wide.linear_fit(individual, world.view());
      ASSERT_EQ(std::bit_cast<uint64_t>(a.mse), std::bit_cast<uint64_t>(b.mse))
          << simd_level_name(level) << " member " << m;
      ASSERT_EQ(std::bit_cast<uint64_t>(a.b), std::bit_cast<uint64_t>(b.b));
      ASSERT_EQ(a.valid, b.valid);
    }
  }
}

TEST(DataTaskTest, LinearScalingRecoversOffsetAndFactorAndScoresMinusOneMinusRSquared) {
  const std::vector<float>& x = kQuadraticX;
  std::vector<float> y = quadratic_target();
  TaskWorld world({x}, y);
  auto square = world.read("(mul x0 x0)");
  LinearFit fit = world.task().linear_fit(*square, world.view());
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.a, 3.0, 1e-9);
  EXPECT_NEAR(fit.b, 2.0, 1e-9);
  EXPECT_NEAR(fit.mse, 0.0, 1e-9);
  EXPECT_NEAR(world.task().fitness(*square), 0.0f, 1e-9f);

  // x alone: the score is minus (1 - R^2) of the best line through the points.
  auto line = world.read("x0");
  double mean_x = 2.0, mean_y = 15.0, sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mean_x) * (y[i] - mean_y);
    sxx += (x[i] - mean_x) * (x[i] - mean_x);
    syy += (y[i] - mean_y) * (y[i] - mean_y);
  }
  double expected_r2 = sxy * sxy / (sxx * syy);
  EXPECT_NEAR(world.task().fitness(*line), -(1.0 - expected_r2), 1e-6);
}

TEST(DataTaskTest, ParsimonyPricesEachNodeAndFloorsTheErrorWhereFloatsCannotTellFitsApart) {
  TaskWorld world({kQuadraticX}, quadratic_target());
  auto line = world.read("x0");                                         // 1 node
  auto exact = world.read("(mul x0 x0)");                               // 3 nodes
  auto padded = world.read("(mul (add x0 (sub x0 x0)) (mul x0 c=1))");  // 9 nodes, exact too
  DataTask& task = world.task();
  float plain_line = task.fitness(*line);
  float plain_padded = task.fitness(*padded);
  EXPECT_EQ(task.unexplained(plain_line, 1), -static_cast<double>(plain_line));

  task.set_parsimony(0.1);
  // The target (3, 5, 11, 21, 35): its mean square over its variance, (15^2 + 139.2) / 139.2.
  double floor = std::pow(32.0 * std::numeric_limits<float>::epsilon(), 2) * (364.2 / 139.2);
  EXPECT_NEAR(task.error_floor(), floor, floor * 1e-12);
  // One node: no price; three: 1.1^2 times the error floored.
  EXPECT_EQ(task.fitness(*line), plain_line);
  EXPECT_FLOAT_EQ(task.fitness(*exact), static_cast<float>(-floor * 1.21));
  EXPECT_FLOAT_EQ(task.fitness(*padded), static_cast<float>(-floor * std::pow(1.1, 8)));
  // Of two exact fits, whose plain errors tie at 0, the shorter scores higher; the plain
  // error is given back, floored.
  EXPECT_EQ(plain_padded, 0.0f);
  EXPECT_GT(task.fitness(*exact), task.fitness(*padded));
  EXPECT_NEAR(task.unexplained(task.fitness(*padded), 9), floor, floor * 1e-6);
  EXPECT_NEAR(task.unexplained(task.fitness(*line), 1), -plain_line, 1e-7);
  auto constant = world.read("c=4");
  EXPECT_EQ(task.fitness(*constant), DataTask::kWorstScore);
  task.set_parsimony(0.0);
  EXPECT_EQ(task.fitness(*padded), plain_padded);
}

TEST(DataTaskTest, ExactTiesRankFitsAtTheFloorByLengthAndLeaveTheOtherScoresPlain) {
  TaskWorld world({kQuadraticX}, quadratic_target());
  auto line = world.read("x0");
  auto exact = world.read("(mul x0 x0)");
  auto padded = world.read("(mul (add x0 (sub x0 x0)) (mul x0 c=1))");
  // Off the floor by far less than the line: 2x^2 + x/1000.
  auto near = world.read("(add (mul x0 x0) (mul x0 c=0.0005))");
  DataTask& task = world.task();
  float plain_line = task.fitness(*line);
  float plain_near = task.fitness(*near);
  ASSERT_LT(-plain_near, -plain_line);
  ASSERT_GT(-static_cast<double>(plain_near), task.error_floor());

  task.set_exact_ties(true);
  double floor = task.error_floor();
  EXPECT_EQ(task.fitness(*line), plain_line);
  EXPECT_EQ(task.fitness(*near), plain_near);
  // Exact fits: the floor times length over max length + 1 (40 here).
  EXPECT_FLOAT_EQ(task.fitness(*exact), static_cast<float>(-floor * 3 / 41));
  EXPECT_FLOAT_EQ(task.fitness(*padded), static_cast<float>(-floor * 9 / 41));
  EXPECT_GT(task.fitness(*exact), task.fitness(*padded));
  EXPECT_GT(task.fitness(*padded), plain_near);
  // Given back as the floor: what the search reports is not below float32's reach.
  EXPECT_EQ(task.unexplained(task.fitness(*padded), 9), floor);
  EXPECT_EQ(task.unexplained(plain_near, 7), -static_cast<double>(plain_near));

  // A price keeps its own floor and ordering.
  task.set_parsimony(0.1);
  EXPECT_FLOAT_EQ(task.fitness(*padded), static_cast<float>(-floor * std::pow(1.1, 8)));
  task.set_parsimony(0.0);
  task.set_exact_ties(false);
  EXPECT_EQ(task.fitness(*padded), 0.0f);
}

TEST(DataTaskTest, NoiseTiesRankFitsWithinTheNoiseByLengthThenErrorAndLeaveTheOthersPlain) {
  // 2 x^2 on 300 rows across [-1, 1], with Gaussian noise of 0.05 (a share of about 0.007
  // of the target's variance); and the same rows without it.
  std::vector<float> x;
  std::vector<float> clean;
  std::vector<float> noisy;
  testing::ScriptedRandom random({}, 3);
  for (int k = 0; k < 300; ++k) {
    x.push_back(-1.0f + 2.0f * static_cast<float>(k) / 299.0f);
    clean.push_back(2.0f * x.back() * x.back());
    noisy.push_back(clean.back() + static_cast<float>(0.05 * normal_deviate()));
  }
  TaskWorld world({x}, noisy);
  DataTask& task = world.task();
  auto line = world.read("x0");
  auto square = world.read("(mul x0 x0)");
  auto padded = world.read("(mul (add x0 (sub x0 x0)) (mul x0 c=1))");
  // Near the square, both of 7 nodes, one nearer than the other.
  auto nearer = world.read("(add (mul x0 x0) (mul x0 c=0.001))");
  auto farther = world.read("(add (mul x0 x0) (mul x0 c=0.01))");
  // Far from it: the square plus a term the noise cannot hide.
  auto off = world.read("(add (mul x0 x0) (mul x0 c=1))");
  std::vector<Individual*> all{line.get(),   square.get(),  padded.get(),
                               nearer.get(), farther.get(), off.get()};
  std::vector<float> plain;
  for (Individual* individual : all) plain.push_back(task.fitness(*individual));

  task.set_noise_ties(2.0);
  double floor = task.tie_floor();
  ASSERT_NEAR(task.noise_share(), 0.05 * 0.05 / task.target_variance(),
              0.3 * 0.05 * 0.05 / task.target_variance());
  EXPECT_DOUBLE_EQ(floor, 2.0 * task.noise_share());
  // The fits near the square are within the floor; the line and `off` are not.
  for (size_t k : {1, 2, 3, 4}) ASSERT_LT(-plain[k], floor) << k;
  for (size_t k : {0, 5}) ASSERT_GT(-plain[k], floor) << k;
  std::vector<float> tied;
  for (Individual* individual : all) tied.push_back(task.fitness(*individual));
  // Outside the floor, the plain scores, the lower error the better.
  EXPECT_EQ(tied[0], plain[0]);
  EXPECT_EQ(tied[5], plain[5]);
  EXPECT_GT(tied[5], tied[0]);
  // Within it, the shorter first, whatever the errors (the padded square fits as well as
  // the square, `nearer` a little better); of one length, the lower error.
  EXPECT_GT(tied[1], tied[3]);
  EXPECT_GT(tied[3], tied[2]);
  ASSERT_LT(-plain[3], -plain[4]);
  EXPECT_GT(tied[3], tied[4]);
  // Every tied fit ranks above every fit outside the floor.
  EXPECT_GT(tied[2], tied[5]);
  // What the score stands for is the plain error, to the score's precision.
  for (size_t k = 0; k < all.size(); ++k) {
    EXPECT_NEAR(task.unexplained(tied[k], all[k]->length()), -static_cast<double>(plain[k]),
                1e-5 * floor)
        << k;
  }

  // A price keeps its own floor; off, the plain scores again.
  task.set_parsimony(0.1);
  EXPECT_NE(task.fitness(*padded), tied[2]);
  task.set_parsimony(0.0);
  task.set_noise_ties(0.0);
  EXPECT_EQ(task.tie_floor(), 0.0);
  EXPECT_EQ(task.fitness(*padded), plain[2]);

  // Without noise there are no ties at all: not even at float32's floor.
  TaskWorld exact({x}, clean);
  exact.task().set_noise_ties(2.0);
  EXPECT_EQ(exact.task().tie_floor(), 0.0);
  auto exact_padded = exact.read("(mul (add x0 (sub x0 x0)) (mul x0 c=1))");
  auto exact_square = exact.read("(mul x0 x0)");
  EXPECT_EQ(exact.task().fitness(*exact_padded), exact.task().fitness(*exact_square));
}

TEST(DataTaskTest, ScreeningSparesTheConstantsFitOnlyForAChildFarBehindItsReference) {
  TaskWorld world({kQuadraticX}, quadratic_target());
  DataTask& task = world.task();
  task.set_local_iterations(3);
  // x^2 + x/2: the fit takes the constant towards 0, and the error with it.
  const std::string text = "(mul x0 (add x0 c=0.5))";
  const float plain = task.score_plain(*world.read(text));
  ASSERT_LT(plain, -1e-4f);
  struct Case {
    double factor;
    DataTask::ScreenAgainst against;
    float victim;
    float parent;
    bool fitted;
  };
  const float far = plain / 3;      // an error a third of the child's
  const float near = plain / 1.5f;  // two thirds
  using A = DataTask::ScreenAgainst;
  const Case cases[] = {
      {0.0, A::kParent, far, far, true},                    // off
      {2.0, A::kParent, near, far, false},                  // 2 x 1/3 of its error: hopeless
      {2.0, A::kParent, far, near, true},                   // 2 x 2/3: promising
      {2.0, A::kVictim, far, near, false},                  // the victim decides
      {2.0, A::kVictim, near, far, true},                   //
      {4.0, A::kParent, near, far, true},                   // a wider bar
      {2.0, A::kParent, far, DataTask::kWorstScore, true},  // behind nothing
  };
  for (const Case& c : cases) {
    task.set_screening(c.factor, c.against);
    auto child = world.read(text);
    int64_t before = task.evaluations();
    float score = task.child_fitness(*child, c.victim, c.parent);
    EXPECT_EQ(child->fitness(), score);
    SCOPED_TRACE(::testing::Message() << c.factor << " " << static_cast<int>(c.against) << " "
                                      << c.victim << " " << c.parent);
    if (c.fitted) {
      EXPECT_GT(task.evaluations() - before, 1);
      EXPECT_GT(score, plain / 100);
      EXPECT_NE(child->values()[4], 0.5f);
    } else {
      // The one pass that screened it, and its plain score and constant.
      EXPECT_EQ(task.evaluations() - before, 1);
      EXPECT_EQ(score, plain);
      EXPECT_EQ(child->values()[4], 0.5f);
    }
  }
}

TEST(DataTaskTest, ConstantAndNonFiniteExpressionsScoreWorst) {
  std::vector<float> x{1.0f, 2.0f, 3.0f, 4.0f};
  std::vector<float> z{1.0f, 0.0f, -1.0f, 2.0f};
  TaskWorld world({x, z}, {1.0f, 0.0f, 1.0f, 5.0f});
  // A constant, a difference that cancels, variations drowned by float rounding or so
  // small beside their offset that the rounding is a share of them, and formulas that
  // are a NaN or an infinity on one row only (z is 0 on the second row, and negative on
  // the third): one such row makes the formula invalid.
  for (const char* text : {"c=4", "(sub x0 x0)", "(add c=10000 (mul c=0.001 (mul c=0.001 x0)))",
                           "(add x0 c=389152)", "(div x0 x1)", "(sqrt x1)", "(log x1)",
                           "(add x0 (log x1))", "(pow x1 c=0.5)", "(exp (mul x0 c=1000))"}) {
    auto individual = world.read(text);
    EXPECT_FALSE(world.task().linear_fit(*individual, world.view()).valid) << text;
    EXPECT_EQ(world.task().fitness(*individual), DataTask::kWorstScore) << text;
  }
  // Their guarded forms are defined on every row; an offset a thousand times the spread
  // still leaves it far above its rounding.
  for (const char* text : {"(sqrtabs x1)", "(powabs x1 c=0.5)", "(aq x0 x1)", "(add x0 c=1000)"}) {
    auto individual = world.read(text);
    EXPECT_GT(world.task().fitness(*individual), DataTask::kWorstScore) << text;
  }
}

TEST(DataTaskTest, CasesAreEvenlySpacedTrainingRowsAtMostTheBound) {
  struct Case {
    int rows;
    int most;
    std::vector<int64_t> first;  // the first case rows
    int64_t last;
  };
  const Case cases[] = {
      {20, DataTask::kMostCases, {0, 1, 2}, 19},
      {12, 5, {0, 2, 4, 7, 9}, 9},
      {1000, DataTask::kMostCases, {0, 3, 7, 11, 15}, 996},
      {256, DataTask::kMostCases, {0, 1}, 255},
      {257, DataTask::kMostCases, {0, 1}, 255},
      {3, 1, {0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<float> x(static_cast<size_t>(c.rows));
    for (size_t r = 0; r < x.size(); ++r) x[r] = static_cast<float>(r);
    TaskWorld world({x}, x);
    EXPECT_EQ(world.task().case_count(), 0);
    world.task().use_cases(c.most);
    const std::vector<int64_t>& rows = world.task().case_rows();
    ASSERT_EQ(world.task().case_count(), std::min(c.rows, c.most)) << c.rows;
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), rows.begin())) << c.rows;
    EXPECT_EQ(rows.back(), c.last) << c.rows;
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << c.rows;
    EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end()) << c.rows;
  }
}

TEST(DataTaskTest, CaseErrorsAreTheScaledResidualsAndInfiniteForTheWorst) {
  // y = x^2 on x = 0..3: the line fitted to x is 3x - 1, one off on every row.
  std::vector<float> x{0.0f, 1.0f, 2.0f, 3.0f};
  TaskWorld world({x}, {0.0f, 1.0f, 4.0f, 9.0f});
  world.task().use_cases(DataTask::kMostCases);
  struct Case {
    const char* formula;
    std::vector<float> errors;
  };
  const Case cases[] = {
      {"x0", {1, 1, 1, 1}},
      {"(mul x0 x0)", {0, 0, 0, 0}},
      {"(neg (mul x0 x0))", {0, 0, 0, 0}},
      {"c=2", {kInf, kInf, kInf, kInf}},
      {"(div x0 x0)", {kInf, kInf, kInf, kInf}},  // a NaN on the first row
  };
  for (const Case& c : cases) {
    auto individual = world.read(c.formula);
    world.task().fitness(*individual);
    for (bool just_scored : {true, false}) {
      std::vector<float> errors(4, -1.0f);
      world.task().case_errors(*individual, just_scored, errors);
      for (size_t k = 0; k < errors.size(); ++k) {
        if (std::isinf(c.errors[k])) {
          EXPECT_EQ(errors[k], c.errors[k]) << c.formula << " case " << k;
        } else {
          EXPECT_NEAR(errors[k], c.errors[k], 1e-5) << c.formula << " case " << k;
        }
      }
    }
  }
}

TEST(DataTaskTest, ConstantTableFollowsItsLayout) {
  std::vector<float> x{1.0f, 3.0f};  // mean 2, standard deviation 1
  TaskWorld world({x}, {0.0f, 1.0f});
  const ConstantTable& c = world.constants();
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[19], 20.0f);
  EXPECT_EQ(c[20], -1.0f);
  EXPECT_EQ(c[40], 0.5f);
  EXPECT_EQ(c[41], -0.5f);
  EXPECT_EQ(c[102], 1.5f);
  EXPECT_EQ(c[120], 0.001f);
  EXPECT_EQ(c[132], std::numbers::pi_v<float>);
  EXPECT_EQ(c[144], 2.0f);
  EXPECT_EQ(c[145], -2.0f);
  EXPECT_EQ(c[146], 1.0f);
  EXPECT_EQ(c[148], 0.01f);
  EXPECT_EQ(c[254], 1000.0f);
  for (float v : c) EXPECT_TRUE(std::isfinite(v));
}

TEST(DataTaskTest, RefusesMoreThanTheTableHolds) {
  std::vector<std::vector<float>> inputs(96, std::vector<float>{0.0f, 1.0f});
  DataView view;
  for (const auto& column : inputs) view.inputs.push_back(column.data());
  view.rows = 2;
  ConstantTable constants{};
  std::vector<const Operator*> four = every_operator();
  four.resize(4);
  EXPECT_THROW(DataTask(view, four, constants, 10), std::length_error);  // 96 + 1 + 4
  view.inputs.pop_back();
  EXPECT_NO_THROW(DataTask(view, four, constants, 10));  // 95 + 1 + 4 = 100
}

}  // namespace
}  // namespace vintrel
