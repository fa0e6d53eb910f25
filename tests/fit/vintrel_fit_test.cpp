// vintrel-fit end to end: the binary on small CSV files the test writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fit/infix.h"
#include "fit/model.h"
#include "fit/table.h"
#include "platform/random.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

// What one run of the program left behind. A status of -1 means that it did not exit on its own,
// so it cannot be mistaken for an exit code, which lies in 0 to 255.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file in binary mode, so comparisons of its result are comparisons of bytes. A
// file that cannot be opened gives an empty string, the same as an empty file; a test that needs
// the file to exist has to check that separately.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a directory of its own and the helpers to fill it, run the program in it and
// pick numbers out of the report. The helpers keep their files under dir_, so nothing passes from
// one test to the next.
class VintrelFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test processes running at once apart, the test name keeps the tests
    // of one process apart.
    dir_ = fs::path(::testing::TempDir()) /
           ("vintrel_fit_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process that died before TearDown can leave a directory under the same name, since process
    // ids are used again. It goes first, so that checks for absent files start from an empty
    // directory.
    fs::remove_all(dir_);
    // The plural form matters: the name of a parameterised test holds a slash, as in
    // "OneLineStatusTwoAndNoFile/one_row", which makes two levels of directory here.
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Only builds the name and creates nothing, so it also serves for files that the program is to
  // write and for files that must not exist.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes `rows` rows of `columns`, the last column being f of the others.
  std::string write_csv(const std::string& name, const std::vector<std::string>& header, int rows,
                        const std::function<std::vector<double>(int)>& row) {
    // The function `row` returns the complete row, target included, and its length is not checked
    // against the header. The stream closes when this method returns, so the file is complete
    // before a caller hands its path to run().
    std::ofstream csv(path(name));
    for (size_t c = 0; c < header.size(); ++c) csv << (c == 0 ? "" : ",") << header[c];
    csv << "\n";
    // Nine significant digits tell any two float32 values apart, where the default of six would
    // not. A double is still rounded: 1/3 is written as 0.333333333.
    csv.precision(9);
    for (int r = 0; r < rows; ++r) {
      // Called exactly once for each row, in rising order. Callers rely on this when their
      // function draws random numbers or collects the values it made.
      std::vector<double> values = row(r);
      for (size_t c = 0; c < values.size(); ++c) csv << (c == 0 ? "" : ",") << values[c];
      csv << "\n";
    }
    return path(name);
  }

  // Runs the program through the shell and waits for it to end. Each argument goes in single
  // quotes, so that spaces, semicolons and line ends arrive unchanged within one argument; an
  // argument must therefore hold no single quote itself. Every run overwrites the same two capture
  // files, and the Outcome keeps copies of their text, so earlier outcomes stay valid after later
  // runs.
  Outcome run(const std::vector<std::string>& args) const {
    std::string command = std::string("'") + VINTREL_FIT_BINARY + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + path("stdout") + "' 2>'" + path("stderr") + "'";
    // The value is a wait status, not an exit code: on Linux an exit with 1 comes back as 256. A
    // shell that cannot find the program exits with 127, which the status checks of the tests then
    // report.
    int raw = std::system(command.c_str());
    Outcome result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = slurp(path("stdout"));
    result.err = slurp(path("stderr"));
    return result;
  }

  // The number after "`label` " on the line of `out` that begins with `start`.
  static double number_after(const std::string& out, const std::string& start,
                             const std::string& label) {
    // Takes the first line that satisfies both conditions; later ones are ignored. A line that has
    // the label but another beginning is passed over, which is how the "train:" and "test:" values
    // of R^2 are told apart.
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // The space belongs to the search, so a label that is only the beginning of a longer word
      // does not match.
      size_t at = line.find(label + " ");
      if (line.starts_with(start) && at != std::string::npos) {
        // Skips the label and one space: for "R^2 0.9999" that is four characters. stod passes
        // over further spaces and stops at the first character that is not part of the number, so
        // text may follow it.
        return std::stod(line.substr(at + label.size() + 1));
      }
    }
    // FAIL() and the ASSERT macros return without a value and cannot stand in a function that
    // returns a double. This records the failure and goes on; the NAN returned then fails the
    // caller's comparison as well.
    ADD_FAILURE() << "no line " << start << "... " << label << " in\n" << out;
    return NAN;
  }

  // Set in SetUp, so path() and the helpers built on it are of use only from then on.
  fs::path dir_;
};

// A grid of n points over [lo, hi].
double grid(int i, int n, double lo, double hi) { return lo + (hi - lo) * i / (n - 1); }

