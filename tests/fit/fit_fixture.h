// Small fits for the island, state and checkpoint tests: data made in memory and
// options that keep a run to a fraction of a second.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run_params.h"
#include "fit/error.h"
#include "fit/rational_start.h"
#include "fit/search.h"
#include "platform/random.h"

namespace vintrel::testing {

// The kind of the FitError `call` throws; none when it throws none.
template <typename Call>
std::optional<ErrorKind> error_kind(Call call) {
  try {
    call();
  } catch (const FitError& error) {
    return error.kind();
  }
  return std::nullopt;
}

// Rows of `inputs` inputs on a fixed scatter in [-2, 2] (no draws), or in [low, low + 4]
// for the inputs `lows` gives, the target by `f`.
class ScatterRows {
 public:
  ScatterRows(int inputs, int rows, const std::function<double(const std::vector<double>&)>& f,
              const std::vector<double>& lows = {})
      : columns_(static_cast<size_t>(inputs), std::vector<float>(static_cast<size_t>(rows))),
        target_(static_cast<size_t>(rows)) {
    for (int r = 0; r < rows; ++r) {
      std::vector<double> x;
      for (int i = 0; i < inputs; ++i) {
        // Irrational steps per input, so that no two inputs move together.
        double u = std::fmod((r + 1) * (0.6180339887 + 0.4142135623 * i), 1.0);
        double low = static_cast<size_t>(i) < lows.size() ? lows[static_cast<size_t>(i)] : -2.0;
        auto v = static_cast<float>(4.0 * u + low);
        columns_[static_cast<size_t>(i)][static_cast<size_t>(r)] = v;
        x.push_back(v);
      }
      target_[static_cast<size_t>(r)] = static_cast<float>(f(x));
    }
    for (const auto& column : columns_) view_.inputs.push_back(column.data());
    view_.target = target_.data();
    view_.rows = rows;
  }
  const DataView& view() const { return view_; }

 private:
  std::vector<std::vector<float>> columns_;
  std::vector<float> target_;
  DataView view_;
};

// y = a*b + a*a - 3/b on `rows` rows of inputs drawn from `seed`; the first three
// quarters train.
inline FitData formula_data(int rows = 200, uint32_t seed = 4) {
  FitData data;
  data.input_names = {"a", "b"};
  data.variables = data.input_names;
  data.target_name = "y";
  data.columns.assign(3, std::vector<float>(static_cast<size_t>(rows)));
  Pcg15 random(seed);
  for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
    float a = static_cast<float>(random.next()) / 8192.0f - 2.0f;
    float b = static_cast<float>(random.next()) / 16384.0f + 0.5f;
    data.columns[0][r] = a;
    data.columns[1][r] = b;
    data.columns[2][r] = a * b + a * a - 3.0f / b;
  }
  data.train_rows = rows * 3 / 4;
  data.operators = operators_named({"add", "sub", "mul", "div"});
  data.constants = make_constant_table(data.train());
  return data;
}

inline FitOptions small_options() {
  FitOptions options;
  options.population = 60;
  options.steps = 600;
  options.seed = 11;
  options.seed_given = true;
  options.max_length = 30;
  options.migrate_every = 100;
  options.migrants = 3;
  options.islands = 1;
  options.quiet = true;
  // The constants' optimisation at work, at a few passes a scoring.
  options.local_iterations = 2;
  // formula_data's formula is a ratio, which the rational start plants outright: the
  // search the tests watch runs without the starts unless a test asks for them.
  options.rational_start = false;
  options.power_start = false;
  return options;
}

// A folder of its own for each test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("vintrel_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
             std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The unexplained share of the target's variance of a start's model scaled a + b*f at best.
inline double planted_unexplained(const DataView& rows, const std::vector<const Operator*>& ops,
                                  const PlantedModel& model) {
  constexpr int16_t kLength = 40;
  ConstantTable constants = make_constant_table(rows);
  DataTask task(rows, ops, constants, kLength);
  RunParams params;
  params.set_max_expr_len(kLength);
  params.primitive_count = task.primitive_count();
  task.refresh_picker();
  Individual individual(params, task.picker(), task.primitives(), model.nodes, model.values);
  LinearFit fit = task.linear_fit(individual, task.train());
  return fit.valid ? fit.mse / task.target_variance() : 1.0;
}

// Where a start that runs after the rational start should plant nothing.
struct NothingCase {
  const char* name;
  int rows;
  std::vector<std::string> ops;
  int64_t most_passes;
  bool rational;  // the start told the rational start's best: the polynomial's
};

// Each case's start, `start(rows, ops, most_passes, better_than)`, on rows of one input
// whose target is `truth` (a polynomial where the case is `rational`, with the rational
// start's best as better_than), plants nothing.
template <typename Start>
void expect_nothing_planted(const std::vector<NothingCase>& cases,
                            const std::function<double(const std::vector<double>&)>& truth,
                            Start start) {
  auto polynomial = [](const auto& x) { return 1.0 + x[0] * x[0] - 0.5 * x[0]; };
  const std::vector<const Operator*> ratio_ops = operators_named({"add", "mul", "div"});
  for (const NothingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScatterRows rows(
        1, c.rows,
        c.rational ? std::function<double(const std::vector<double>&)>(polynomial) : truth);
    double better_than = std::numeric_limits<double>::infinity();
    if (c.rational)
      better_than = rational_start(rows.view(), ratio_ops, 40, 1, {true, true}).criterion;
    RationalStart planted = start(rows.view(), operators_named(c.ops), c.most_passes, better_than);
    EXPECT_TRUE(planted.models.empty());
  }
}

}  // namespace vintrel::testing
