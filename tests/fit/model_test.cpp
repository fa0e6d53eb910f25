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
#include <map>
#include <sstream>
#include <string>

#include "tests/fit/fit_fixture.h"
#include "tests/support/formula_text.h"
#include "tests/support/rounding.h"

namespace vintrel {
namespace {

using testing::error_kind;

// Cuts at each comma and trims nothing: "add,sub" gives two names and "a,,b" an empty one in the
// middle. Empty text gives an empty list, and a comma at the very end adds no name, since getline
// then has nothing left to read.
std::vector<std::string> split_names(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

namespace fs = std::filesystem;

// Fits a fresh model before each test: SetUp writes a CSV, loads it and runs a short seeded
// search, so the tests work on a real front and history. Tests may change model_ freely, since the
// next one builds its own.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder. Tests
    // within one process share the name, which works because they run one after another and each
    // starts from an emptied folder.
    dir_ = fs::path(::testing::TempDir()) / ("model_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      // The inner block ends the stream's life, which flushes and closes the file before
      // load_fit_data reads it below.
      std::ofstream csv(dir_ / "data.csv");
      csv << "u,v,y\n";
      for (int i = 0; i < 60; ++i) {
        // u climbs evenly from -1.5 to 1.45 while v swings as a sine, so neither column is a
        // multiple of the other and the product term in y can be told apart from the linear one.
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
    // The order matters: loading needs data_path from the options, the search needs the loaded
    // data, and the model is made from all three.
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
  // Comparing the text written again covers every field the writer puts out; the checks below look
  // at members of the model read back, which the text alone would not show to be right.
  EXPECT_EQ(model_to_json(back).dump(2), text);
  EXPECT_EQ(back.best.nodes, model_.best.nodes);
  EXPECT_EQ(back.constants, model_.constants);
  // Compares the bits, so even a changed last digit or a zero of the other sign shows; == would
  // take 0.0 and -0.0 as equal.
  EXPECT_EQ(std::bit_cast<uint64_t>(back.best.a), std::bit_cast<uint64_t>(model_.best.a));
  EXPECT_EQ(back.front.size(), model_.front.size());
  EXPECT_EQ(back.inputs, (std::vector<std::string>{"u", "v"}));
  EXPECT_EQ(back.options.seed, 7u);
}

// Each island's history keeps its evaluation counts when every point has one; a run
// resumed from a checkpoint that had none keeps its steps only, as older models do.
TEST_F(ModelTest, HistoryKeepsTheEvaluationsOfIslandsThatCountedThemAll) {
  SearchResult result = run_search(data_, options_, nullptr, {});
  // Each point is steps, evaluations, score, and a score is R² minus 1. So -2.0 is an R² of -1,
  // worse than predicting the mean, while -0.9 is an R² of 0.1 and is kept.
  result.history = {{{0, 5, -2.0f}, {3, 40, -0.5f}, {9, 90, -0.1f}},
                    {{0, HistoryPoint::kUnknown, -0.9f}, {4, 60, -0.2f}}};
  Model model = make_model(data_, options_, result);
  nlohmann::ordered_json json = model_to_json(model);
  // The first point is worse than the target's mean: not drawn.
  EXPECT_EQ(json["history"][0]["steps"], nlohmann::json::parse("[3, 9]"));
  // The count 5 goes together with its point at step 0, so the two lists stay of one length and
  // entry k of each belongs to the same point.
  EXPECT_EQ(json["history"][0]["evaluations"], nlohmann::json::parse("[40, 90]"));
  EXPECT_EQ(json["history"][1]["steps"], nlohmann::json::parse("[0, 4]"));
  // One unknown count is enough to leave the key out for the whole island, though its second point
  // has 60; a shorter list could not be matched to the steps.
  EXPECT_FALSE(json["history"][1].contains("evaluations"));
  Model back = model_from_json(json);
  ASSERT_EQ(back.history.size(), 2u);
  EXPECT_EQ(back.history[0].evaluations, (std::vector<int64_t>{40, 90}));
  // A missing key reads as an empty list, not as a fault, and writing the model again leaves it
  // out again, as the last check shows.
  EXPECT_TRUE(back.history[1].evaluations.empty());
  EXPECT_EQ(model_to_json(back), json);
}

TEST_F(ModelTest, EveryOptionComesBack) {
  // Values unlike the defaults, so that an option lost on either side shows.
  FitOptions& o = model_.options;
  // o refers to model_.options, so each assignment changes what is written next. No search runs
  // with these values, so they need not fit the data: the held-out file, for one, does not exist.
  o.target = "y";
  o.inputs = {"v", "u"};
  o.ops = {"mul", "sin"};
  o.population = 77;
  o.steps = 1234;
  o.time = 9;
  o.max_length = 13;
  o.test_fraction = 0.125;
  o.test_path = "held_out.csv";
  o.separator = ';';
  o.drop_invalid = true;
  o.na_values = {"-", "?"};
  o.islands = 6;
  o.migrate_every = 333;
  o.migrants = 2;
  o.selection = "lexicase";
  o.lexicase_pool = 9;
  o.noise_ties = 1.5;
  o.parsimony = 0.25;
  o.exact_ties = true;
  o.stop_when_exact = true;
  o.restart_after = 4321;
  o.restart_keep = 3;
  o.restart_share = 0.25;
  o.restart_front = true;
  o.rational_start = true;
  o.power_start = true;
  o.sum_weight = 15;
  o.sum_part = "small";
  o.sum_replace = true;
  o.short_start = 0.15;
  o.subtree_weight = 11;
  o.insert_weight = 12;
  o.delete_weight = 13;
  o.prune_weight = 14;
  o.mutation_changes = true;
  o.screen = 0.125;
  o.screen_against = "parent";
  o.reuse_duplicates = true;
  o.replacement = "crowding";
  o.victim = "worst";
  o.snap = true;  // unlike what a model without the field reads as
  Model back = model_from_json(model_to_json(model_));
  // True because all the keys of the search's own options were written; the test after this one
  // takes them away.
  EXPECT_TRUE(back.search_recorded);
  const FitOptions& b = back.options;
  EXPECT_EQ(b.data_path, o.data_path);
  EXPECT_EQ(b.target, o.target);
  EXPECT_EQ(b.inputs, o.inputs);
  EXPECT_EQ(b.ops, o.ops);
  EXPECT_EQ(b.population, o.population);
  EXPECT_EQ(b.steps, o.steps);
  EXPECT_EQ(b.time, o.time);
  // The seed stands at the top level of the JSON and not under "options", so the comparison of the
  // options objects below would not notice its loss.
  EXPECT_EQ(b.seed, o.seed);
  EXPECT_EQ(b.max_length, o.max_length);
  EXPECT_EQ(b.test_fraction, o.test_fraction);
  EXPECT_EQ(b.test_path, o.test_path);
  EXPECT_EQ(b.separator, o.separator);
  EXPECT_EQ(b.drop_invalid, o.drop_invalid);
  EXPECT_EQ(b.na_values, o.na_values);
  EXPECT_EQ(b.islands, o.islands);
  EXPECT_EQ(b.migrate_every, o.migrate_every);
  EXPECT_EQ(b.migrants, o.migrants);
  EXPECT_EQ(b.selection, o.selection);
  EXPECT_EQ(b.lexicase_pool, o.lexicase_pool);
  EXPECT_EQ(b.noise_ties, o.noise_ties);
  EXPECT_EQ(b.rational_start, o.rational_start);
  EXPECT_EQ(b.power_start, o.power_start);
  EXPECT_EQ(b.short_start, o.short_start);
  // The search's own options: written back as they were read.
  EXPECT_EQ(model_to_json(back).at("options"), model_to_json(model_).at("options"));
  // Off, it is not written, and a model without it reads as off.
  o.noise_ties = 0.0;
  // o still points into model_, so setting it changes this output, while b belongs to the model
  // read earlier and keeps the old values.
  EXPECT_FALSE(model_to_json(model_).at("options").contains("noise_ties"));
  EXPECT_EQ(model_from_json(model_to_json(model_)).options.noise_ties, 0.0);
  EXPECT_EQ(b.snap, o.snap);
  // A model from before snapping has no such field: its constants are unsnapped.
  nlohmann::ordered_json older = model_to_json(model_);
  older.at("options").erase("snap");
  EXPECT_FALSE(model_from_json(older).options.snap);
  // The same for a tournament's run: a model without the selection reads as one.
  o.selection = "tournament";
  o.lexicase_pool = 0;
  o.restart_share = 1.0;  // and for restarts of the whole population
  o.restart_front = false;
  o.rational_start = false;
  o.power_start = false;
  o.short_start = 0.0;
  // Only the weight is reset: sum_part is still "small" and sum_replace still true. With a weight
  // of 0 the writer must drop all three, which is why they read back below as "mate" and false.
  o.sum_weight = 0;  // and for a run without the sum
  nlohmann::ordered_json plain = model_to_json(model_);
  for (const char* key :
       {"selection", "lexicase_pool", "restart_share", "restart_front", "sum_weight", "sum_part",
        "sum_replace", "rational_start", "power_start", "short_start"}) {
    EXPECT_FALSE(plain.at("options").contains(key)) << key;
  }
  FitOptions read = model_from_json(plain).options;
  EXPECT_EQ(read.selection, "tournament");
  EXPECT_EQ(read.lexicase_pool, 0);
  EXPECT_EQ(read.restart_share, 1.0);
  EXPECT_FALSE(read.restart_front);
  EXPECT_FALSE(read.rational_start);
  EXPECT_FALSE(read.power_start);
  EXPECT_EQ(read.sum_weight, 0);
  EXPECT_EQ(read.sum_part, "mate");
  EXPECT_FALSE(read.sum_replace);
  EXPECT_EQ(read.short_start, 0.0);
}

// A model written before the search's options were recorded reads, and says it lacks them.
TEST_F(ModelTest, AModelWithoutTheSearchOptionsSaysSo) {
  nlohmann::ordered_json json = model_to_json(model_);
  for (const char* key :
       {"parsimony", "exact_ties", "stop_when_exact", "restart_after", "restart_keep",
        "subtree_weight", "insert_weight", "delete_weight", "prune_weight", "mutation_changes",
        "screen", "screen_against", "reuse_duplicates", "replacement", "victim"}) {
    // Erasing a key that is not there does nothing, so without this check a renamed option would
    // slip out of the test unnoticed. It also shows that these options are written at their
    // default values, unlike the selection or the sum.
    ASSERT_TRUE(json["options"].contains(key)) << key;
    json["options"].erase(key);
  }
  // With all of these keys gone the model still loads. One of them missing alone is a different
  // matter: the no_screen case below expects an error for it.
  EXPECT_FALSE(model_from_json(json).search_recorded);
}

TEST_F(ModelTest, PredictionsAreTheScaledValuesTheSearchMeasured) {
  DataView train = data_.train();
  std::vector<double> predicted = predict(model_, train.inputs, train.rows);
  double squared = 0.0;
  for (int64_t r = 0; r < train.rows; ++r) {
    double e = train.target[r] - predicted[static_cast<size_t>(r)];
    squared += e * e;
  }
  // Exact equality on purpose: predict must give the very doubles the search measured, and the
  // squares are added in row order, since another order could change the last bits of the sum.
  EXPECT_EQ(std::sqrt(squared / static_cast<double>(train.rows)), model_.best.train.rmse);
}

TEST_F(ModelTest, SaveReplacesAtomicallyAndLeavesNothingOnFailure) {
  fs::path path = dir_ / "model.json";
  // Puts a file in the way first, so that the save has to replace one and not just create it.
  std::ofstream(path) << "old";
  save_model(model_, path.string());
  EXPECT_EQ(load_model(path.string()).best.expression, model_.best.expression);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);  // data.csv and model.json: no temporary left behind
  // The mode of any new file of the user's, not the temporary file's private one.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // umask can only be read by setting it, hence the pair of calls above that puts it straight
  // back. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0666 & ~mask) & fs::perms::all);

  // The parent folder is missing, so the save must fail with an I/O error and must not create the
  // folder on the way.
  fs::path nowhere = dir_ / "no_such_folder" / "model.json";
  EXPECT_EQ(error_kind([&] { save_model(model_, nowhere.string()); }), ErrorKind::kIo);
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

// One way to spoil a good model file and the message it must give. The pointers own nothing: what
// they point to must live until the tests have run, as literals and the namespace-level strings
// below do.
struct BrokenModel {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* key;      // a JSON pointer to the value to change ("" for the whole text)
  const char* value;    // its new JSON value ("remove": none), or the whole text
  const char* message;  // expected after "<path>: "

  // GoogleTest finds this by argument-dependent lookup and prints the case's name in its reports;
  // without it, it would fall back to dumping the struct's bytes.
  friend void PrintTo(const BrokenModel& c, std::ostream* os) { *os << c.name; }
};

// ModelTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base. Each case therefore fits its own model in
// SetUp.
class BrokenModelTest : public ModelTest, public ::testing::WithParamInterface<BrokenModel> {};

TEST_P(BrokenModelTest, OneClearLine) {
  const BrokenModel& c = GetParam();
  std::string text = c.value;
  if (*c.key != '\0') {
    nlohmann::ordered_json json = model_to_json(model_);
    nlohmann::ordered_json::json_pointer at(c.key);
    // The bare word is not valid JSON, so it cannot be mistaken for a new value; a string value
    // would carry its own quotes.
    if (std::string(c.value) == "remove") {
      // Erasing works on the object that holds the key, so the pointer is split: "/options/screen"
      // erases "screen" from "/options", and "/inputs" erases "inputs" from the whole document.
      json[at.parent_pointer()].erase(at.back());
    } else {
      // The value is parsed, so 0 becomes a number and "2" in quotes a string, which the version
      // cases tell apart.
      json[at] = nlohmann::ordered_json::parse(c.value);
    }
    text = json.dump();
  }
  fs::path path = dir_ / "broken.json";
  // The unnamed stream closes at the end of this statement, so the file is complete before
  // load_model opens it.
  std::ofstream(path) << text;
  try {
    load_model(path.string());
    // Without this a broken file that loads would pass the test, as no check below would run.
    FAIL() << c.name << " loaded";
  } catch (const FitError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::kModel);
    // The whole message is compared, path included, so any change of wording in the reader has to
    // be made in the table below too.
    EXPECT_EQ(std::string(error.what()), path.string() + ": " + c.message);
  }
}

// 256 constants, one beyond float32.
const std::string kWideConstants = [] {
  // The list has the right length, 1 + 255 entries, so the count check passes and the range check
  // is the one reached: float32 ends near 3.4e38.
  std::string text = "[1e300";
  for (int i = 1; i < 256; ++i) text += ", 1";
  return text + "]";
}();
// An object of more keys than any model has.
const std::string kManyKeys = [] {
  std::string text = "{";
  // Counting from 0 up to and including the limit makes one key more than is allowed. None of the
  // real options is among them, so the expected message also shows that the size is checked before
  // any key is looked up.
  for (int i = 0; i <= kMostModelKeys; ++i)
    text += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": 0";
  return text + "}";
}();

// Each case spoils one thing in an otherwise good file. The expected texts spell out the operator
// list, the model version, the 256 constants and the limit of 1000 keys, so changing one of those
// means changing it here as well.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenModelTest,
    ::testing::Values(
        BrokenModel{"not_json", "", "{", "not a JSON file"},
        BrokenModel{"other_json", "", "{\"a\": 1}", "not a vintrel-fit model"},
        BrokenModel{"version_0", "/version", "0",
                    "model version 0 is not known (this vintrel-fit reads version 2)"},
        BrokenModel{"version_3", "/version", "3",
                    "model version 3 is not known (this vintrel-fit reads version 2)"},
        BrokenModel{"version_text", "/version", "\"2\"",
                    "model version \"2\" is not known (this vintrel-fit reads version 2)"},
        BrokenModel{"version_1", "/version", "1",
                    "model version 1 was fitted with the protected operators of earlier "
                    "releases, which this vintrel-fit does not have; fit it again"},
        BrokenModel{"meaning", "/operator_meanings", "[\"a + b\", \"a - b\", \"a*b\", \"b/a\"]",
                    "operator 'div' computes a/b here, not b/a as in the model"},
        BrokenModel{"no_inputs_key", "/inputs", "remove", "key 'inputs' not found"},
        BrokenModel{"no_inputs", "/inputs", "[]", "the model has no inputs"},
        BrokenModel{"variables", "/variables", "[\"u\"]",
                    "'variables' must name each of the 2 inputs"},
        BrokenModel{"no_variables", "/variables", "remove", "key 'variables' not found"},
        BrokenModel{"operator", "/operators", "[\"add\", \"cube\"]",
                    "unknown operator 'cube' (known: add,sub,mul,div,neg,square,sqrt,exp,log,"
                    "sin,cos,tanh,abs,pow,sqrtabs,logabs,powabs,aq)"},
        BrokenModel{"constants", "/constants", "[1, 2]", "'constants' must hold 256 numbers"},
        BrokenModel{"unreadable", "/best/expression", "\"(add x0)\"",
                    "expression '(add x0)' does not read (code 3)"},
        BrokenModel{"trailing_text", "/best/expression", "\"(mul x0 x1) x0\"",
                    "expression '(mul x0 x1) x0' goes on after its end ('x0')"},
        BrokenModel{"length", "/best",
                    "{\"length\": 99, \"expression\": \"(mul x0 x1)\", \"infix\": \"\", "
                    "\"infix_full\": \"\", "
                    "\"a\": 0, "
                    "\"b\": 1, \"score\": 0, \"train\": {\"rmse\": 0, \"r2\": 0, \"rows\": 0, "
                    "\"nonfinite\": 0}, \"validation\": {\"rmse\": 0, \"r2\": 0, \"rows\": 0, "
                    "\"nonfinite\": 0}, "
                    "\"test\": {\"rmse\": 0, \"r2\": 0, \"rows\": 0, \"nonfinite\": 0}}",
                    "expression '(mul x0 x1)' is not of the length the model gives"},
        BrokenModel{"front_entry", "/front/0/expression", "\"(sub x0)\"",
                    "expression '(sub x0)' does not read (code 3)"},
        BrokenModel{"no_drop_invalid", "/options/drop_invalid", "remove",
                    "key 'drop_invalid' not found"},
        BrokenModel{"seed_a_float", "/seed", "1e300",
                    "'seed' must be an integer from 0 to 4294967295"},
        BrokenModel{"steps_a_fraction", "/options/steps", "2.5",
                    "'steps' must be an integer from -9223372036854775808 to 9223372036854775807"},
        BrokenModel{"length_beyond_int", "/best/length", "1e20",
                    "'length' must be an integer from -2147483648 to 2147483647"},
        BrokenModel{"constant_beyond_float", "/constants", kWideConstants.c_str(),
                    "'constants' must hold 256 float32 numbers"},
        BrokenModel{"history_evaluations", "/history",
                    "[{\"steps\": [1, 2], \"rmse\": [1, 0.5], \"evaluations\": [10]}]",
                    "a history's 'steps' and 'evaluations' differ in length"},
        BrokenModel{"history_evaluations_fractions", "/history",
                    "[{\"steps\": [1], \"rmse\": [1], \"evaluations\": [2.5]}]",
                    "'evaluations' must hold integers"},
        BrokenModel{"replacement", "/options/replacement", "\"sideways\"",
                    "'replacement' must be one of always, victim, parent, crowding"},
        BrokenModel{"selection", "/options/selection", "\"roulette\"",
                    "'selection' must be one of tournament, lexicase, lexicase-mate"},
        BrokenModel{"victim", "/options/victim", "\"best\"",
                    "'victim' must be one of tournament, worst"},
        BrokenModel{"screen_against", "/options/screen_against", "7",
                    "type must be string, but is number"},
        BrokenModel{"no_screen", "/options/screen", "remove", "key 'screen' not found"},
        BrokenModel{"restart_after_a_fraction", "/options/restart_after", "0.5",
                    "'restart_after' must be an integer from -9223372036854775808 to "
                    "9223372036854775807"},
        BrokenModel{"many_keys", "/options", kManyKeys.c_str(),
                    "an object of more than 1000 keys"}),
    [](const ::testing::TestParamInfo<BrokenModel>& param_info) {
      return std::string(param_info.param.name);
    });

// Every front entry of real runs, read back from its printed text by the tests' own
// evaluator, gives what predict gives on every row (training, validation and test).
TEST(ModelRoundTripTest, EveryFrontEntryComputesWhatItPrints) {
  // Counts the formulas checked, so that empty or tiny fronts cannot let the test pass without
  // having compared anything.
  int entries = 0;
  // Together the five sets offer every operator named in the unknown-operator message above; a new
  // operator needs a place in one of them to be tried here.
  for (const char* ops : {"add,sub,mul,div", "add,sub,mul,div,sqrt,log,exp", "add,mul,pow,neg,sin",
                          "add,sub,mul,sqrtabs,logabs,powabs,aq", "mul,sub,square,cos,tanh,abs"}) {
    FitData data = testing::formula_data(160, 9);
    data.operators = operators_named(split_names(ops));
    // Made before the search, because the search and the checking task below must use the same
    // table.
    data.constants = make_constant_table(data.train());
    FitOptions options = testing::small_options();
    options.ops = split_names(ops);
    options.steps = 3000;
    Model model = make_model(data, options, run_search(data, options, nullptr, {}));
    // The printed text names its inputs, so the evaluator looks them up by name, while predict
    // takes them by position: a is input 0 and b input 1. Both hold pointers into data, which
    // outlives them.
    std::map<std::string, const float*> named{{"a", data.columns[0].data()},
                                              {"b", data.columns[1].data()}};
    std::vector<const float*> inputs{data.columns[0].data(), data.columns[1].data()};
    auto rows = static_cast<int64_t>(data.columns[0].size());
    // Every row (the training rows come first in the columns), for the rounding bound.
    DataView all = data.train();
    all.rows = rows;
    DataTask task(all, data.operators, data.constants, 40);
    RunParams params;
    params.set_max_expr_len(40);
    task.prepare(params);
    for (const FittedFormula& f : model.front) {
      std::vector<double> want = predict(model, f, inputs, rows);
      std::vector<double> carried = testing::rounding_bound(task, params, f.nodes, f.values, all);
      // Rounding at the scale of the formula's values (a - b*f near 0 keeps its terms'),
      // and the rounding its own values carry, where its terms cancel.
      double scale = 0.0;
      // The largest prediction sets a floor for the tolerance. With a scale of 100, a row whose
      // value is 0.001 may be off by about 1e-4; the relative part alone would allow only 1e-7.
      for (double v : want) scale = std::max(scale, std::fabs(v));
      for (const std::string& text : {f.infix, f.infix_full}) {
        for (size_t r = 0; r < want.size(); ++r) {
          double got = testing::evaluate_formula(text, named, r);
          // The bound is for the bare formula f, and the prediction is a + b*f, so its rounding
          // grows by |b|, while a adds none of it.
          double rounding = std::fabs(f.b) * carried[r];
          ASSERT_NEAR(got, want[r], 1e-4 * std::fabs(want[r]) + 1e-6 * scale + rounding)
              << ops << ": " << text;
        }
      }
      ++entries;
    }
  }
  EXPECT_GT(entries, 15);
}

}  // namespace
}  // namespace vintrel
