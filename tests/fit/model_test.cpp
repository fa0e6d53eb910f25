// The model file: its JSON round trip, the atomic save, its faults, and predictions.
#include "fit/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fit/fit_fixture.h"

namespace vintrel {
namespace {

using testing::error_kind;

namespace fs = std::filesystem;

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("model_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      std::ofstream csv(dir_ / "data.csv");
      csv << "u,v,y\n";
      for (int i = 0; i < 60; ++i) {
        double u = -1.5 + i * 0.05;
        double v = std::sin(i * 0.7);
        csv << u << "," << v << "," << (2.0 * u * v + u + 0.25) << "\n";
      }
    }
    options_.data_path = (dir_ / "data.csv").string();
    options_.seed = 7;
    options_.seed_given = true;
    options_.population = 100;
    options_.steps = 3000;
    options_.max_length = 20;
    data_ = load_fit_data(options_);
    model_ = make_model(data_, options_, run_search(data_, options_, nullptr, {}));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  FitOptions options_;
  FitData data_;
  Model model_;
};

TEST_F(ModelTest, JsonRoundTripKeepsEverything) {
  std::string text = model_to_json(model_).dump(2);
  Model back = model_from_json(nlohmann::ordered_json::parse(text));
  EXPECT_EQ(model_to_json(back).dump(2), text);
  EXPECT_EQ(back.best.nodes, model_.best.nodes);
  EXPECT_EQ(back.constants, model_.constants);
  EXPECT_EQ(std::bit_cast<uint64_t>(back.best.a), std::bit_cast<uint64_t>(model_.best.a));
  EXPECT_EQ(back.front.size(), model_.front.size());
  EXPECT_EQ(back.inputs, (std::vector<std::string>{"u", "v"}));
  EXPECT_EQ(back.options.seed, 7u);
}

TEST_F(ModelTest, PredictionsAreTheScaledValuesTheSearchMeasured) {
  DataView train = data_.train();
  std::vector<double> predicted = predict(model_, train.inputs, train.rows);
  double squared = 0.0;
  for (int64_t r = 0; r < train.rows; ++r) {
    double e = train.target[r] - predicted[static_cast<size_t>(r)];
    squared += e * e;
  }
  EXPECT_EQ(std::sqrt(squared / static_cast<double>(train.rows)), model_.best.train.rmse);
}

TEST_F(ModelTest, SaveReplacesAtomicallyAndLeavesNothingOnFailure) {
  fs::path path = dir_ / "model.json";
  std::ofstream(path) << "old";
  save_model(model_, path.string());
  EXPECT_EQ(load_model(path.string()).best.expression, model_.best.expression);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);  // data.csv and model.json: no temporary left behind
  // The mode of any new file of the user's, not the temporary file's private one.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0666 & ~mask) & fs::perms::all);

  fs::path nowhere = dir_ / "no_such_folder" / "model.json";
  EXPECT_EQ(error_kind([&] { save_model(model_, nowhere.string()); }), ErrorKind::kIo);
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

struct BrokenModel {
  const char* name;
  const char* key;      // the key to change at the top level ("" for the whole text)
  const char* value;    // its new JSON value, or the whole text
  const char* message;  // expected after "<path>: "

  friend void PrintTo(const BrokenModel& c, std::ostream* os) { *os << c.name; }
};

class BrokenModelTest : public ModelTest, public ::testing::WithParamInterface<BrokenModel> {};

TEST_P(BrokenModelTest, OneClearLine) {
  const BrokenModel& c = GetParam();
  std::string text = c.value;
  if (*c.key != '\0') {
    nlohmann::ordered_json json = model_to_json(model_);
    if (std::string(c.value) == "remove") {
      json.erase(c.key);
    } else {
      json[c.key] = nlohmann::ordered_json::parse(c.value);
    }
    text = json.dump();
  }
  fs::path path = dir_ / "broken.json";
  std::ofstream(path) << text;
  try {
    load_model(path.string());
    FAIL() << c.name << " loaded";
  } catch (const FitError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::kModel);
    EXPECT_EQ(std::string(error.what()), path.string() + ": " + c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenModelTest,
    ::testing::Values(
        BrokenModel{"not_json", "", "{", "not a JSON file"},
        BrokenModel{"other_json", "", "{\"a\": 1}", "not a vintrel-fit model"},
        BrokenModel{"version", "version", "3", "model version 3 is not known"},
        BrokenModel{"no_inputs_key", "inputs", "remove", "key 'inputs' not found"},
        BrokenModel{"operator", "operators", "[\"add\", \"cube\"]",
                    "unknown operator 'cube' (known: add,sub,mul,div,neg,square,sqrt,exp,log,"
                    "sin,cos,tanh,abs,pow)"},
        BrokenModel{"constants", "constants", "[1, 2]", "'constants' must hold 256 numbers"},
        BrokenModel{"best", "best",
                    "{\"length\": 3, \"expression\": \"(add x0)\", \"infix\": \"\", \"a\": 0, "
                    "\"b\": 1, \"train\": {\"rmse\": 0, \"r2\": 0, \"rows\": 0}, \"test\": "
                    "{\"rmse\": 0, \"r2\": 0, \"rows\": 0}}",
                    "expression '(add x0)' does not read (code 3)"}),
    [](const ::testing::TestParamInfo<BrokenModel>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace vintrel