// The data are exactly y = 1.5x^3 - 0.5x + 2, without noise. The test asks for R^2 and not for the
// text of the formula, because the same function can be written in many ways and fitted constants
// need not be exact.
TEST_F(VintrelFitTest, RecoversAOneInputFormulaWithConstants) {
  std::string data = write_csv("one.csv", {"x", "y"}, 120, [](int i) {
    // Both ends are included: row 0 gives -2, row 119 gives 2, and the step between is 4/119,
    // about 0.034.
    double x = grid(i, 120, -2.0, 2.0);
    return std::vector<double>{x, 1.5 * x * x * x - 0.5 * x + 2.0};
  });
  // A fixed seed makes the search repeatable, so the thresholds below are met or missed the same
  // way on each run of one build.
  Outcome fit = run({data, "--seed", "3", "--steps", "20000", "--population", "300", "-q"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_GE(number_after(fit.out, "train:", "R^2"), 0.9999) << fit.out;
  EXPECT_GE(number_after(fit.out, "test:", "R^2"), 0.9999) << fit.out;
  // With -q a successful fit must leave standard error empty.
  EXPECT_EQ(fit.err, "");
}

TEST_F(VintrelFitTest, RecoversATwoInputFormula) {
  std::string data = write_csv("two.csv", {"a", "b", "y"}, 200, [](int i) {
    // Remainder and quotient of the row number walk through a full grid of 20 by 10 points, 200
    // rows in all. Row 45 takes step 5 of a and step 2 of b: a = -3 + 6 * 5/19 = -1.42 and b = 0.5
    // + 1.5 * 2/9 = 0.83.
    double a = grid(i % 20, 20, -3.0, 3.0);
    double b = grid(i / 20, 10, 0.5, 2.0);
    return std::vector<double>{a, b, a * b - 2.0 * b * b + 0.5 * a};
  });
  Outcome fit = run({data, "--seed", "2", "--steps", "20000", "--population", "500", "-q"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_GE(number_after(fit.out, "test:", "R^2"), 0.9999) << fit.out;
}

TEST_F(VintrelFitTest, NoisyDataFitsToNearTheNoiseLimit) {
  // y = 3x + 1 plus uniform noise of half-width h: the best possible R^2 is
  // 1 - (h^2/3) / var(y).
  constexpr double kHalfWidth = 1.0;
  // The noise has a fixed seed of its own, apart from the --seed of the search, so the data stay
  // the same if the search seed is changed.
  Pcg15 random(11);
  std::vector<double> ys;
  std::string data = write_csv("noisy.csv", {"x", "y"}, 400, [&](int i) {
    double x = grid(i, 400, 0.0, 2.0);
    // Maps a draw of 0 to -1 and a draw of 32767 to +1, before scaling by the half-width.
    double noise = kHalfWidth * (random.next() / 16383.5 - 1.0);
    // Keeps the values as drawn, because the limit below is computed from the variance of this
    // very sample. It works only because write_csv asks for each row once.
    ys.push_back(3.0 * x + 1.0 + noise);
    return std::vector<double>{x, ys.back()};
  });
  double mean = 0.0;
  for (double y : ys) mean += y / static_cast<double>(ys.size());
  double variance = 0.0;
  for (double y : ys) variance += (y - mean) * (y - mean) / static_cast<double>(ys.size());
  double limit = 1.0 - (kHalfWidth * kHalfWidth / 3.0) / variance;
  Outcome fit = run({data, "--seed", "2", "--steps", "5000", "--population", "200", "-q"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  // The bound holds on both sides: an R^2 far below the limit means that the line was missed, one
  // far above it on the training rows means that the formula follows the noise. The limit is taken
  // over all 400 rows while each figure covers only its own share, hence the tolerance.
  EXPECT_NEAR(number_after(fit.out, "train:", "R^2"), limit, 0.02) << fit.out;
  EXPECT_NEAR(number_after(fit.out, "test:", "R^2"), limit, 0.03) << fit.out;
}

// The first run gets no seed and has to report the one it drew. The two later runs are given that
// seed and must repeat its standard output; their model files must agree with each other byte for
// byte.
TEST_F(VintrelFitTest, SameSeedSameOutputAndModelAndTheDefaultSeedIsPrinted) {
  std::string data = write_csv("same.csv", {"p", "q", "r"}, 80, [](int i) {
    double p = grid(i, 80, 1.0, 3.0);
    double q = std::cos(i);
    return std::vector<double>{p, q, p * p + q};
  });
  // This run has no --seed and no -q, so it covers both the drawn seed and the text that goes to
  // standard error.
  Outcome clocked = run({data, "--steps", "2000", "--population", "100", "-o", path("m0.json")});
  ASSERT_EQ(clocked.status, 0) << clocked.err;
  ASSERT_TRUE(clocked.out.starts_with("seed: ")) << clocked.out;
  // "seed: " is six characters long. For "seed: 12345" the line end is at position 11, so 11 - 6 =
  // 5 characters are taken.
  std::string seed = clocked.out.substr(6, clocked.out.find('\n') - 6);
  EXPECT_THAT(clocked.err, ::testing::HasSubstr("seed " + seed + "\n"));
  // "-o" must stay the last element, because the model path is appended after it and later
  // replaced through back().
  std::vector<std::string> again{data, "--steps", "2000", "--population", "100", "--seed",
                                 seed, "-q",      "-o"};
  again.push_back(path("m1.json"));
  Outcome first = run(again);
  again.back() = path("m2.json");
  Outcome second = run(again);
  // The runs differ in -q, in the explicit --seed and in the path after -o, so none of these may
  // show up in standard output.
  EXPECT_EQ(first.out, clocked.out);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(slurp(path("m2.json")), slurp(path("m1.json")));
  // Two files that were not written would both read as empty and pass the comparison above.
  EXPECT_FALSE(slurp(path("m1.json")).empty());
}

// Computes the predictions a second time inside the test, from the same model file and the same
// data, and compares them with the text the program printed.
TEST_F(VintrelFitTest, PredictReproducesInProcessPredictionsBitForBit) {
  std::string data = write_csv("train.csv", {"s", "t", "y"}, 100, [](int i) {
    double s = grid(i, 100, -1.0, 1.0);
    double t = std::sin(3.0 * i);
    return std::vector<double>{s, t, std::exp(s) * t};
  });
  // The columns come in another order than in training and with one the model does not know, so
  // they have to be found by name. s runs from -1.5 to 1.5 here, beyond the -1 to 1 of the
  // training rows.
  std::string fresh = write_csv("fresh.csv", {"t", "extra", "s"}, 30, [](int i) {
    return std::vector<double>{std::cos(i), 7.0, grid(i, 30, -1.5, 1.5)};
  });
  Outcome fit = run({data, "--seed", "9", "--steps", "4000", "--population", "200", "-q", "--ops",
                     "add,sub,mul,div,exp,sin", "-o", path("model.json")});
  ASSERT_EQ(fit.status, 0) << fit.err;
  Outcome predicted = run({"predict", path("model.json"), fresh});
  ASSERT_EQ(predicted.status, 0) << predicted.err;

  Model model = load_model(path("model.json"));
  TableRequest request;
  // Asking for the columns by the model's own list is what puts them into the order that predict()
  // takes; the order in the file is t, extra, s.
  request.wanted = model.inputs;
  Table table = read_table(fresh, ',', request);
  // These pointers refer to storage owned by `table`, which has to stay alive and unchanged until
  // predict() has returned.
  std::vector<const float*> columns{table.columns[0].data(), table.columns[1].data()};
  std::vector<double> expected = predict(model, columns, table.rows());

  // Every column of the file goes through as it was written, the prediction after it.
  std::istringstream lines(predicted.out);
  std::istringstream given(slurp(fresh));
  std::string line;
  std::string original;
  std::getline(lines, line);
  EXPECT_EQ(line, "t,extra,s,prediction");
  std::getline(given, original);
  for (size_t r = 0; r < expected.size(); ++r) {
    // ASSERT, not EXPECT: after a failed read `line` would hold no usable text, and the substr and
    // stod below would work on nothing.
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_TRUE(std::getline(given, original));
    // The last comma separates the added field. Row 0 of the file reads "1,7,-1.5", and exactly
    // this text must stand before that comma, with no number read and printed anew.
    EXPECT_EQ(line.substr(0, line.rfind(',')), original);
    double value = std::stod(line.substr(line.rfind(',') + 1));
    // Exact equality of doubles is meant. The program has to print enough digits for the text to
    // read back as the same value; a shorter, rounded number would fail here.
    EXPECT_EQ(value, expected[r]) << "row " << r << ": " << line;
  }
  // No line may follow the last row.
  EXPECT_FALSE(std::getline(lines, line));
  EXPECT_EQ(predicted.err, "");

  // -o writes the same text to a file; --sep may follow predict.
  ASSERT_EQ(run({"predict", path("model.json"), fresh, "-o", path("out.csv")}).status, 0);
  EXPECT_EQ(slurp(path("out.csv")), predicted.out);
  std::string semicolons = slurp(fresh);
  // Swapping each comma is enough, as no field in this file holds a comma of its own.
  std::replace(semicolons.begin(), semicolons.end(), ',', ';');
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before the next run reads it. The same form is used for the other small files below.
  std::ofstream(path("fresh.txt")) << semicolons;
  Outcome separated = run({"predict", path("model.json"), path("fresh.txt"), "--sep", ";"});
  ASSERT_EQ(separated.status, 0) << separated.err;
  std::string expected_out = predicted.out;
  // The output is expected to use the separator of the input, in the header as well as in the
  // rows.
  std::replace(expected_out.begin(), expected_out.end(), ',', ';');
  EXPECT_EQ(separated.out, expected_out);
}

// One file mixes good rows with the three kinds of bad ones, and is run once with the default
// treatment and once with --drop-invalid. Neither counts as an error: the status is 0 and a single
// line on standard error gives the number of rows.
TEST_F(VintrelFitTest, PredictGivesBadRowsNoPredictionOrLeavesThemOut) {
  std::string data = write_csv("line.csv", {"x", "y"}, 40, [](int i) {
    return std::vector<double>{i * 0.5, 3.0 * i * 0.5 + 1.0};
  });
  ASSERT_EQ(run({data, "--seed", "1", "--steps", "2000", "--population", "50", "-q", "-o",
                 path("model.json")})
                .status,
            0);
  // Rows a and e are good. Row b holds a missing-value mark, c an empty field and d a text, which
  // makes the 3 rows counted below.
  std::ofstream(path("rows.csv")) << "id,x\na,1\nb,NA\nc,\nd,two\ne,3\n";
  Model model = load_model(path("model.json"));
  // Only the x values of the good rows, a and e, in that order; y[0] and y[1] below go with them.
  std::vector<float> x{1.0f, 3.0f};
  std::vector<double> y = predict(model, {x.data()}, 2);
  // The expected text passes through the same format_number as the library offers, so whole lines
  // can be compared as strings.
  std::string a = "a,1," + format_number(y[0]) + "\n";
  std::string e = "e,3," + format_number(y[1]) + "\n";
  Outcome kept = run({"predict", path("model.json"), path("rows.csv")});
  ASSERT_EQ(kept.status, 0) << kept.err;
  // A bad row keeps its place and its own text and gains only the separator: "c," becomes "c,,".
  EXPECT_EQ(kept.out, "id,x,prediction\n" + a + "b,NA,\nc,,\nd,two,\n" + e);
  EXPECT_EQ(kept.err,
            "vintrel-fit: 3 rows with a missing or unreadable input: no prediction (empty "
            "field)\n");
  // A row where the formula is no number gets no number either.
  nlohmann::json json = nlohmann::json::parse(slurp(path("model.json")));
  // Rewrites the saved model by hand into x / x, in prefix form. At x = 0 this is 0/0, which is
  // not a number, while x = 2 gives a finite value.
  json["best"]["expression"] = "(div x0 x0)";
  // The expression has three symbols, div, x0 and x0, and the stored length has to agree with it.
  json["best"]["length"] = 3;
  std::ofstream(path("ratio.json")) << json.dump();
  std::ofstream(path("zero.csv")) << "x\n0\n2\n";
  Outcome ratio = run({"predict", path("ratio.json"), path("zero.csv")});
  ASSERT_EQ(ratio.status, 0) << ratio.err;
  // Only the empty field for x = 0 is pinned down; the number after "2," is left open.
  EXPECT_THAT(ratio.out, ::testing::StartsWith("x,prediction\n0,\n2,"));
  EXPECT_EQ(ratio.err,
            "vintrel-fit: 1 row where the formula is not finite: no prediction (empty field)\n");
  Outcome dropped = run({"predict", path("model.json"), path("rows.csv"), "--drop-invalid"});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  // Here the bad rows vanish from the output altogether, while the order of the remaining ones is
  // kept.
  EXPECT_EQ(dropped.out, "id,x,prediction\n" + a + e);
  EXPECT_EQ(dropped.err,
            "vintrel-fit: 3 rows with a missing or unreadable input: left out (--drop-invalid)\n");
}

// Goes through the whole front of a saved model and checks that --entry and --length both lead to
// the formula the test itself reads from the file.
TEST_F(VintrelFitTest, PredictAppliesAnyFrontEntryAndShowListsThem) {
  std::string data = write_csv("curve.csv", {"x", "y"}, 60, [](int i) {
    double x = grid(i, 60, -2.0, 2.0);
    return std::vector<double>{x, x * x * x + x};
  });
  ASSERT_EQ(run({data, "--seed", "4", "--steps", "6000", "--population", "200", "-q", "-o",
                 path("model.json")})
                .status,
            0);
  Model model = load_model(path("model.json"));
  // With a single entry the loop below could not tell a chosen formula from the best one.
  ASSERT_GE(model.front.size(), 2u);
  std::ofstream(path("one.csv")) << "x\n1.5\n";
  for (size_t k = 0; k < model.front.size(); ++k) {
    const FittedFormula& f = model.front[k];
    // 1.5 has an exact float32 form, so this value and the "1.5" read from one.csv are the same
    // input.
    float x = 1.5f;
    std::vector<const float*> column{&x};
    std::string expected =
        "x,prediction\n1.5," + format_number(predict(model, f, column, 1)[0]) + "\n";
    // Entries are counted from 1 on the command line and from 0 in model.front, hence k + 1.
    EXPECT_EQ(
        run({"predict", path("model.json"), path("one.csv"), "--entry", std::to_string(k + 1)}).out,
        expected)
        << k;
    // Choosing by length must give the same formula as choosing by number. That can hold for each
    // entry only if no two formulas in the front with different predictions share a length.
    EXPECT_EQ(run({"predict", path("model.json"), path("one.csv"), "--length",
                   std::to_string(f.length())})
                  .out,
              expected)
        << k;
  }
  Outcome shown = run({"show", path("model.json")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, ::testing::HasSubstr("formula: y = " + model.best.infix + "\n"));
  // The line end in the pattern makes sure that the formula is the last thing on its line;
  // otherwise a short formula could be found inside a longer one.
  for (const FittedFormula& f : model.front) {
    EXPECT_THAT(shown.out, ::testing::HasSubstr("  " + f.infix + "\n"));
  }
  EXPECT_THAT(shown.out, ::testing::HasSubstr("--population 200 --steps 6000"));
  // The whole line of search settings is compared, from line end to line end. The command above
  // sets none of these options, so the text shows their defaults, and a changed default or an
  // added option has to be entered here too.
  EXPECT_THAT(shown.out, ::testing::HasSubstr(
                             "\nsearch: --lm-iterations 3 --perturb-weight 10 --subtree-weight 0 "
                             "--insert-weight 5 --delete-weight 5 --prune-weight 5 --screen 0.5 "
                             "--screen-against victim --replacement victim --victim tournament "
                             "--parsimony 0 --restart-after 0 --restart-keep 5 --snap on "
                             "--rational-start on --power-start on --periodic-start on "
                             "--exponential-start on\n"));
}

// A formula cannot hold "2x" as a name, since it begins with a digit, and "x-1" would read as a
// subtraction. The new names appear in formulas only, while the file and the command line keep the
// old ones.
TEST_F(VintrelFitTest, ColumnNamesThatAreNotIdentifiersAreRenamedInFormulasOnly) {
  std::string data = write_csv("odd.csv", {"2x", "x-1", "y"}, 50, [](int i) {
    double a = grid(i, 50, 0.0, 3.0);
    double b = std::cos(i);
    return std::vector<double>{a, b, a * b};
  });
  Outcome fit = run({data, "--seed", "2", "--steps", "4000", "--population", "100", "-q", "-o",
                     path("model.json")});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_THAT(fit.out, ::testing::HasSubstr("target: y  inputs: 2x, x-1\n"
                                            "in formulas: 2x -> _2x, x-1 -> x_1\n"));
  // The factors of the product may come out in either order, and both are accepted.
  EXPECT_THAT(fit.out, ::testing::ContainsRegex("_2x\\*x_1|x_1\\*_2x"));
  Model model = load_model(path("model.json"));
  // The model stores both lists in the same order, so inputs[k] is the column that variables[k]
  // stands for.
  EXPECT_EQ(model.inputs, (std::vector<std::string>{"2x", "x-1"}));
  EXPECT_EQ(model.variables, (std::vector<std::string>{"_2x", "x_1"}));
  // predict finds the columns by their own names.
  EXPECT_EQ(run({"predict", path("model.json"), data}).status, 0);
}

TEST_F(VintrelFitTest, AByteOrderMarkAndMissingValueMarksAreReadAsPeopleWriteThem) {
  // The three bytes of the mark are a string literal of their own because a hex escape takes in
  // all hex digits that follow: written together, the "a" of the header would become part of the
  // last escape. If the mark were not skipped on reading, it would belong to the first name and
  // --inputs a would find no column.
  std::ofstream(path("excel.csv")) << "\xEF\xBB\xBF"
                                      "a,b,y\n1,5,2\n2,NA,4\n3,6,6\n4,null,8\n5,7,10\n6,8,12\n";
  // Only a and y are read, so the marks in column b cost nothing and all 6 rows remain, in spite
  // of --drop-invalid.
  Outcome fit = run({path("excel.csv"), "--inputs", "a", "--drop-invalid", "--seed", "1", "--steps",
                     "500", "--population", "20", "--test-fraction", "0", "-q"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_THAT(fit.out, ::testing::HasSubstr("target: y  inputs: a\n"));
  EXPECT_THAT(fit.out, ::testing::HasSubstr("rows: 6 training"));
  // Now b is an input as well and "6" counts as a missing value. Rows 2 and 4 go for NA and null,
  // row 3 for b = 6, and the last for a = 6; rows 1 and 5 remain, 2 training and 4 dropped.
  Outcome marked = run({path("excel.csv"), "--na-values", "NA,null,6", "--drop-invalid", "--seed",
                        "1", "--steps", "500", "--population", "20", "--test-fraction", "0", "-q"});
  ASSERT_EQ(marked.status, 0) << marked.err;
  EXPECT_THAT(marked.out, ::testing::HasSubstr("rows: 2 training, 0 test; 4 dropped"));
}

TEST_F(VintrelFitTest, RunsStartedTogetherDrawSeedsOfTheirOwn) {
  std::ofstream(path("tiny.csv")) << "x,y\n1,2\n2,4\n3,7\n4,8\n";
  std::set<std::string> seeds;
  for (int i = 0; i < 4; ++i) {
    // No --seed is given, so each run draws one. The other values keep the search as small as
    // possible, since only the first line of the output is used.
    Outcome fit = run({path("tiny.csv"), "--steps", "1", "--population", "4", "--islands", "1",
                       "--migrants", "0", "-q"});
    ASSERT_EQ(fit.status, 0) << fit.err;
    // The first line is the "seed: " line; a repeated seed does not make the set grow.
    seeds.insert(fit.out.substr(0, fit.out.find('\n')));
  }
  // Four draws of 65536 seeds all alike: about one chance in 2^48.
  EXPECT_GT(seeds.size(), 1u);
}

TEST_F(VintrelFitTest, VersionAndHelp) {
  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // MatchesRegex has to match the entire output, so an additional line would fail the test too.
  EXPECT_THAT(version.out, ::testing::MatchesRegex("vintrel-fit [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                   "commit [^\n]+\nbuild [^\n]+\n"
                                                   "instruction set [a-z0-9]+\n"));
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  std::istringstream lines(help.out);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
  // Every option is there, and no CLI11 decoration ("=default", "INT:", "Excludes").
  for (const char* option : {"--target",     "--inputs",       "--sep",
                             "--na-values",  "--drop-invalid", "--test-fraction",
                             "--test ",      "--ops",          "--population",
                             "--steps",      "--time",         "--seed",
                             "--max-length", "--islands",      "--migrate-every",
                             "--migrants",   "--checkpoint ",  "--checkpoint-every",
                             "--resume",     "--output",       "--quiet",
                             "--version",    "predict",        "show"}) {
    // "--test " and "--checkpoint " are listed with a space behind them because "--test-fraction"
    // and "--checkpoint-every" would satisfy the search without it.
    EXPECT_THAT(help.out, ::testing::HasSubstr(option));
  }
  // The search respects case and covers the whole text, so capital "INT" or "TEXT" may not occur
  // in the descriptions either.
  for (const char* decoration : {"=[", "=2000", "INT", "Excludes", "TEXT"}) {
    EXPECT_THAT(help.out, ::testing::Not(::testing::HasSubstr(decoration))) << decoration;
  }
  EXPECT_THAT(run({"predict", "--help"}).out, ::testing::HasSubstr("--entry K"));
}

// Of the 6 rows, the one with nan and the one with an empty y are dropped. The validation row is
// counted within the 4 training rows, not beside them.
TEST_F(VintrelFitTest, DropInvalidSaysHowManyRowsItSkipped) {
  std::ofstream(path("holes.csv")) << "x,y\n1,2\n2,nan\n3,6\n4,\n5,10\n6,12\n";
  Outcome fit = run({path("holes.csv"), "--drop-invalid", "--seed", "1", "--steps", "500",
                     "--population", "20", "--test-fraction", "0", "-q"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_THAT(fit.out,
              ::testing::HasSubstr(
                  "rows: 4 training (1 of them to validate), 0 test; 2 dropped (NaN, infinite or "
                  "missing fields)"));
  // With --test-fraction 0 there are no test rows, and the report has to say so in place of giving
  // figures.
  EXPECT_THAT(fit.out, ::testing::HasSubstr("test:  none"));
}

// Covers both ways to a report: the --report option of a fit and the separate report command on a
// saved model. Both must fail with the same line.
TEST_F(VintrelFitTest, AReportThatCannotBeWrittenIsOneLineAndStatusOne) {
  std::string data = write_csv("line.csv", {"x", "y"}, 20, [](int r) {
    return std::vector<double>{static_cast<double>(r), 2.0 * r + 1.0};
  });
  // The directory in this path does not exist, which makes the write fail for any user.
  std::string report = path("no_such_dir/report.html");
  Outcome fit =
      run({data, "--seed", "1", "--steps", "300", "--population", "20", "-q", "--report", report});
  // Status 1 stands for output that could not be written; the tests of bad arguments and bad data
  // below expect 2.
  EXPECT_EQ(fit.status, 1);
  EXPECT_EQ(fit.err,
            "vintrel-fit: cannot write the report '" + report + "': No such file or directory\n");
  fit = run({data, "--seed", "1", "--steps", "300", "--population", "20", "-q", "-o",
             path("model.json")});
  ASSERT_EQ(fit.status, 0) << fit.err;
  Outcome saved = run({"report", path("model.json"), data, "-o", report});
  EXPECT_EQ(saved.status, 1);
  EXPECT_EQ(saved.err,
            "vintrel-fit: cannot write the report '" + report + "': No such file or directory\n");
  // The program must not create the missing directory on its own.
  EXPECT_FALSE(fs::exists(path("no_such_dir")));
}

// Results that cannot go out say so in one line with status 1: standard output full,
// closed, or a pipe whose reader has gone while SIGPIPE is ignored.
TEST_F(VintrelFitTest, ResultsThatCannotGoOutAreOneLineAndStatusOne) {
  // The number of rows matters for the pipe case: 20,000 rows of a dozen bytes or more are over
  // 200,000 bytes, while a Linux pipe holds 65,536 by default. The program is therefore still
  // writing after the reader has left.
  std::string data = write_csv("data.csv", {"x", "y"}, 20000, [](int r) {
    return std::vector<double>{r * 0.001, r * 0.002 + 1};
  });
  ASSERT_EQ(run({data, "--seed", "1", "--steps", "200", "--population", "20", "-q", "-o",
                 path("model.json")})
                .status,
            0);
  const std::string binary = std::string("'") + VINTREL_FIT_BINARY + "'";
  const std::string fit = binary + " '" + data + "' --seed 1 --steps 200 --population 20 -q";
  const std::string predict = binary + " predict '" + path("model.json") + "' '" + data + "'";
  const std::string err = " 2>'" + path("stderr") + "'";
  // /dev/full refuses each write for lack of space, and ">&-" starts the program with standard
  // output closed. In the pipe case the ignored SIGPIPE is inherited by the program, so its write
  // returns an error where the signal would otherwise end it; head leaves after 10 bytes.
  // PIPESTATUS[0] is the status of the program, while the plain status of a pipeline is that of
  // head.
  const std::string commands[] = {
      fit + " >/dev/full" + err,
      fit + " >&-" + err,
      predict + " >/dev/full" + err,
      predict + " >&-" + err,
      "trap '' PIPE; " + predict + err + " | head -c 10 >/dev/null; exit \\${PIPESTATUS[0]}",
      binary + " --version >/dev/full" + err,
  };
  for (const std::string& command : commands) {
    // PIPESTATUS belongs to bash, and std::system runs sh, so bash is called explicitly. The
    // backslash before the dollar sign keeps the outer sh from expanding the variable inside the
    // double quotes.
    int raw = std::system(("bash -c \"" + command + "\"").c_str());
    EXPECT_TRUE(WIFEXITED(raw)) << command;
    // A program ended by SIGPIPE would show up as 141, that is 128 + 13, and fail here.
    EXPECT_EQ(WEXITSTATUS(raw), 1) << command;
    // Each command redirects standard error to the same file and truncates it first, so the text
    // belongs to this command alone.
    EXPECT_EQ(slurp(path("stderr")), "vintrel-fit: cannot write the results to standard output\n")
        << command;
  }
}

// The default number of migrants fits a small population; a number given must fit it.
TEST_F(VintrelFitTest, TheDefaultMigrantsFitASmallPopulation) {
  std::string data = write_csv("data.csv", {"x", "y"}, 30, [](int r) {
    return std::vector<double>{r * 1.0, r * 3.0 + 2};
  });
  // No --migrants is given, so the default has to adapt to a population of 2.
  Outcome small = run({data, "--population", "2", "--islands", "2", "--steps", "100", "-q"});
  EXPECT_EQ(small.status, 0) << small.err;
  // An explicit 3 is refused, not cut down to 2, and the message names the limit that was broken.
  Outcome given = run({data, "--population", "2", "--migrants", "3", "--steps", "100", "-q"});
  EXPECT_EQ(given.status, 2);
  EXPECT_THAT(given.err, ::testing::HasSubstr("--migrants: at most --population (2)"));
}

// One faulty call and the message it must produce. Besides the words named at the fields, "OUT" in
// args becomes the path of out.json, and MODEL_PATH, OUT_PATH and DATA_PATH in the message become
// the full paths. A message ending in "..." is compared only up to the dots.
struct BadRun {
  // Also the last part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Only the pointer is stored; the text behind it has to last until the test has run.
  const char* csv;                // written as data.csv unless null
  std::vector<std::string> args;  // "DATA" stands for data.csv's path, "MODEL" for model.json
  const char* message;            // the one line on stderr, after "vintrel-fit: " and DATA's path

  // GoogleTest finds this function by the argument's type and prints the short name when it shows
  // a parameter.
  friend void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }
};

// Joins the directory and helpers of the fixture with a BadRun as parameter.
class BadInputTest : public VintrelFitTest, public ::testing::WithParamInterface<BadRun> {};

// Runs one faulty call and checks four things: status 2, exactly the expected line on standard
// error, nothing on standard output, and no output file.
TEST_P(BadInputTest, OneLineStatusTwoAndNoFile) {
  const BadRun& c = GetParam();
  std::string data = path("data.csv");
  // An empty string still creates the file, with no bytes in it, whereas null leaves it absent;
  // "empty_file" and "missing_file" depend on the difference.
  if (c.csv != nullptr) std::ofstream(data) << c.csv;
  // A model for predict's cases, from a small fit of its own.
  std::ofstream(path("model_data.csv")) << "x,y\n1,1\n2,4\n3,9\n4,16\n";
  ASSERT_EQ(run({path("model_data.csv"), "--seed", "1", "--steps", "300", "--population", "20",
                 "-q", "-o", path("model.json")})
                .status,
            0);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    // Only a whole argument is replaced. A word that merely contains DATA stays as it is.
    args.push_back(arg == "DATA"    ? data
                   : arg == "MODEL" ? path("model.json")
                   : arg == "OUT"   ? path("out.json")
                                    : arg);
  }
  // A call other than predict or show is given an output path, so that the checks at the end could
  // find a file written despite the error. The test for an empty list comes first because args[0]
  // does not exist in the case "no_data_argument".
  if (args.empty() || (args[0] != "predict" && args[0] != "show")) {
    args.push_back("-o");
    args.push_back(path("out.json"));
  }
  Outcome bad = run(args);
  EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
  std::string expected = std::string("vintrel-fit: ") + c.message + "\n";
  // DATA stands for the data's path where a message begins with "DATA:".
  if (std::string_view(c.message).starts_with("DATA:")) {
    // Replaces the first DATA only. The colon in the condition keeps "DATA.csv is required"
    // untouched, where the word is the argument's name in the program's own text.
    expected.replace(expected.find("DATA"), 4, data);
  }
  for (auto [token, value] : {std::pair<std::string, std::string>{"MODEL_PATH", path("model.json")},
                              {"OUT_PATH", path("out.json")},
                              {"DATA_PATH", data}}) {
    // Searches from the beginning after each replacement, which comes to an end only because the
    // paths put in do not hold the token themselves.
    for (size_t at = expected.find(token); at != std::string::npos; at = expected.find(token)) {
      expected.replace(at, token.size(), value);
    }
  }
  // A message ending in "..." is to be matched up to there (the rest depends on the run).
  if (expected.ends_with("...\n")) {
    // Cuts four characters, the three dots and the line end added above.
    expected.resize(expected.size() - 4);
    EXPECT_THAT(bad.err, ::testing::StartsWith(expected));
    // The rest of the line is open, but it must still be a single line.
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  } else {
    EXPECT_EQ(bad.err, expected);
  }
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(fs::exists(path("out.json")));
  int leftovers = 0;
  // Looks for any name that begins with "out.json", so a partly written file with an added ending
  // counts as well.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    leftovers += entry.path().filename().string().starts_with("out.json") ? 1 : 0;
  }
  EXPECT_EQ(leftovers, 0);
}

// A table one step too wide: columns c0 to c100, of which the last is the target and the other 100
// are inputs. With 1 constant and 4 operators that makes 105 primitives, over the limit of 100 in
// the expected message.
std::string wide_csv() {
  std::string text;
  for (int c = 0; c < 101; ++c) text += (c == 0 ? "c" : ",c") + std::to_string(c);
  text += "\n";
  for (int r = 0; r < 3; ++r) {
    // Each cell is the product of row and column number, so row 2 has 6 in column c3. The numbers
    // are valid, which leaves the width as the only fault.
    for (int c = 0; c < 101; ++c) text += (c == 0 ? "" : ",") + std::to_string(r * c);
    text += "\n";
  }
  return text;
}

// Kept as an object that lives as long as the program, because BadRun stores only the pointer from
// c_str(); a temporary string would be gone before the test runs.
const std::string kWide = wide_csv();

INSTANTIATE_TEST_SUITE_P(
    Faults, BadInputTest,
    ::testing::Values(
        BadRun{"missing_file", nullptr, {"DATA"}, "DATA: cannot open the file"},
        BadRun{"empty_file", "", {"DATA"}, "DATA: empty file (no header row)"},
        BadRun{"no_header",
               "1,2\n3,4\n5,6\n",
               {"DATA"},
               "DATA:1: the first row holds numbers, not column names (a header row is needed)"},
        BadRun{"duplicate_names",
               "x,x,y\n1,2,3\n4,5,6\n",
               {"DATA"},
               "DATA:1: duplicate column name 'x' (columns 1 and 2)"},
        BadRun{"unknown_target",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--target", "z"},
               "DATA:1: no column named 'z' (the target); the columns are: x, y"},
        BadRun{"unknown_input",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--inputs", "x,w"},
               "DATA:1: no column named 'w' (an input); the columns are: x, y"},
        BadRun{"nearest_name",
               "height,width,y\n1,2,3\n4,5,6\n",
               {"DATA", "--inputs", "heigth"},
               "DATA:1: no column named 'heigth' (an input); the columns are: height, width, y; "
               "did you mean 'height'?"},
        BadRun{"semicolons",
               "x;y\n1;2\n3;4\n",
               {"DATA"},
               "DATA:1: one column; a fit needs at least one input and a target (is the "
               "separator ';'? give --sep ';')"},
        BadRun{"text_column",
               "city,x,y\nParis,1,2\nOslo,3,4\n",
               {"DATA"},
               "DATA:2: column 'city': 'Paris' is not a number (a text column? leave it out "
               "with --inputs, or encode it as numbers)"},
        BadRun{"missing_value",
               "x,y\n1,2\nNA,4\n",
               {"DATA"},
               "DATA:3: column 'x': 'NA' marks a missing value (--drop-invalid skips such "
               "rows)"},
        BadRun{"decimal_commas",
               "x;y\n1,5;2\n3;4\n",
               {"DATA", "--sep", ";"},
               "DATA:2: column 'x': '1,5' is not a number (a decimal comma? write numbers "
               "with a decimal point)"},
        BadRun{"ragged_row",
               "x,y\n1,2\n3,4,5\n6,7\n",
               {"DATA"},
               "DATA:3: 3 fields where the header has 2"},
        BadRun{"not_a_number",
               "x,y\n1,2\n3,four\n",
               {"DATA"},
               "DATA:3: column 'y': 'four' is not a number (a text column? leave it out with "
               "--inputs, "
               "or encode it as numbers)"},
        BadRun{
            "long_field_cut",
            "x,y\n1,2\n3,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
            {"DATA"},
            "DATA:3: column 'y': 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...' is not a number (a "
            "text column? leave it out with --inputs, or encode it as numbers)"},
        BadRun{"line_end_in_a_field_escaped",
               "x,y\n1,2\n3,\"4\n5\"\n",
               {"DATA"},
               "DATA:4: column 'y': '4\\n5' is not a number (a text column? leave it out with "
               "--inputs, or encode it as numbers)"},
        BadRun{"line_end_in_a_name_escaped",
               "x,\"y\nz\"\n1,2\n3,4\n",
               {"DATA", "--target", "q\nr"},
               "DATA:1: no column named 'q\\nr' (the target); the columns are: x, y\\nz"},
        BadRun{"nan_refused",
               "x,y\n1,2\nnan,4\n5,6\n",
               {"DATA"},
               "DATA:3: column 'x': 'nan' marks a missing value (--drop-invalid skips such rows)"},
        BadRun{"infinity_refused",
               "x,y\n1,2\n3,-inf\n5,6\n",
               {"DATA"},
               "DATA:3: column 'y': '-inf' is not a finite float32 number (--drop-invalid skips "
               "such rows)"},
        BadRun{"one_row", "x,y\n1,2\n", {"DATA"}, "DATA: 1 data row; a fit needs at least 2"},
        BadRun{"constant_target",
               "x,y\n1,2\n3,2\n5,2\n",
               {"DATA", "--test-fraction", "0"},
               "DATA: the target 'y' has one value on every training row; there is nothing to "
               "fit"},
        BadRun{"too_many_inputs",
               kWide.c_str(),
               {"DATA"},
               "DATA: 100 inputs + 1 constant + 4 operators = 105 primitives; at most 100 fit in "
               "a task"},
        BadRun{"unknown_operator",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--ops", "add,cube"},
               "unknown operator 'cube' (known: add,sub,mul,div,neg,square,sqrt,exp,log,sin,cos,"
               "tanh,abs,pow,sqrtabs,logabs,powabs,aq)"},
        BadRun{"unknown_option",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--populace", "5"},
               "The following arguments were not expected: 5 --populace (see --help)"},
        BadRun{"bad_number",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--population", "many"},
               "--population: Value many not in range 2 to 16383 (see --help)"},
        BadRun{"population_range",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--population", "1"},
               "--population: Value 1 not in range 2 to 16383 (see --help)"},
        BadRun{"selection_unknown",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--selection", "roulette"},
               "--selection: roulette not in {tournament,lexicase,lexicase-mate} (see --help)"},
        BadRun{"selection_capitalised",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--selection", "Lexicase"},
               "--selection: Lexicase not in {tournament,lexicase,lexicase-mate} (see --help)"},
        BadRun{"replacement_unknown",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--replacement", "elitist"},
               "--replacement: elitist not in {always,victim,parent,crowding} (see --help)"},
        BadRun{"sum_part_unknown",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--sum-part", "half"},
               "--sum-part: half not in {mate,subtree,small} (see --help)"},
        BadRun{"sum_weight_range",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--sum-weight", "1001"},
               "--sum-weight: Value 1001 not in range 0 to 1000 (see --help)"},
        BadRun{"snap_unknown",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--snap", "yes"},
               "--snap: yes not in {on,off} (see --help)"},
        BadRun{"seed_range",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--seed", "70000"},
               "--seed: Value 70000 not in range 0 to 65535 (see --help)"},
        BadRun{"checkpoint_over_the_data",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--checkpoint", "DATA"},
               "--checkpoint DATA_PATH: the checkpoint would replace the data file (DATA.csv) "
               "(see --help)"},
        BadRun{"checkpoint_over_the_model",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--checkpoint", "OUT"},
               "--checkpoint OUT_PATH: the checkpoint would replace the model file (-o) (see "
               "--help)"},
        BadRun{"steps_negative",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--steps", "-5"},
               "--steps: Value -5 not in range 0 to 1099511627776 (see --help)"},
        BadRun{"steps_beyond_64_bits",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--steps", "99999999999999999999"},
               "--steps: Value 99999999999999999999 not in range 0 to 1099511627776 (see --help)"},
        BadRun{"fraction_range",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--test-fraction", "1"},
               "--test-fraction: 1 is not in [0, 1) (see --help)"},
        BadRun{"restart_share_zero",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--restart-share", "0"},
               "--restart-share: 0 is not in (0, 1] (see --help)"},
        BadRun{"restart_share_above_one",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--restart-share", "1.5"},
               "--restart-share: 1.5 is not in (0, 1] (see --help)"},
        BadRun{"short_start_above_one",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--short-start", "1.5"},
               "--short-start: 1.5 is not in [0, 1] (see --help)"},
        BadRun{"short_start_not_a_number",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--short-start", "on"},
               "--short-start: on is not in [0, 1] (see --help)"},
        BadRun{"bad_separator",
               "x,y\n1,2\n3,4\n",
               {"DATA", "--sep", "ab"},
               "--sep: one character, or '\\t' for a tab (see --help)"},
        BadRun{"no_data_argument", nullptr, {}, "DATA.csv is required (see --help)"},
        BadRun{
            "predict_missing_input",
            "y,z\n1,2\n",
            {"predict", "MODEL", "DATA"},
            "DATA:1: no column named 'x', an input of the model MODEL_PATH; the columns are: y, z"},
        BadRun{"predict_no_such_length",
               "x\n1\n",
               {"predict", "MODEL", "DATA", "--length", "40"},
               "--length: MODEL_PATH has no formula of length 40 (its front has ..."},
        BadRun{"predict_no_such_entry",
               "x\n1\n",
               {"predict", "MODEL", "DATA", "--entry", "40"},
               "--entry: MODEL_PATH has ..."},
        BadRun{"predict_length_and_entry",
               "x\n1\n",
               {"predict", "MODEL", "DATA", "--entry", "1", "--length", "1"},
               "--length excludes --entry (see --help)"},
        BadRun{"show_not_a_model", "x\n1\n", {"show", "DATA"}, "DATA: not a JSON file"},
        BadRun{
            "predict_not_a_model", "x\n1\n", {"predict", "DATA", "DATA"}, "DATA: not a JSON file"},
        BadRun{"report_missing_target",
               "x,z\n1,2\n3,4\n",
               {"report", "MODEL", "DATA"},
               "DATA:1: no column named 'y' (the target); the columns are: x, z"},
        BadRun{
            "report_not_a_model", "x\n1\n", {"report", "DATA", "DATA"}, "DATA: not a JSON file"}),
    [](const ::testing::TestParamInfo<BadRun>& param_info) {
      // Names the tests after their fault in place of the running number that GoogleTest would
      // use.
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace vintrel

namespace vintrel {
namespace {

// Trains where sqrt(x) is defined and tests on a file that goes below zero, so that the right
// formula itself has no value on some test rows.
TEST_F(VintrelFitTest, TestRowsWhereTheFormulaIsNotFiniteAreCounted) {
  std::string train = write_csv("train.csv", {"x", "y"}, 40, [](int i) {
    double x = grid(i, 40, 0.5, 4.0);
    return std::vector<double>{x, std::sqrt(x)};
  });
  std::string test = write_csv("test.csv", {"x", "y"}, 10, [](int i) {
    double x = i - 3.0;  // -3..6: sqrt is not real on the first three rows
    // The absolute value keeps the y column free of NaN. All 10 rows are thus valid data, and the
    // 3 rows counted below fail through the formula alone.
    return std::vector<double>{x, std::sqrt(std::fabs(x))};
  });
  Outcome fit = run({train, "--test", test, "--ops", "add,mul,sqrt", "--seed", "3", "--steps",
                     "3000", "--population", "200", "--islands", "1", "-q"});
  ASSERT_EQ(fit.status, 0) << fit.err;
  // The exact text is required, so a factor slightly off 1 or a small offset left in the formula
  // would fail.
  EXPECT_THAT(fit.out, ::testing::HasSubstr("formula: y = sqrt(x)\n"));
  // x runs from -3 to 6: rows -3, -2 and -1 have no real root, 0 does, which gives 3 of 10. The
  // line must still carry an RMSE and count all 10 rows.
  EXPECT_THAT(fit.out, ::testing::ContainsRegex("\ntest:  RMSE [^\n]*\\(10 rows\\); 3 of 10 rows "
                                                "not finite\n"));
}

// On 20 noisy rows of a line, the lowest training error belongs to a longer formula that
// fits the noise; the validation rows choose the line.
TEST_F(VintrelFitTest, ValidationChoosesTheShortFormulaThatGeneralises) {
  Pcg15 random(8);
  std::string data = write_csv("line.csv", {"x", "y"}, 20, [&](int i) {
    double x = grid(i, 20, 0.0, 4.0);
    // Spreads the draws over -0.2 to just under 0.2: a draw of 0 gives -0.2 and 16384 gives 0. The
    // cast makes the division one of doubles.
    double noise = (static_cast<double>(random.next()) / 32768.0 - 0.5) * 0.4;
    return std::vector<double>{x, 2.5 * x + 1.0 + noise};
  });
  // Both calls use the same data, seed and search settings, so a difference in length can come
  // only from the --select rule.
  auto chosen_length = [&](const char* rule) {
    Outcome fit = run({data, "--select", rule, "--test-fraction", "0", "--seed", "5", "--steps",
                       "20000", "--population", "300", "--islands", "1", "-q"});
    // An ASSERT macro would return without a value, which a lambda that returns an int does not
    // allow.
    EXPECT_EQ(fit.status, 0) << fit.err;
    // Plain string search: std::regex trips a false maybe-uninitialized warning under
    // the sanitizer build.
    return static_cast<int>(number_after(fit.out, "length:", "length:"));
  };
  // A length of 1 is a single symbol, x alone, so the slope and the offset of the line are not
  // counted in it.
  EXPECT_EQ(chosen_length("validation"), 1);
  EXPECT_GT(chosen_length("accuracy"), 1);
}

}  // namespace
}  // namespace vintrel
