// The noise variance estimated from neighbouring rows: near the noise put in, near zero
// without noise, and zero where the rows cannot tell.
#include "fit/noise_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/random.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

// A uniform draw in [0, 1) from the program's source.
double uniform() { return static_cast<double>(random15() & 0x7FFF) / 32768.0; }

// Columns of `rows` rows with inputs drawn uniformly from [-1, 1] and a target f(x) plus
// Gaussian noise of standard deviation `sd`, from the scripted source's seeded draws.
struct Data {
  Data(int inputs, int rows, const std::function<double(const std::vector<double>&)>& f, double sd,
       int copies = 1) {
    testing::ScriptedRandom random({}, 7);
    columns.assign(static_cast<size_t>(inputs), {});
    std::vector<double> x(static_cast<size_t>(inputs));
    for (int r = 0; r < rows; ++r) {
      for (double& v : x) v = 2.0 * uniform() - 1.0;
      // Copies of a row share its inputs, each with noise of its own.
      for (int c = 0; c < copies; ++c) {
        for (int j = 0; j < inputs; ++j) columns[static_cast<size_t>(j)].push_back(x[j]);
        target.push_back(static_cast<float>(f(x) + sd * normal_deviate()));
      }
    }
    for (const auto& column : columns) view.inputs.push_back(column.data());
    view.target = target.data();
    view.rows = static_cast<int64_t>(target.size());
  }

  double variance() const {
    double mean = 0.0;
    for (float v : target) mean += v;
    mean /= static_cast<double>(target.size());
    double squares = 0.0;
    for (float v : target) squares += (v - mean) * (v - mean);
    return squares / static_cast<double>(target.size());
  }

  std::vector<std::vector<float>> columns;
  std::vector<float> target;
  DataView view;
};

double line(const std::vector<double>& x) { return 1.0 + 2.0 * x[0]; }
double wave(const std::vector<double>& x) { return std::sin(3.0 * x[0]) + x[1] * x[1]; }

TEST(NoiseEstimateTest, GaussianNoiseOnSmoothFunctionsComesOutNearItsVariance) {
  struct Case {
    const char* name;
    int inputs;
    int rows;
    double (*f)(const std::vector<double>&);
    double sd;
    int copies;
  };
  for (const Case& c :
       {Case{"a line", 1, 400, line, 0.1, 1}, Case{"a line, every row twice", 1, 200, line, 0.1, 2},
        Case{"a wave in two inputs", 2, 600, wave, 0.05, 1}}) {
    Data data(c.inputs, c.rows, c.f, c.sd, c.copies);
    NoiseEstimate estimate = estimate_noise(data.view);
    double truth = c.sd * c.sd;
    EXPECT_NEAR(estimate.variance, truth, 0.25 * truth) << c.name;
    EXPECT_GT(estimate.degree, 0) << c.name;
  }
}

TEST(NoiseEstimateTest, NoiseFreeDataGivesAboutZero) {
  for (auto f : {line, wave}) {
    Data data(2, 300, f, 0.0);
    NoiseEstimate estimate = estimate_noise(data.view);
    // float32 rounding of the target is all the noise there is.
    EXPECT_LT(estimate.variance, 1e-9 * data.variance());
    EXPECT_GT(estimate.degree, 0);
  }
}

// Too few rows for a rough function, or an input that never varies: the neighbours show
// more than the noise, and the estimate says it cannot tell.
TEST(NoiseEstimateTest, RowsTooFarApartToShowTheFunctionGiveZero) {
  auto rough = [](const std::vector<double>& x) { return std::sin(25.0 * x[0]) * x[1]; };
  Data few(2, 15, rough, 0.0);
  NoiseEstimate estimate = estimate_noise(few.view);
  EXPECT_EQ(estimate.variance, 0.0);

  // One input value on every row: the target's spread, noise or not, is all there is.
  Data flat(
      1, 100, [](const std::vector<double>&) { return 0.0; }, 1.0);
  for (auto& v : flat.columns[0]) v = 0.5f;
  EXPECT_EQ(estimate_noise(flat.view).variance, 0.0);
  EXPECT_TRUE(std::isfinite(estimate_noise(flat.view).narrow));

  // Two rows leave no neighbours to fit.
  Data two(1, 2, line, 0.1);
  NoiseEstimate none = estimate_noise(two.view);
  EXPECT_EQ(none.variance, 0.0);
  EXPECT_EQ(none.degree, 0);
}

}  // namespace
}  // namespace vintrel
