// Real-valued constants: their draws, their perturbation, the derivatives of the
// optimiser against finite differences, and the optimisation's effect on a score and
// its count of evaluations.
#include "fit/constant_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rnd.h"
#include "engine/run_params.h"
#include "fit/data_task.h"
#include "platform/random.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace testing {

// A data task over two inputs and a target the fixture owns.
class Fixture {
 public:
  explicit Fixture(int rows = 300, int16_t max_length = 40) {
    inputs_.assign(2, std::vector<float>(static_cast<size_t>(rows)));
    target_.resize(static_cast<size_t>(rows));
    Pcg15 random(3);
    for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
      float a = static_cast<float>(random.next()) / 8192.0f - 2.0f;   // -2..2
      float b = static_cast<float>(random.next()) / 16384.0f + 0.5f;  // 0.5..2.5
      inputs_[0][r] = a;
      inputs_[1][r] = b;
      target_[r] = 2.5f * a * a - 0.75f * b + std::sin(1.3f * b);
    }
    for (const auto& column : inputs_) view_.inputs.push_back(column.data());
    view_.target = target_.data();
    view_.rows = rows;
    for (const Operator& op : all_operators()) ops_.push_back(&op);
    constants_ = make_constant_table(view_);
    task_ = std::make_unique<DataTask>(view_, ops_, constants_, max_length);
    params_.set_max_expr_len(max_length);
    picker_ = &task_->prepare(params_);
  }

  std::unique_ptr<Individual> read(const std::string& text) {
    const Node leaf{0, 0};
    auto individual =
        std::make_unique<Individual>(params_, *picker_, task_->primitives(), std::span(&leaf, 1));
    std::istringstream in(text);
    EXPECT_EQ(individual->read(in, 1), kReadOk) << text;
    return individual;
  }
  std::unique_ptr<Individual> grow() {
    return std::make_unique<Individual>(params_, *picker_, task_->primitives());
  }

  DataTask& task() { return *task_; }
  RunParams& params() { return params_; }

 private:
  std::vector<std::vector<float>> inputs_;
  std::vector<float> target_;
  DataView view_;
  std::vector<const Operator*> ops_;
  ConstantTable constants_{};
  std::unique_ptr<DataTask> task_;
  RunParams params_;
  PickTable* picker_ = nullptr;
};

TEST(ConstantsTest, NewConstantsComeFromTheTableOrAScaledNormal) {
  Fixture world;
  const Primitive& constant = *world.task().primitives()[world.task().constant_op()];
  ASSERT_TRUE(constant.has_value);
  // The inputs' root mean square: a over -2..2 and b over 0.5..2.5.
  EXPECT_NEAR(world.task().constant_scale(), std::sqrt((4.0 / 3.0 + 31.0 / 12.0) / 2.0), 0.05);
  {
    ScriptedRandom random({raw_for(0, 2), raw_for(41, 256)});
    EXPECT_EQ(constant.new_value(), world.task().constants()[41]);
    EXPECT_EQ(random.consumed(), 2);
  }
  {
    // u1 = e^-2 and u2 = 0 give z = sqrt(4) * cos(0) = 2, within the draws' resolution.
    auto u1 = static_cast<int32_t>(std::exp(-2.0) * 1073741824.0);
    ScriptedRandom random({raw_for(1, 2), u1 >> 15, u1 & 0x7FFF, 0, 0});
    EXPECT_NEAR(constant.new_value(), 2.0 * world.task().constant_scale(), 1e-4);
    EXPECT_EQ(random.consumed(), 5);
  }
}

TEST(ConstantsTest, PerturbationMovesOneConstantAndNothingElse) {
  Fixture world;
  auto individual = world.read("(add (mul c=2 x0) (sub c=-3 (mul x1 c=0.5)))");
  std::vector<float> before(individual->values(), individual->values() + individual->length());
  std::vector<Node> nodes(individual->nodes(), individual->nodes() + individual->length());
  for (int16_t pick = 0; pick < 3; ++pick) {
    auto child = std::make_unique<Individual>(*individual);
    ScriptedRandom random({raw_for(pick, 3)});
    world.task().mutate_values(*child);
    EXPECT_EQ(random.consumed(), 5);
    int changed = 0;
    for (int16_t i = 0; i < child->length(); ++i) {
      EXPECT_EQ(child->nodes()[i], nodes[static_cast<size_t>(i)]);
      changed += child->values()[i] != before[static_cast<size_t>(i)] ? 1 : 0;
    }
    EXPECT_EQ(changed, 1) << "pick " << pick;
  }
  auto none = world.read("(mul x0 x1)");
  ScriptedRandom random;
  world.task().mutate_values(*none);
  EXPECT_EQ(random.consumed(), 1);
}

TEST(ConstantFitTest, DerivativesMatchFiniteDifferencesOnGrownFormulas) {
  Fixture world(40);
  ConstantFitter fitter(world.task(), 40);
  int checked = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    ScriptedRandom random({}, seed);
    auto individual = world.grow();
    int k = fitter.constant_count(*individual);
    if (k == 0) continue;
    int n = 40;
    std::vector<float> f(static_cast<size_t>(n));
    std::vector<double> d(static_cast<size_t>(n * k));
    fitter.derivatives(*individual, 0, n, f.data(), d.data());
    std::vector<int16_t> constants;
    for (int16_t i = 0; i < individual->length(); ++i) {
      if (individual->nodes()[i].op == world.task().constant_op()) constants.push_back(i);
    }
    for (int c = 0; c < k; ++c) {
      float& v = individual->values()[constants[static_cast<size_t>(c)]];
      float keep = v;
      // Central differences in float at two steps, both large enough to stand above
      // rounding; where they disagree (f bends, oscillates or is bounded near here) a
      // difference says nothing and the row is passed over.
      float h = std::max(2e-3f, std::fabs(keep) * 2e-3f);
      auto difference = [&](float step) {
        std::vector<float> up(static_cast<size_t>(n));
        std::vector<float> down(static_cast<size_t>(n));
        std::vector<double> ignored(static_cast<size_t>(n * k));
        v = keep + step;
        fitter.derivatives(*individual, 0, n, up.data(), ignored.data());
        v = keep - step;
        fitter.derivatives(*individual, 0, n, down.data(), ignored.data());
        v = keep;
        std::vector<double> slope(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r)
          slope[r] = (static_cast<double>(up[r]) - down[r]) / (2.0 * step);
        return slope;
      };
      std::vector<double> coarse = difference(h);
      std::vector<double> fine = difference(h / 2);
      for (int r = 0; r < n; ++r) {
        double numeric = fine[static_cast<size_t>(r)];
        double analytic = d[static_cast<size_t>(r * k + c)];
        // A change of f below a few float steps of f is not resolved: f is flat in float
        // where it is not in the reals.
        bool resolved = std::fabs(numeric) * h > 1e-6 * std::fabs(f[r]);
        if (!resolved || !std::isfinite(numeric) || std::fabs(f[r]) > 1e3f ||
            std::fabs(coarse[static_cast<size_t>(r)] - numeric) >
                2e-3 * (1.0 + std::fabs(numeric))) {
          continue;
        }
        // A wrong rule is off by a factor or a sign; float rounding of the forward pass,
        // to which the differences are exposed, stays within a few percent.
        EXPECT_NEAR(analytic, numeric, 5e-2 * (1.0 + std::fabs(numeric)))
            << "seed " << seed << " constant " << c << " row " << r;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 2000);
}

TEST(ConstantFitTest, EveryInstructionSetLevelGivesTheSameDerivatives) {
  Fixture world(300);  // a full block of rows and a partial one
  ConstantFitter baseline(world.task(), 40, SimdLevel::kBaseline);
  int compared = 0;
  for (int l = 1; l < kSimdLevels; ++l) {
    auto level = static_cast<SimdLevel>(l);
    if (!simd_level_supported(level)) continue;
    ConstantFitter wide(world.task(), 40, level);
    for (uint32_t seed = 1; seed <= 200; ++seed) {
      ScriptedRandom random({}, seed);
      auto individual = world.grow();
      auto k = static_cast<size_t>(baseline.constant_count(*individual));
      if (k == 0) continue;
      for (int64_t begin : {int64_t{0}, int64_t{DataTask::kBlockRows}}) {
        int n = static_cast<int>(std::min<int64_t>(DataTask::kBlockRows, 300 - begin));
        std::vector<float> f(static_cast<size_t>(n));
        std::vector<float> g(static_cast<size_t>(n));
        std::vector<double> d(static_cast<size_t>(n) * k);
        std::vector<double> e(static_cast<size_t>(n) * k);
        baseline.derivatives(*individual, begin, n, f.data(), d.data());
        wide.derivatives(*individual, begin, n, g.data(), e.data());
        for (size_t i = 0; i < d.size(); ++i) {
          ASSERT_EQ(std::bit_cast<uint64_t>(d[i]), std::bit_cast<uint64_t>(e[i]))
              << simd_level_name(level) << " seed " << seed << " entry " << i;
        }
        compared += static_cast<int>(d.size());
      }
    }
  }
  if (!simd_level_supported(SimdLevel::kAvx2)) GTEST_SKIP() << "no wider level here";
  EXPECT_GT(compared, 10000);
}

TEST(ConstantFitTest, EveryOperatorHasARule) {
  Fixture world(20);
  ConstantFitter fitter(world.task(), 40);
  // Each operator applied to a constant, whose derivative then follows that operator's
  // rule alone; a missing rule gives 0 where the difference does not.
  for (const Operator& op : all_operators()) {
    std::string text = op.arity == 1 ? "(" + std::string(op.name) + " (add x1 c=0.7))"
                                     : "(" + std::string(op.name) + " x1 (add x1 c=0.7))";
    auto individual = world.read(text);
    std::vector<float> f(20);
    std::vector<double> d(20);
    fitter.derivatives(*individual, 0, 20, f.data(), d.data());
    float& v = individual->values()[op.arity == 1 ? 3 : 4];
    v = 0.7f + 1e-3f;
    std::vector<float> up(20);
    std::vector<double> ignored(20);
    fitter.derivatives(*individual, 0, 20, up.data(), ignored.data());
    double numeric = (static_cast<double>(up[3]) - f[3]) / 1e-3;
    EXPECT_NEAR(d[3], numeric, 2e-2 * (1.0 + std::fabs(numeric))) << op.name;
  }
}

TEST(ConstantFitTest, ScoringOptimisesTheConstantsAndCountsEveryPass) {
  struct Case {
    const char* expression;
    int iterations;
    bool improves;
  };
  const Case cases[] = {
      {"(add (mul c=1 (square x0)) (add (mul c=0.1 x1) (sin (mul c=1 x1))))", 0, false},
      {"(add (mul c=2 (square x0)) (add (mul c=-0.5 x1) (sin (mul c=1.2 x1))))", 10, true},
      {"(add (square x0) x1)", 10, false},    // no constants: a plain scoring
      {"(mul x0 (sub c=1 c=1))", 10, false},  // constant over the rows: not optimised
  };
  for (const Case& c : cases) {
    Fixture world;
    DataTask& task = world.task();
    auto individual = world.read(c.expression);
    float plain = task.score_plain(*individual);
    task.set_local_iterations(c.iterations);
    int64_t before = task.evaluations();
    float score = task.fitness(*individual);
    int64_t passes = task.evaluations() - before;
    EXPECT_GE(score, plain) << c.expression;
    if (c.improves) {
      // The truth is within reach: 2.5 a^2 - 0.75 b + sin(1.3 b).
      EXPECT_GT(score, -1e-6f) << c.expression;
      EXPECT_LT(plain, -1e-3f) << c.expression;
      // The plain pass; the solver's residual passes (its first, and at most 2 an
      // iteration) and its Jacobian passes (one an iteration); the scoring of what it
      // found.
      EXPECT_GE(passes, 4) << c.expression;
      EXPECT_LE(passes, 1 + (2 * c.iterations + 1) + c.iterations + 1) << c.expression;
      // The constants written back are the ones that score so.
      EXPECT_EQ(task.score_plain(*individual), score) << c.expression;
    } else {
      EXPECT_EQ(score, plain) << c.expression;
      EXPECT_EQ(passes, 1) << c.expression;
    }
  }
}

// A scoring starts the solver from its own plain pass and takes the score of the solver's
// end point from the solver's last residuals where it can: the scores and constants must
// be those of the long way (a fresh residual pass to start, a fresh pass to score), with
// fewer passes.
TEST(ConstantFitTest, ScoringReusesItsPassesAndScoresAsFreshPassesWould) {
  Fixture world(64);
  DataTask& task = world.task();
  ConstantFitter reference(task, 40);
  ScriptedRandom random({}, 2024);
  int optimised = 0;
  int64_t saved = 0;
  for (int iterations : {1, 3, 10}) {
    task.set_local_iterations(iterations);
    for (int i = 0; i < 300; ++i) {
      auto grown = world.grow();
      Individual fresh(*grown);
      LinearFit start = task.linear_fit(fresh, task.train());
      if (reference.constant_count(fresh) == 0 || !start.valid) continue;
      ++optimised;
      float plain = task.score_plain(fresh);
      int64_t long_way = 1 + reference.fit(fresh, start.a, start.b, iterations) + 1;
      float refit = task.score_plain(fresh);
      if (!(refit > plain)) {
        std::copy(grown->values(), grown->values() + grown->capacity(), fresh.values());
      }
      int64_t before = task.evaluations();
      float score = task.fitness(*grown);
      int64_t passes = task.evaluations() - before;
      EXPECT_EQ(score, std::max(plain, refit)) << i;
      for (int16_t n = 0; n < grown->length(); ++n) {
        ASSERT_EQ(grown->values()[n], fresh.values()[n]) << i << " node " << n;
      }
      EXPECT_LE(passes, long_way - 1) << i;
      saved += long_way - passes;
    }
  }
  ASSERT_GT(optimised, 100);
  // Most fits end at a point whose residuals they took, or where they began.
  EXPECT_GT(saved, 3 * optimised / 2);
}

// The errors on the cases that a scoring leaves (from its own passes, whichever the
// member ends with) are those worked out afresh for the member it leaves, bit for bit,
// and working them out costs no counted pass.
TEST(ConstantFitTest, CaseErrorsOfAScoringAreThoseWorkedOutAfresh) {
  for (int rows : {20, 700}) {
    Fixture world(rows);
    DataTask& task = world.task();
    task.use_cases(DataTask::kMostCases);
    auto cases = static_cast<size_t>(task.case_count());
    ScriptedRandom random({}, 77);
    int finite = 0;
    for (int iterations : {0, 3, 10}) {
      task.set_local_iterations(iterations);
      for (int i = 0; i < 150; ++i) {
        auto grown = world.grow();
        task.fitness(*grown);
        std::vector<float> scored(cases), afresh(cases);
        task.case_errors(*grown, true, scored);
        int64_t before = task.evaluations();
        task.case_errors(*grown, false, afresh);
        EXPECT_EQ(task.evaluations(), before);
        for (size_t k = 0; k < cases; ++k) {
          ASSERT_EQ(std::bit_cast<uint32_t>(scored[k]), std::bit_cast<uint32_t>(afresh[k]))
              << rows << " rows, " << iterations << " iterations, formula " << i << ", case " << k;
        }
        finite += std::isfinite(scored[0]) ? 1 : 0;
      }
    }
    EXPECT_GT(finite, 100) << rows;
  }
}

TEST(ConstantFitTest, AnExactFormulaKeepsItsConstants) {
  Fixture world;
  DataTask& task = world.task();
  task.set_local_iterations(10);
  auto exact =
      world.read("(add (mul c=2.5 (square x0)) (add (mul c=-0.75 x1) (sin (mul c=1.3 x1))))");
  const std::vector<float> before(exact->values(), exact->values() + exact->length());
  EXPECT_GT(task.fitness(*exact), -1e-6f);
  for (int16_t i = 0; i < exact->length(); ++i) {
    EXPECT_NEAR(exact->values()[i], before[static_cast<size_t>(i)], 1e-3) << i;
  }
}

}  // namespace testing
}  // namespace vintrel
