/*
 * Turns a command line into a job and its exit status: a search, applying a saved model to a
 * table, printing a model, building its HTML report, or the version text. run_fit_cli fills a
 * Command, whose fields the parser writes into directly, and dispatch picks the job from what was
 * parsed. For a search, rank 0 settles seed, data and island count in that order, sends them to
 * the other ranks as one message, and after the islands have run prints the result before it
 * writes the model and the report. Usage and run faults travel up as exceptions, and run_fit_cli
 * turns them into one line on the error stream and a status.
 */
#include "fit/cli.h"

#include <csv.h>
#include <sched.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fit/checkpoint.h"
#include "fit/data_task.h"
#include "fit/exponential_start.h"
#include "fit/infix.h"
#include "fit/model.h"
#include "fit/output_file.h"
#include "fit/periodic_start.h"
#include "fit/rational_start.h"
#include "fit/report.h"
#include "fit/short_start.h"
#include "fit/snap.h"
#include "fit/table.h"
#include "fit/version.h"
#include "platform/clock.h"

namespace vintrel {
namespace {

// A plain progress line goes out at most this often, in seconds, when stderr is not a
// terminal (a log file gets a readable trail, not a flood).
constexpr int32_t kPlainProgressSeconds = 5;

// The format must hold exactly one conversion, and one that takes a double, since it goes to
// snprintf unchecked. The buffer has room for 63 characters and the terminator; snprintf cuts
// longer text there rather than running past the end.
std::string printf_text(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A check that the value is a number from 0 to 1, 0 itself allowed only with
// `zero`: "(0, 1]" or "[0, 1]" in its message.
CLI::Validator unit_interval(bool zero) {
  // CLI11 takes an empty string from a validator as a pass and any other text as the error
  // message, so the function returns the complaint itself.
  return CLI::Validator(
      [zero](std::string& text) {
        double v = 0.0;
        bool number = CLI::detail::lexical_cast(text, v);
        // The tests are written as what must hold, so a NaN, for which every comparison is false,
        // is refused along with text that is not a number. With `zero` false, 0 is refused, while
        // 1 passes either way.
        bool inside = number && (zero ? v >= 0.0 : v > 0.0) && v <= 1.0;
        return inside ? std::string() : text + " is not in " + (zero ? "[0, 1]" : "(0, 1]");
      },
      "");
}

std::string rmse_text(double v) { return printf_text("%.6g", v); }
std::string r2_text(double v) { return printf_text("%.8f", v); }

// "--sep" accepts one character, or "\t" / "tab" for a tab.
char separator_from(const std::string& text) {
  // The 0 stands for "not given". Callers pass it on, so that separator_for can choose by the data
  // file, and run_predict uses it to see whether its own --sep was set.
  if (text.empty()) return 0;
  if (text == "\\t" || text == "tab" || text == "\t") return '\t';
  // The size is counted in bytes, so a character that UTF-8 writes in several bytes is refused
  // too. The exception is one of CLI11's parse errors, which run_fit_cli reports as a usage fault
  // although parsing itself is over by then.
  if (text.size() != 1) throw CLI::ValidationError("--sep", "one character, or '\\t' for a tab");
  return text[0];
}

// Builds one line from whichever parts are known: a budget of 0 means no limit and is not shown,
// and the rate needs at least one whole second. With 3000 of 10000 steps done in 10 of 30 seconds,
// the line starts "step 3000/10000  300 steps/s" and ends "  10s, 20s left".
std::string progress_line(const Progress& p) {
  std::string line = "step " + std::to_string(p.steps);
  if (p.step_budget != 0) line += "/" + std::to_string(p.step_budget);
  double rate = p.elapsed > 0 ? static_cast<double>(p.steps) / p.elapsed : 0.0;
  if (p.elapsed > 0) line += printf_text("  %.0f steps/s", rate);
  // Until some formula has scored above the worst score there is no error to show, so the RMSE and
  // R^2 stay out of the line.
  if (p.best_score > DataTask::kWorstScore) {
    line += "  train RMSE " + rmse_text(p.train_rmse) + "  R^2 " + r2_text(p.train_r2);
  }
  line += "  " + std::to_string(p.elapsed) + "s";
  // A negative value means that no estimate exists. The time budget gives one by subtraction, and
  // the step budget gives another at the mean rate so far.
  double left = -1.0;
  if (p.time_budget != 0) left = p.time_budget - p.elapsed;
  // The search ends at whichever limit comes first, so the smaller estimate wins. With 7000 steps
  // left at 300 a second the steps would last 23.3 s, and with 20 s of the time budget left the
  // line shows 20. The test on the rate also keeps the division from a zero divisor.
  if (p.step_budget != 0 && rate > 0.0) {
    double by_steps = static_cast<double>(p.step_budget - p.steps) / rate;
    left = left < 0.0 ? by_steps : std::min(left, by_steps);
  }
  if (left >= 0.0) line += printf_text(", %.0fs left", left);
  return line;
}

void print_metrics_line(std::ostream& out, const char* label, const Metrics& m) {
  out << label;
  // With no rows there is no error to compute, so "none" takes the place of the numbers, as for
  // the test line of a run that set no test rows aside.
  if (m.rows == 0) {
    out << "none\n";
    return;
  }
  out << "RMSE " << rmse_text(m.rmse) << "  R^2 " << r2_text(m.r2) << "  (" << m.rows << " rows)";
  // Rows where the formula is a NaN or an infinity are left out of the errors, and said.
  if (m.nonfinite > 0) out << "; " << m.nonfinite << " of " << m.rows << " rows not finite";
  out << "\n";
}

// The chosen formula, its errors and the front, as the report and `show` print them.
void print_formulas(std::ostream& out, const std::string& target, const FittedFormula& best,
                    const std::vector<FittedFormula>& front) {
  out << "formula: " << target << " = " << best.infix << "\n";
  out << "length: " << best.length() << "\n";
  print_metrics_line(out, "train: ", best.train);
  // The validation line is left out when no rows were kept for it, whereas the test line below is
  // printed in either case and says "none" when it is empty.
  if (best.validation.rows > 0) print_metrics_line(out, "valid: ", best.validation);
  print_metrics_line(out, "test:  ", best.test);
  out << "front (length, score, training RMSE, training R^2, validation RMSE, test RMSE, "
         "formula):\n";
  // The columns of the front are separated by spaces and have to keep their number, so a set
  // without rows prints "-" instead of leaving a gap.
  auto rmse_or_dash = [](const Metrics& m) { return m.rows > 0 ? rmse_text(m.rmse) : "-"; };
  for (const FittedFormula& f : front) {
    out << printf_text("%4.0f", f.length()) << "  " << printf_text("%.4g", f.score) << "  "
        << rmse_text(f.train.rmse) << "  " << r2_text(f.train.r2) << "  "
        << rmse_or_dash(f.validation) << "  " << rmse_or_dash(f.test) << "  " << f.infix << "\n";
  }
}

// "target: y  inputs: a, b", and on a line of its own the names the formulas give the
// inputs whose column names are not plain identifiers ("2x" is "_2x" in a formula).
void print_names(std::ostream& out, const std::string& target,
                 const std::vector<std::string>& inputs,
                 const std::vector<std::string>& variables) {
  out << "target: " << target << "  inputs: ";
  for (size_t i = 0; i < inputs.size(); ++i) out << (i == 0 ? "" : ", ") << inputs[i];
  out << "\n";
  std::string renamed;
  // The two lists run in parallel: entry i of `variables` is the formula's name for entry i of
  // `inputs`. The second bound stops the loop early if there are fewer variables than inputs.
  for (size_t i = 0; i < inputs.size() && i < variables.size(); ++i) {
    if (inputs[i] != variables[i]) {
      renamed += (renamed.empty() ? "" : ", ") + inputs[i] + " -> " + variables[i];
    }
  }
  if (!renamed.empty()) out << "in formulas: " << renamed << "\n";
}

void print_report(std::ostream& out, const FitData& data, const FitOptions& options,
                  const SearchResult& result) {
  auto test_rows = data.test().rows;
  out << "seed: " << options.seed << "\n";
  print_names(out, data.target_name, data.input_names, data.variables);
  // The validation rows are part of the training count, not beside it: "800 training (200 of them
  // to validate), 200 test" describes 1000 rows, not 1200.
  out << "rows: " << data.train_rows << " training";
  if (data.validation_rows > 0) out << " (" << data.validation_rows << " of them to validate)";
  out << ", " << test_rows << " test";
  if (data.dropped_rows > 0) {
    out << "; " << data.dropped_rows << " dropped (NaN, infinite or missing fields)";
  }
  out << "\n";
  out << "steps: " << result.steps << " over " << options.islands
      << (options.islands == 1 ? " island" : " islands")
      << (result.stopped ? " (stopped early)" : "") << "\n";
  out << "evaluations: " << result.evaluations << "\n";
  print_formulas(out, data.target_name, result.best, result.front);
}

// A CSV field: as it is, or quoted by libcsv when it holds a separator, quote or line end.
std::string csv_field(const std::string& text, char separator) {
  // The separator is added to the characters looked for because it varies: a comma inside a field
  // needs quotes in a comma-separated table but not in a tab-separated one. A field holding none
  // of these characters goes out byte for byte.
  if (text.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) return text;
  // csv_write is called twice: with no buffer it only returns the length it needs, and then it
  // fills a string of just that length. The length counts the outer quotes and the doubling of
  // inner ones, so a"b, 3 characters, becomes "a""b", 6 characters.
  std::string quoted(csv_write(nullptr, 0, text.data(), text.size()), '\0');
  csv_write(quoted.data(), quoted.size(), text.data(), text.size());
  return quoted;
}

// What `predict` is asked to do.
struct PredictOptions {
  std::string model_path;
  std::string data_path;
  std::string output;  // empty: standard output
  std::string separator_text;
  bool drop_invalid = false;
  std::vector<std::string> na_values = default_na_values();
  int length = 0;  // the front entry of this length; 0: the model's chosen formula
  int entry = 0;   // the front entry of this place, shortest first from 1; 0: as length says
};

// The formula `options` asks predict to apply.
const FittedFormula& formula_to_apply(const Model& model, const PredictOptions& options) {
  // An entry number comes before a length, and with neither given the model's chosen formula is
  // used. The result refers into `model`, so the model has to outlive it.
  if (options.entry > 0) {
    if (static_cast<size_t>(options.entry) > model.front.size()) {
      throw FitError(ErrorKind::kUsage, "--entry: " + options.model_path + " has " +
                                            std::to_string(model.front.size()) + " front entries");
    }
    // Places count from 1 on the command line and from 0 in the vector, so --entry 1 is front[0].
    // The check above has already turned away a place beyond the end.
    return model.front[static_cast<size_t>(options.entry - 1)];
  }
  if (options.length == 0) return model.best;
  std::string lengths;
  // The first formula of the wanted length wins. The lengths passed on the way are collected as
  // the loop goes, so that by the time it ends without a match the error can list what the front
  // does offer.
  for (const FittedFormula& f : model.front) {
    if (f.length() == options.length) return f;
    lengths += (lengths.empty() ? "" : ", ") + std::to_string(f.length());
  }
  throw FitError(ErrorKind::kUsage,
                 "--length: " + options.model_path + " has no formula of length " +
                     std::to_string(options.length) + " (its front has " + lengths + ")");
}

int run_predict(const PredictOptions& options, char separator_before, std::ostream& out,
                std::ostream& err) {
  // The model is loaded and the formula chosen before the table is opened, so a wrong --entry or
  // --length is reported without reading the data.
  Model model = load_model(options.model_path);
  const FittedFormula& formula = formula_to_apply(model, options);
  char requested = separator_from(options.separator_text);
  const std::string& data_path = options.data_path;
  // A --sep written after the word predict wins over one written before it, which the main command
  // parsed. If neither was given, 0 arrives here and separator_for decides from the path.
  char separator = separator_for(data_path, requested != 0 ? requested : separator_before);
  std::vector<std::string> header = read_header(data_path, separator);
  // The inputs are looked up by name, so the columns may stand in another order than in the fit's
  // table and there may be more of them. A missing one ends the run before the table is read, with
  // a message that names the model as well.
  for (const std::string& name : model.inputs) {
    if (std::find(header.begin(), header.end(), name) == header.end()) {
      throw FitError(ErrorKind::kData, data_path + ":1: no column named '" + name +
                                           "', an input of the model " + options.model_path +
                                           column_hint(name, header));
    }
  }
  // Every column goes through as it is; a row whose inputs do not read gets no prediction.
  TableRequest request;
  // The table is asked for twice over: the model's inputs as numbers to compute with, and every
  // column of the header as text to copy into the output. Copying the text keeps the fields from
  // being rewritten by a round trip through float.
  request.wanted = model.inputs;
  request.as_text = header;
  // Bad rows are kept even with --drop-invalid, because the loop below decides about them from
  // `valid`. The reader still counts them in dropped_rows, which feeds the message at the end.
  request.invalid = InvalidRows::kKeep;
  request.na_values = options.na_values;
  Table table = read_table(data_path, separator, request);
  // These are bare pointers into the table's columns, in the order of model.inputs. The table must
  // stay alive and its columns unresized until predict has run.
  std::vector<const float*> columns;
  for (const std::vector<float>& column : table.columns) columns.push_back(column.data());
  std::vector<double> predicted = predict(model, formula, columns, table.rows());

  std::string prediction_name = "prediction";
  // The new column must not share a name with one already in the table. If the input has a
  // "prediction" column, as the output of an earlier run does, the new one is called
  // "prediction_", and the next "prediction__".
  while (std::find(header.begin(), header.end(), prediction_name) != header.end()) {
    prediction_name += "_";
  }
  std::string text;
  // Each copied name is followed by a separator and the prediction's name closes the line, the
  // same layout the rows below use. The whole output is gathered in `text` before any of it is
  // written.
  for (const std::string& name : header) text += csv_field(name, separator) + separator;
  text += csv_field(prediction_name, separator) + "\n";
  int64_t not_finite = 0;
  // One index serves the text columns, the validity flags and the predictions, so all of them must
  // hold one entry per row of the table. Rows are left out only when writing, which keeps the
  // three in step.
  for (size_t r = 0; r < static_cast<size_t>(table.rows()); ++r) {
    bool valid = table.valid[r] != 0;
    if (!valid && options.drop_invalid) continue;
    for (const std::vector<std::string>& column : table.text_columns) {
      text += csv_field(column[r], separator);
      text += separator;
    }
    // A row gets a number only if its inputs could be read and the formula is finite there.
    // Otherwise nothing is added after the last separator, so a row of two columns comes out as
    // "1,2," and still has as many fields as the header.
    if (valid && std::isfinite(predicted[r])) {
      text += format_number(predicted[r]);
    } else if (valid) {
      ++not_finite;  // the formula is not defined there: no number to give
    }
    text += '\n';
  }
  // The predictions go to the given stream or to a file, not both. The notes about rows without a
  // prediction go to the error stream, so they cannot mix with CSV on standard output.
  if (options.output.empty()) {
    out << text;
    out.flush();
  } else {
    write_file_atomically(options.output, text, "predictions");
  }
  // The count covers rows with bad inputs whether they were left out or written with an empty
  // field, and the wording says which. Rows where the formula itself is not finite are counted
  // apart, because --drop-invalid does not remove those.
  if (table.dropped_rows > 0) {
    err << "vintrel-fit: " << table.dropped_rows << (table.dropped_rows == 1 ? " row" : " rows")
        << " with a missing or unreadable input: "
        << (options.drop_invalid ? "left out (--drop-invalid)" : "no prediction (empty field)")
        << "\n";
  }
  if (not_finite > 0) {
    err << "vintrel-fit: " << not_finite << (not_finite == 1 ? " row" : " rows")
        << " where the formula is not finite: no prediction (empty field)\n";
  }
  // A stream keeps its failed state, so one test at the end covers every write made to it above.
  return out ? kExitOk : kExitFailure;
}

// What a model file holds: the names, the formula and the front, the options of its run.
int run_show(const std::string& model_path, std::ostream& out) {
  Model model = load_model(model_path);
  out << "model: " << model_path << "\n";
  print_names(out, model.target, model.inputs, model.variables);
  out << "operators: ";
  for (size_t i = 0; i < model.operators.size(); ++i) {
    out << (i == 0 ? "" : ", ") << model.operators[i];
  }
  out << "\n";
  out << "seed: " << model.seed << "  steps: " << model.steps << "\n";
  print_formulas(out, model.target, model.best, model.front);
  const FitOptions& o = model.options;
  out << "options: --population " << o.population << " --steps " << o.steps << " --time " << o.time
      << " --max-length " << o.max_length << " --islands " << o.islands << " --migrate-every "
      << o.migrate_every << " --migrants " << o.migrants;
  out << " --validation-fraction " << format_number(o.validation_fraction) << " --select "
      << o.select;
  // A test file takes the place of the test share in a fit, so only the one that was in force is
  // printed.
  if (o.test_path.empty()) {
    out << " --test-fraction " << format_number(o.test_fraction);
  } else {
    out << " --test " << o.test_path;
  }
  if (o.drop_invalid) out << " --drop-invalid";
  out << "\n";
  // The search options are printed only when the model says they were recorded; otherwise the line
  // is left out rather than showing values the run may not have used.
  if (model.search_recorded) out << "search: " << search_options_text(o) << "\n";
  out << "data: " << o.data_path << "\n";
  out.flush();
  return out ? kExitOk : kExitFailure;
}

// The steady clock does not jump when the system time is changed, so the difference is a true
// duration and cannot come out negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes the report of `model` on `data` to `path`, whole or not at all.
void write_report(const Model& model, const FitData& data, const std::vector<ReportFact>& facts,
                  const std::string& path) {
  // The page is built in full before the file is touched, so a fault while building it leaves an
  // earlier report at `path` as it was.
  write_file_atomically(path, report_html(model, data, facts), "report");
}

int run_report(const std::string& model_path, const std::string& data_path, char separator,
               const std::string& report_path) {
  Model model = load_model(model_path);
  // The options saved in the model are the starting point, because they hold what decides the
  // split of the rows. The path and separator come from this command line, and target and inputs
  // from the model's own fields, so defaults such as "the last column" are not worked out again.
  FitOptions options = model.options;
  options.data_path = data_path;
  options.separator = separator;
  options.target = model.target;
  options.inputs = model.inputs;
  auto start = std::chrono::steady_clock::now();
  // The rows split as the fit split them: the model's seed and test share or test file.
  FitData data = load_fit_data(options);
  // The reading time is taken while the arguments are put together, after the data is loaded and
  // before the page is built, so it measures the reading alone.
  write_report(model, data,
               {{"model file", model_path},
                {"rows read from", data_path},
                {"reading the data", printf_text("%.3f s", seconds_since(start))}},
               report_path);
  return kExitOk;
}

// Islands per process when --islands is not given: one per core this process may use.
// A process that the launcher bound to some cores gets those; one free to use every
// core of its host shares them with the other ranks there.
int default_islands(const Exchange& exchange) {
  // The affinity mask, unlike the number of cores in the machine, reflects a launcher or taskset
  // that confines the process. If the call fails, one core is assumed.
  cpu_set_t cpus;
  int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  auto online = static_cast<int>(std::thread::hardware_concurrency());
  // Fewer usable cores than the host has means the process was bound, and then the cores are its
  // own. With 4 ranks on a host of 16 cores, an unbound process sees 16 and takes 16 / 4 = 4,
  // while one bound to 4 keeps all 4 instead of dividing again.
  if (usable >= online) usable /= exchange.ranks_on_host();
  // The division can give 0, for instance 8 ranks on a host of 4 cores, and a process needs at
  // least one island and one thread.
  return std::max(1, usable);
}

// At rank 0: the checkpoint to go on from, the seed, the data and the island count, each
// checked; the other ranks are told below.
void prepare_run(FitOptions& options, const Exchange& exchange, FitData& data,
                 std::optional<Checkpoint>& resumed) {
  // The option's own range only knows the largest population allowed. This is where the number is
  // held against the population of this run, once both are parsed.
  if (options.migrants > options.population) {
    throw FitError(ErrorKind::kUsage,
                   "--migrants: at most --population (" + std::to_string(options.population) + ")");
  }
  // No output may replace an input or another output (but the checkpoint may be the one
  // the run resumes from).
  struct Named {
    const char* flag;
    const char* what;
    const std::string& path;
  };
  // Each row holds the flag, a phrase for the message and a reference to the path, so both arrays
  // are only usable while `options` is alive. The code below finds the resumed checkpoint by its
  // place in `inputs`, so a reordering there has to be carried over.
  const Named outputs[] = {{"-o", "the model file", options.output},
                           {"--checkpoint", "the checkpoint", options.checkpoint},
                           {"--report", "the report", options.report}};
  const Named inputs[] = {{"DATA.csv", "the data file", options.data_path},
                          {"--test", "the test file", options.test_path},
                          {"--resume", "the checkpoint resumed", options.resume}};
  // Every output that was given is held against all inputs and then against the outputs before it,
  // so each pair of outputs is compared once. Empty paths are options that were not given and are
  // passed over, and so is an input named "-".
  for (size_t o = 0; o < std::size(outputs); ++o) {
    const Named& out = outputs[o];
    if (out.path.empty()) continue;
    auto refuse = [&](const Named& other) {
      throw FitError(ErrorKind::kUsage, std::string(out.flag) + " " + out.path + ": " + out.what +
                                            " would replace " + other.what + " (" + other.flag +
                                            ")");
    };
    for (const Named& in : inputs) {
      // The one overlap allowed is --checkpoint on the file given to --resume, so a run can keep
      // updating the checkpoint it came from. Index 2 is the --resume row of `inputs`. The model
      // or the report on that same file is still refused.
      bool resumed_checkpoint = std::string(out.flag) == "--checkpoint" && &in == &inputs[2];
      if (!in.path.empty() && in.path != "-" && !resumed_checkpoint &&
          same_file(out.path, in.path)) {
        refuse(in);
      }
    }
    for (size_t p = 0; p < o; ++p) {
      if (!outputs[p].path.empty() && same_file(out.path, outputs[p].path)) refuse(outputs[p]);
    }
  }
  // Before any work: a search whose result could not be kept is not begun.
  if (!options.output.empty()) check_output(options.output, "model file");
  if (!options.checkpoint.empty()) check_output(options.checkpoint, "checkpoint");
  if (!options.report.empty()) check_output(options.report, "report");
  // The checkpoint is read before the seed, the data and the island count are settled, because it
  // can supply the seed and the count when the command line leaves them out.
  if (!options.resume.empty()) resumed = load_checkpoint(options.resume);
  if (!options.seed_given) {
    // The generator's seeding reads 16 bits, so a seed is 0..65535; random_device gives
    // runs started together seeds of their own, where the clock's second would not.
    options.seed = std::random_device{}() % 65536u;
    // A resumed run goes on with its own seed unless one is given (and then checked).
    if (resumed) {
      // from_chars leaves its target alone when the text does not begin with a number, so a
      // checkpoint without a readable --seed leaves the random one in place, and check_checkpoint
      // then compares the run with the checkpoint as usual.
      std::string saved = resumed->option("--seed");
      std::from_chars(saved.data(), saved.data() + saved.size(), options.seed);
    }
  }
  // The seed has to be final by now, since the shuffle that sets the test rows aside uses it.
  // Loading the data first would split the rows by a seed the run then does not use.
  data = load_fit_data(options);
  // Without --islands a resumed run takes its count from the checkpoint, which stores the total
  // over every process. A total of 12 gives 3 each to 4 processes, while 5 processes leave a
  // remainder and are refused. The number of processes may thus differ from the first run as long
  // as it divides the total.
  if (options.islands == 0 && resumed) {
    if (resumed->total_islands % exchange.ranks() != 0) {
      throw FitError(ErrorKind::kCheckpoint,
                     options.resume + ": " + std::to_string(resumed->total_islands) +
                         " islands, which " + std::to_string(exchange.ranks()) +
                         " processes cannot share evenly (give --islands)");
    }
    options.islands = resumed->total_islands / exchange.ranks();
  }
  // Only a fresh run without --islands still has 0 here. Rank 0 decides from its own cores and
  // pack_start passes the number on, so every rank runs as many islands, which the product of
  // islands and ranks used as the total relies on.
  if (options.islands == 0) options.islands = default_islands(exchange);
  // This check comes last because it compares the checkpoint with the final seed, the loaded data
  // and the total number of islands, each of which is settled only by the steps above.
  if (resumed) {
    check_checkpoint(*resumed, options.resume, options, data, options.islands * exchange.ranks());
  }
}

// What every rank needs of prepare_run, in bytes; empty when rank 0 failed.
std::string pack_start(const FitOptions& options, const FitData& data,
                       const std::optional<Checkpoint>& resumed) {
  // Only what rank 0 worked out travels: the seed, the island count, the data and the checkpoint.
  // The other options stay as each rank parsed them, so all ranks have to be started with the same
  // command line.
  std::string data_bytes = pack_data(data);
  nlohmann::json start{{"seed", options.seed},
                       {"islands", options.islands},
                       {"data", nlohmann::json::binary({data_bytes.begin(), data_bytes.end()})},
                       {"checkpoint", nullptr}};
  if (resumed) {
    // The checkpoint travels in the form of its file, header and checksum included, so the
    // receiver reads it with the same parse_checkpoint as a file. Without one the field stays
    // null, which unpack_start tells apart from a checkpoint.
    std::string text = checkpoint_text(*resumed);
    start["checkpoint"] = nlohmann::json::binary({text.begin(), text.end()});
  }
  std::vector<uint8_t> cbor = nlohmann::json::to_cbor(start);
  return {cbor.begin(), cbor.end()};
}

// The reverse of pack_start: the field names and types must match there. The seed and the island
// count overwrite what this rank had, even when its command line gave them, so no rank can run
// with values of its own.
void unpack_start(const std::string& bytes, FitOptions& options, FitData& data,
                  std::optional<Checkpoint>& resumed) {
  nlohmann::json start = nlohmann::json::from_cbor(bytes);
  options.seed = start.at("seed").get<uint32_t>();
  options.islands = start.at("islands").get<int>();
  const std::vector<uint8_t>& data_bytes = start.at("data").get_binary();
  data = unpack_data({data_bytes.begin(), data_bytes.end()});
  if (!start.at("checkpoint").is_null()) {
    const std::vector<uint8_t>& text = start.at("checkpoint").get_binary();
    // The path serves only to name the checkpoint in an error message; the bytes come from the
    // message, and this rank does not open the file.
    resumed = parse_checkpoint({text.begin(), text.end()}, options.resume);
  }
}

// One flag for the whole process, atomic so that another thread can read it through search_begun
// while the search runs. Nothing here sets it back, so it stays true after the search has ended.
std::atomic<bool> search_begun_flag{false};

int run_fit(FitOptions options, std::ostream& out, std::ostream& err, bool err_is_terminal,
            const std::atomic<bool>* stop, Exchange& exchange) {
  FitData data;
  std::optional<Checkpoint> resumed;
  auto read_start = std::chrono::steady_clock::now();
  double reading = 0.0;
  // Rank 0 alone reads files and checks options. In a job of several ranks each one makes exactly
  // one broadcast at this point, whether rank 0 succeeds or not; a path that skipped it would
  // leave the others waiting.
  if (exchange.rank() == 0) {
    try {
      prepare_run(options, exchange, data, resumed);
      reading = seconds_since(read_start);
    } catch (...) {
      // An empty message is the sign of failure. It cannot be mistaken for a start, since the CBOR
      // that pack_start makes holds at least its map. The exception then goes on to run_fit_cli at
      // rank 0, which prints the reason.
      if (exchange.ranks() > 1) exchange.broadcast("");  // the others stop too
      throw;
    }
    if (exchange.ranks() > 1) exchange.broadcast(pack_start(options, data, resumed));
  } else {
    std::string start = exchange.broadcast("");
    // A rank that gets the empty message leaves quietly with the usage status, so the fault is
    // reported once and not once per rank.
    if (start.empty()) return kExitUsage;  // rank 0 has said why
    unpack_start(start, options, data, resumed);
  }
  // Each rank's own cores: the result does not depend on them.
  if (options.threads == 0) options.threads = std::min(options.islands, default_islands(exchange));
  // True while the cursor stands at the end of a progress line that is rewritten in place. Other
  // output has to end that line first, or it would be appended to it.
  bool in_place = false;
  // Starting one interval before zero lets the first report through at once: at 0 seconds, 0 -
  // (-5) >= 5 holds. After a line at 3 seconds the next goes out at 8 or later.
  int32_t last_plain = -kPlainProgressSeconds;
  // The run is handed plain pointers to `data`, `resumed` and the exchange, and callbacks that
  // refer to `in_place` and `last_plain`. All of these live in this function or its caller and
  // must last until run_islands has returned.
  IslandRun run;
  run.data = &data;
  run.options = options;
  run.exchange = &exchange;
  run.resumed = resumed ? &*resumed : nullptr;
  run.stop = stop;
  // Warnings are set up before the test of --quiet and so go out even then; that option silences
  // only the seed line and the progress.
  run.warn = [&](const std::string& line) {
    err << (in_place ? "\n" : "") << "vintrel-fit: " << line << "\n" << std::flush;
    in_place = false;
  };
  if (!options.quiet) {
    err << "seed " << options.seed << "\n";
    run.progress = [&](const Progress& p) {
      if (err_is_terminal) {
        // The carriage return goes back to the start of the line and the escape sequence clears
        // from the cursor to its end, so a shorter line leaves no remains of a longer one. The
        // flush is needed because no line end is written.
        err << "\r" << progress_line(p) << "\033[K" << std::flush;
        in_place = true;
      } else if (p.elapsed - last_plain >= kPlainProgressSeconds) {
        last_plain = p.elapsed;
        err << progress_line(p) << "\n" << std::flush;
      }
    };
  }
  auto search_start = std::chrono::steady_clock::now();
  // Set just before the search starts, after all reading and checking, so search_begun stays false
  // for a run that fails in its preparation and for the other commands.
  search_begun_flag.store(true);
  IslandResult islands = run_islands(run);
  double searching = seconds_since(search_start);
  // The last in-place progress line has no line end yet; without this, what the terminal shows
  // next would continue on it.
  if (in_place) err << "\n";
  // The other ranks stop here, so the text, the model and the report are each written once, from
  // the result rank 0 holds.
  if (exchange.rank() != 0) return kExitOk;
  const SearchResult& result = islands.search;
  // Both conditions are needed: a search that was stopped after some steps still has a best
  // formula and goes on to report it.
  if (result.steps == 0 && result.stopped) {
    // Stopped before its first step: there is nothing to report or keep, and files of
    // an earlier run stay as they are.
    err << "vintrel-fit: stopped before the first step; no model or report written\n";
    return kExitOk;
  }
  // The model and the report give the islands of the whole run.
  FitOptions recorded = options;
  // options.islands counts the islands of one process. With 3 on each of 4 ranks, the printed text
  // and the saved model say 12. The changed copy is made after the search, which works with the
  // number per process.
  recorded.islands = options.islands * exchange.ranks();
  print_report(out, data, recorded, result);
  out.flush();
  // The text report is out whatever becomes of the files: a model or report that cannot
  // be written after all ends the run with an I/O FitError.
  Model model = make_model(data, recorded, result);
  if (!options.output.empty()) save_model(model, options.output);
  if (!options.report.empty()) {
    write_report(model, data,
                 {{"reading the data", printf_text("%.3f s", reading)},
                  {"the search", printf_text("%.3f s", searching)}},
                 options.report);
  }
  // The results have been printed and the requested files written by now, but a run that could not
  // keep its checkpoint still ends with the failure status, so a script can notice it.
  if (islands.checkpoint_failed) return kExitFailure;
  return out ? kExitOk : kExitFailure;
}

// The exit status of a fault of `kind`: the user's input is at fault (nothing was
// written), or writing or the run itself failed.
int exit_status(ErrorKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. The return after the switch covers values outside the enumeration.
  switch (kind) {
    case ErrorKind::kData:
    case ErrorKind::kModel:
    case ErrorKind::kCheckpoint:
    case ErrorKind::kUsage:
      return kExitUsage;
    case ErrorKind::kState:
    case ErrorKind::kIo:
      return kExitFailure;
  }
  return kExitFailure;
}

// The help's first lines; the options follow in their groups.
constexpr const char* kAbout =
    "vintrel-fit: find a readable formula for one column of a table from the others.\n"
    "\n"
    "  vintrel-fit DATA.csv [options]           search; print the formula, its errors\n"
    "                                           and the front of formulas by length\n"
    "  vintrel-fit predict MODEL.json DATA.csv  apply a saved model (CSV out)\n"
    "  vintrel-fit show MODEL.json              what a model file holds\n"
    "  vintrel-fit report MODEL.json DATA.csv -o FILE.html\n"
    "                                           a saved model's HTML report\n"
    "  vintrel-fit --version";

constexpr const char* kOperatorsNote =
    "Operators are the plain functions of real numbers (div is a/b; sqrt, log and pow\n"
    "are defined where the real ones are); a formula that is NaN or infinite on a\n"
    "training row is never chosen. Guarded forms: sqrtabs = sqrt(abs(a)), logabs =\n"
    "log(abs(a)), powabs = abs(a)^b, aq = a/sqrt(1 + b^2).";

// Help lines without CLI11's type and default decorations: each option's text says
// what it takes and what it defaults to, in words.
class HelpFormatter final : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(kNameWidth); }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    // The main command's description already shows how each form is called, so its usage line is
    // dropped. Subcommands keep the one CLI11 makes.
    if (app->get_parent() == nullptr) return "";
    return CLI::Formatter::make_usage(app, std::move(name));
  }
  // One blank line between groups, not two.
  std::string make_group(std::string group, bool is_positional,
                         std::vector<const CLI::Option*> options) const override {
    // The name is looked at before the next line moves `group` away; comparing it afterwards would
    // read a string whose content is unspecified.
    bool first = group == "Options";
    std::string text = CLI::Formatter::make_group(std::move(group), is_positional, options);
    // CLI11 begins a group's text with a line end, and dropping that first character takes out one
    // of the two blank lines. The empty text of a group with nothing to show is returned as it is,
    // because it has no character to cut.
    return first || is_positional || text.empty() ? text : text.substr(1);
  }
  // The text wrapped at word ends to fit 80 columns beside the names.
  std::string make_option_desc(const CLI::Option* option) const override {
    std::string text = option->get_description();
    std::string wrapped;
    size_t line_start = 0;
    size_t last_space = std::string::npos;
    // Characters are copied one by one, and when a line grows past kTextWidth its last space is
    // turned into a line end. Replacing a character instead of inserting one keeps the stored
    // positions right. If the 57th character is itself a space, it becomes the break and the line
    // is exactly 56 wide.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ') last_space = wrapped.size();
      wrapped += text[i];
      // A word longer than the line leaves no space to break at, so it runs over whole until the
      // next space. The last test keeps a space at the very start of a line from producing an
      // empty line.
      if (wrapped.size() - line_start > kTextWidth && last_space != std::string::npos &&
          last_space > line_start) {
        // The next line starts just behind the replaced space, and no later space has been seen
        // yet, so the position is cleared. Keeping the old one would point into the line already
        // finished.
        wrapped[last_space] = '\n';
        line_start = last_space + 1;
        last_space = std::string::npos;
      }
    }
    return wrapped;
  }

 private:
  // The names take 24 columns, which leaves 80 - 24 = 56 for the text. The constructor gives the
  // same number to CLI11, so the two columns change together.
  static constexpr size_t kNameWidth = 24;
  static constexpr size_t kTextWidth = 80 - kNameWidth;
};

// The command line: every option bound to where its value goes.
struct Command {
  // The parser keeps references to the fields below and writes the parsed values straight into
  // them, so a Command has to stay where it is from the first add_ function until dispatch is
  // done.
  CLI::App app{kAbout, "vintrel-fit"};
  FitOptions options;
  std::string separator_text;
  bool version = false;
  PredictOptions predict_options;
  std::string show_path;
  std::string model_path;   // of report
  std::string report_data;  // of report
  std::string report_path;  // of report
  // These point to subcommands owned by `app` and are null until the matching add_ function has
  // run. dispatch follows them without a test, so all three have to be registered before parsing.
  CLI::App* predict = nullptr;
  CLI::App* show = nullptr;
  CLI::App* report = nullptr;
};

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// Every operator's name: "add, sub, ... and aq".
std::string operator_list() {
  std::vector<std::string> names;
  for (const Operator& op : all_operators()) names.emplace_back(op.name);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with " and " and the ones between with a comma: add, sub and mul
    // give "add, sub and mul". A single name gets no joining word, since the test for the first
    // place comes first.
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

// "--na-values" as the help shows it: "" for the empty field.
std::string na_text(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    // An empty entry would vanish between two commas, so it is printed as a pair of quotes. The
    // comma test looks at the text so far, which is never empty after the first entry for that
    // very reason.
    text += (text.empty() ? "" : ",") + (value.empty() ? std::string("\"\"") : value);
  }
  return text;
}

void add_fit_options(Command& command) {
  CLI::App& app = command.app;
  FitOptions& options = command.options;
  // A fresh set of options supplies the defaults named in the help, so the texts follow a change
  // of the defaults by themselves. The bound `options` cannot serve as well once parsing has
  // written to it.
  const FitOptions defaults;
  // The formatter goes in before the subcommands are added, because each of them takes over this
  // same object through get_formatter. The changed label below therefore shows in their help too.
  app.formatter(std::make_shared<HelpFormatter>());
  app.get_formatter()->label("Positionals", "Arguments");
  app.footer(kOperatorsNote);
  app.set_help_flag("-h,--help", "This help");
  app.add_flag("--version", command.version, "The version, commit and build");

  std::string data = "Data";
  // The data file is not marked as required here, since --version and the subcommands do without
  // it; dispatch asks for it when a search is really wanted. The single space as option text keeps
  // CLI11 from adding its own type note.
  app.add_option("DATA.csv", options.data_path,
                 "A table with a header row: comma-separated, or tab-separated for .tsv files "
                 "(or as --sep says)")
      ->option_text(" ");
  app.add_option("--target", options.target, "The column to fit (default: the last)")
      ->option_text("NAME")
      ->group(data);
  app.add_option("--inputs", options.inputs, "The input columns (default: every other)")
      ->delimiter(',')
      ->option_text("A,B,...")
      ->group(data);
  app.add_option("--sep", command.separator_text,
                 "Field separator: one character, or '\\t' (default: a tab for .tsv files, "
                 "else a comma)")
      ->option_text("C")
      ->group(data);
  app.add_option("--na-values", options.na_values,
                 "Fields that mark a missing value (default: " + na_text(defaults.na_values) + ")")
      ->delimiter(',')
      ->option_text("A,B,...")
      ->group(data);
  app.add_flag("--drop-invalid", options.drop_invalid,
               "Skip rows with a missing, NaN or infinite value, and say how many")
      ->group(data);
  // A share from 0 to below 1.
  auto share = CLI::Validator(
      [](std::string& text) {
        // The upper end is open, unlike in unit_interval: a share of 1 would keep every row away
        // from training. A NaN fails both comparisons and is refused.
        double v = 0.0;
        bool number = CLI::detail::lexical_cast(text, v);
        return number && v >= 0.0 && v < 1.0 ? std::string() : text + " is not in [0, 1)";
      },
      "");
  app.add_option("--validation-fraction", options.validation_fraction,
                 "Share of the training rows kept from the search to choose the reported "
                 "formula on, from 0 to below 1 (default: " +
                     format_number(defaults.validation_fraction) + ")")
      ->check(share)
      ->option_text("F")
      ->group(data);
  // The option is kept in a variable so that --test below can exclude it. Test rows come either
  // from a share of the data or from a file of their own, and CLI11 refuses a command line that
  // gives both.
  auto* fraction =
      app.add_option("--test-fraction", options.test_fraction,
                     "Share of the rows set aside for testing, from 0 to below 1, by a "
                     "seeded shuffle (default: " +
                         format_number(defaults.test_fraction) + ")")
          ->check(CLI::Validator(
              [](std::string& text) {
                double v = 0.0;
                bool number = CLI::detail::lexical_cast(text, v);
                return number && v >= 0.0 && v < 1.0 ? std::string() : text + " is not in [0, 1)";
              },
              ""))
          ->option_text("F")
          ->group(data);
  app.add_option("--test", options.test_path,
                 "Test rows from this file, instead of a share of the data")
      ->option_text("FILE")
      ->excludes(fraction)
      ->group(data);

  std::string search = "Search";
  // The names are split at commas but not checked here, so an unknown operator passes the parser.
  app.add_option("--ops", options.ops,
                 "Operators, from " + operator_list() + " (default: " + joined(defaults.ops) + ")")
      ->delimiter(',')
      ->option_text("OP,...")
      ->group(search);
  app.add_option("--population", options.population,
                 "Members of each island's population, 2 to 16383 (default: " +
                     std::to_string(defaults.population) + ")")
      ->check(CLI::Range(2, 16383))
      ->option_text("N")
      ->group(search);
  // The lower bound is written as an int64_t so that both ends of the range have one type; a plain
  // int could not hold 2^40. The same goes for the other step counts below.
  app.add_option("--steps", options.steps,
                 "Steps of each island, at most 2^40, 0 for no limit (default: " +
                     std::to_string(defaults.steps) + ")")
      ->check(CLI::Range(int64_t{0}, kMaxSteps))
      ->option_text("N")
      ->group(search);
  app.add_option("--evaluations", options.evaluations,
                 "Passes of formulas over the training rows each island may make, the "
                 "constants' optimisation included, 0 for no limit (default: 0)")
      ->check(CLI::NonNegativeNumber)
      ->option_text("N")
      ->group(search);
  app.add_option("--lm-iterations", options.local_iterations,
                 "Levenberg-Marquardt iterations on the constants of every formula scored, 0 "
                 "to 1000, 0 for none (default: " +
                     std::to_string(defaults.local_iterations) + ")")
      ->check(CLI::Range(0, 1000))
      ->option_text("N")
      ->group(search);
  app.add_option("--perturb-weight", options.value_mutation_weight,
                 "Weight of the Gaussian perturbation of a constant, beside crossover 70, "
                 "mutation 20 and copying 10, 0 to 1000 (default: " +
                     std::to_string(defaults.value_mutation_weight) + ")")
      ->check(CLI::Range(0, 1000))
      ->option_text("N")
      ->group(search);
  app.add_option("--time", options.time, "Seconds to search, 0 for no limit (default: 0)")
      ->check(CLI::NonNegativeNumber)
      ->option_text("S")
      ->group(search);
  // The callback runs only when the option appears on the command line, and that is how
  // prepare_run tells a seed of 0 that was asked for from no seed at all. Without it, an explicit
  // seed would be replaced by a random one.
  app.add_option("--seed", options.seed,
                 "0 to 65535; the same seed and options give the same run (default: a "
                 "random seed; it is always printed)")
      ->check(CLI::Range(0, 65535))
      ->each([&options](const std::string&) { options.seed_given = true; })
      ->option_text("N")
      ->group(search);
  app.add_option("--max-length", options.max_length,
                 "Most nodes in a formula, 1 to 1000 (default: " +
                     std::to_string(defaults.max_length) + ")")
      ->check(CLI::Range(1, 1000))
      ->option_text("N")
      ->group(search);
  app.add_option("--parsimony", options.parsimony,
                 "Error price of each node: a node must cut the training error by this share "
                 "to be worth its place, 0 to 1 (default: " +
                     printf_text("%g", defaults.parsimony) + "; 0: none)")
      ->check(CLI::Range(0.0, 1.0))
      ->option_text("P")
      ->group(search);
  app.add_option("--restart-after", options.restart_after,
                 "Steps without a clear gain of an island's best after which the island grows "
                 "its population anew but for its best few (default: " +
                     std::to_string(defaults.restart_after) + "; 0: never)")
      ->check(CLI::Range(int64_t{0}, kMaxSteps))
      ->option_text("N")
      ->group(search);
  // The bound is one below the largest population, 16383, so that even there a restart has at
  // least one member to grow anew.
  app.add_option("--restart-keep", options.restart_keep,
                 "Members an island keeps when it grows anew (default: " +
                     std::to_string(defaults.restart_keep) + ")")
      ->check(CLI::Range(1, 16382))
      ->option_text("N")
      ->group(search);
  // 0 is refused here because such a restart would grow nothing anew, while 1 means the whole
  // population apart from the members kept.
  app.add_option("--restart-share", options.restart_share,
                 "Share of the population a restart grows anew: below 1, only the last "
                 "positions of that share, the rest kept as they are (default: " +
                     printf_text("%g", defaults.restart_share) + ")")
      ->check(unit_interval(false))
      ->option_text("F")
      ->group(search);
  app.add_flag("--restart-front", options.restart_front,
               "When an island grows anew, it keeps the best formula of every length on its "
               "front too, beside its best few")
      ->group(search);
  app.add_option("--subtree-weight", options.subtree_weight,
                 "Weight of subtree mutation (a new random subexpression of up to 5 levels) "
                 "beside crossover's 70, mutation's 20 and copies' 10, 0 to 1000 (default: " +
                     std::to_string(defaults.subtree_weight) + ")")
      ->check(CLI::Range(0, 1000))
      ->option_text("W")
      ->group(search);
  app.add_option("--insert-weight", options.insert_weight,
                 "Weight of insertion (a new operator above a subexpression, its other "
                 "arguments new inputs or constants), 0 to 1000 (default: " +
                     std::to_string(defaults.insert_weight) + ")")
      ->check(CLI::Range(0, 1000))
      ->option_text("W")
      ->group(search);
  app.add_option("--delete-weight", options.delete_weight,
                 "Weight of deletion (an operator replaced by one of its arguments), 0 to 1000 "
                 "(default: " +
                     std::to_string(defaults.delete_weight) + ")")
      ->check(CLI::Range(0, 1000))
      ->option_text("W")
      ->group(search);
  app.add_option("--prune-weight", options.prune_weight,
                 "Weight of pruning (an operator's subexpression replaced by a new input or "
                 "constant), 0 to 1000 (default: " +
                     std::to_string(defaults.prune_weight) + ")")
      ->check(CLI::Range(0, 1000))
      ->option_text("W")
      ->group(search);
  app.add_option("--sum-weight", options.sum_weight,
                 "Weight of the sum (a parent e becomes e + c * s, s a part of a second "
                 "parent, c a new constant the constants' fit sets), 0 to 1000 (default: " +
                     std::to_string(defaults.sum_weight) + ")")
      ->check(CLI::Range(0, 1000))
      ->option_text("W")
      ->group(search);
  app.add_option("--sum-part", options.sum_part,
                 "The part s of the second parent in the sum: mate (all of it), subtree (the "
                 "subexpression at a random node) or small (the shorter of two such) "
                 "(default: " +
                     defaults.sum_part + ")")
      ->check(CLI::IsMember(kSumParts))
      ->option_text("PART")
      ->group(search);
  app.add_flag("--sum-replace", options.sum_replace,
               "The sum's c * s replaces a random term of e (where e is a sum or difference) "
               "instead of being added to it")
      ->group(search);
  app.add_flag("--mutation-changes", options.mutation_changes,
               "A point mutation that drew no node changes one, so that every mutated child "
               "differs from its parent")
      ->group(search);
  app.add_flag("--exact-ties", options.exact_ties,
               "Formulas that fit to float32 rounding rank by their length alone, the "
               "shorter first (without --parsimony, which has its own floor)")
      ->group(search);
  app.add_option("--noise-ties", options.noise_ties,
                 "Formulas whose error is within M times the noise variance the training rows "
                 "show (estimated from neighbouring rows) rank by length, the shorter first, "
                 "0 to 100 (default: " +
                     printf_text("%g", defaults.noise_ties) +
                     "; 0: off; without --parsimony, which has its own floor)")
      ->check(CLI::Range(0.0, 100.0))
      ->option_text("M")
      ->group(search);
  app.add_option("--screen", options.screen,
                 "A child whose first plain pass over the rows shows an error above F times "
                 "that of the member in --screen-against keeps that error without the "
                 "constants' fit, which saves its passes, 0 to 1e6 (default: " +
                     printf_text("%g", defaults.screen) + "; 0: every child gets the fit)")
      ->check(CLI::Range(0.0, 1e6))
      ->option_text("F")
      ->group(search);
  app.add_option("--screen-against", options.screen_against,
                 "What --screen measures a child by: parent (its first parent) or victim "
                 "(the member it replaces) (default: " +
                     defaults.screen_against + ")")
      ->check(CLI::IsMember(kScreenReferences))
      ->option_text("WHO")
      ->group(search);
  app.add_flag("--reuse-duplicates", options.reuse_duplicates,
               "A child with the very expression of a member (nodes and constants) takes "
               "that member's error without a pass over the rows")
      ->group(search);
  app.add_option("--selection", options.selection,
                 "How parents are chosen: tournament, or lexicase (epsilon-lexicase on at most " +
                     std::to_string(DataTask::kMostCases) +
                     " evenly spaced training rows, each member's errors on them kept: "
                     "population x " +
                     std::to_string(DataTask::kMostCases) +
                     " floats per island), or lexicase-mate (the first parent of every child by "
                     "tournament, only a crossover's mate by lexicase) (default: " +
                     defaults.selection + ")")
      ->check(CLI::IsMember(kSelectionRules))
      ->option_text("RULE")
      ->group(search);
  app.add_option("--lexicase-pool", options.lexicase_pool,
                 "With lexicase, the candidates of each selection: this many draws from the "
                 "parents' window of 100, as a tournament's (default: " +
                     std::to_string(defaults.lexicase_pool) + "; 0: the whole window)")
      ->check(CLI::Range(0, 1000))
      ->option_text("N")
      ->group(search);
  app.add_option("--replacement", options.replacement,
                 "Where a child goes: always over the member it replaces, victim or parent "
                 "only when it scores at least as well as that member or as its first "
                 "parent, crowding over its first parent when at least as good (the "
                 "child's evaluations count either way) (default: " +
                     defaults.replacement + ")")
      ->check(CLI::IsMember(kReplacementRules))
      ->option_text("RULE")
      ->group(search);
  app.add_option("--victim", options.victim,
                 "The member a child replaces: tournament (the worse of two, or an old "
                 "one), or worst (the worst of the parents' window of 100 around a random "
                 "member) (default: " +
                     defaults.victim + ")")
      ->check(CLI::IsMember(kVictimRules))
      ->option_text("RULE")
      ->group(search);
  app.add_flag("--stop-when-exact", options.stop_when_exact,
               "End the search at the next meeting of the islands once a formula fits to "
               "float32 rounding (quicker, but a shorter exact formula may not be found)")
      ->group(search);
  app.add_option("--select", options.select,
                 "The rule choosing the reported formula from the front: validation (of "
                 "those about as good on the validation rows, the least n log(MSE) + "
                 "length log(n) over the training rows), score (most accuracy per "
                 "added node) or accuracy (the lowest training error) (default: " +
                     defaults.select + ")")
      ->check(CLI::IsMember({"validation", "score", "accuracy"}))
      ->option_text("RULE")
      ->group(search);
  // CLI11 reads "on" and "off" as true and false by itself, but it would also take words such as
  // "yes" or "1". The membership check limits the option to the two words the help names, here and
  // for the starts below.
  app.add_option("--snap", options.snap,
                 "Try each constant of the front's formulas, and their scaling a + b*f, at "
                 "simple values near it (0, integers, fractions p/q up to q = " +
                     std::to_string(kSnapDenominator) +
                     "), the rest fitted again, and keep the simple one where n log(MSE) + "
                     "k log(n) over the training rows, k the free constants, is no higher: "
                     "on or off (default: " +
                     (defaults.snap ? "on" : "off") + ")")
      ->check(CLI::IsMember({"on", "off"}))
      ->option_text("on|off")
      ->group(search);
  app.add_option("--rational-start", options.rational_start,
                 "Before the first step, fit sparse ratios of polynomials of the inputs, "
                 "P(x)/D(x) over monomials up to degree " +
                     std::to_string(kMostDegree) +
                     " (lower with more inputs), by least squares, and put the best " +
                     std::to_string(kPlantedModels) +
                     " among the first members; their fit's passes over the rows count as "
                     "evaluations: on or off (default: " +
                     (defaults.rational_start ? "on" : "off") + ")")
      ->check(CLI::IsMember({"on", "off"}))
      ->option_text("on|off")
      ->group(search);
  app.add_option("--power-start", options.power_start,
                 "Before the first step, fit power laws b + a x1^p1 x2^p2 ... of the inputs "
                 "positive on every row (the exponents made integers, halves or thirds where "
                 "that fits as well), ranked with the rational start's models among the first "
                 "members; their fit's passes over the rows count as evaluations: on or off "
                 "(default: " +
                     std::string(defaults.power_start ? "on" : "off") + ")")
      ->check(CLI::IsMember({"on", "off"}))
      ->option_text("on|off")
      ->group(search);
  // The share is a fraction and the help shows a percentage. Rounding matters because the product
  // can fall just short of a whole number: 100 * 0.29 is slightly below 29 in a double, and
  // cutting it off would print 28.
  app.add_option("--periodic-start", options.periodic_start,
                 "Before the first step, where the operators hold sin or cos, fit "
                 "P(x) + c sin(Q(x)), P a sparse polynomial and Q one of degree up to 2 in "
                 "one or two inputs, by least squares and Levenberg-Marquardt, within " +
                     std::to_string(std::lround(100.0 * kPeriodicShare)) + " %" +
                     " of the budget of passes, and put the best " +
                     std::to_string(kPeriodicModels) +
                     " that fit better than the rational start's best among the first "
                     "members; their passes count as evaluations: on or off (default: " +
                     (defaults.periodic_start ? "on" : "off") + ")")
      ->check(CLI::IsMember({"on", "off"}))
      ->option_text("on|off")
      ->group(search);
  app.add_option("--exponential-start", options.exponential_start,
                 "Before the first step, where the operators hold exp, fit exp(Q(x)) P(x) / D(x), "
                 "Q of the form a x or a x^2 + b x in one input and P / D the rational start's "
                 "sparse ratio, by least squares and Levenberg-Marquardt, within " +
                     std::to_string(std::lround(100.0 * kExponentialShare)) + " %" +
                     " of the budget of passes, and put the best " +
                     std::to_string(kExponentialModels) +
                     " that fit better than the other starts' best among the first members; "
                     "their passes count as evaluations: on or off (default: " +
                     (defaults.exponential_start ? "on" : "off") + ")")
      ->check(CLI::IsMember({"on", "off"}))
      ->option_text("on|off")
      ->group(search);
  // The share may be 0 here, unlike --restart-share, since 0 is how this start is switched off; it
  // has no on or off of its own.
  app.add_option("--short-start", options.short_start,
                 "Before the first step, build every formula of the inputs, the operators "
                 "and the constants 1, 2, 0.5 and -1 up to " +
                     std::to_string(kShortLongest) +
                     " nodes, shortest first and one of each set of values, while this "
                     "share of the budget of passes (--evaluations, else --steps) lasts, "
                     "and put the best " +
                     std::to_string(kShortPerLength) +
                     " of each length among the first members; each formula built counts "
                     "as an evaluation (default: " +
                     printf_text("%g", defaults.short_start) + "; 0: none)")
      ->check(unit_interval(true))
      ->option_text("F")
      ->group(search);

  std::string islands = "Islands and checkpoints";
  // A 0 is accepted and means the same as leaving the option out: prepare_run then takes the count
  // from the checkpoint being resumed, or else from the cores of rank 0.
  app.add_option("--islands", options.islands,
                 "Populations searching side by side, up to 4096 (default: one per core; under "
                 "mpirun, per process); with the seed they fix the result")
      ->check(CLI::Range(0, 4096))
      ->option_text("N")
      ->group(islands);
  // Here too 0 means the default, which run_fit works out on each rank for itself once the island
  // count is known: the smaller of the islands and the cores the process may use. With 3 islands
  // and 8 cores that is 3 threads.
  app.add_option("--threads", options.threads,
                 "Threads running the islands, each taking the next island not yet run in "
                 "every round between migrations; the result does not depend on it (default: "
                 "one per core, at most one per island; under mpirun, per process)")
      ->check(CLI::Range(0, 4096))
      ->option_text("N")
      ->group(islands);
  app.add_option("--migrate-every", options.migrate_every,
                 "Steps of each island between migrations (default: " +
                     std::to_string(defaults.migrate_every) + ")")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40))
      ->option_text("N")
      ->group(islands);
  // The range only reflects the largest population possible. A number that was given is compared
  // with the run's own population in prepare_run, and a default that is too large is lowered in
  // dispatch.
  app.add_option("--migrants", options.migrants,
                 "Best members each island sends to the next, 0 for none, at most the "
                 "population (default: " +
                     std::to_string(defaults.migrants) + ")")
      ->check(CLI::Range(0, 16383))
      ->option_text("N")
      ->group(islands);
  app.add_option("--checkpoint", options.checkpoint,
                 "Keep the whole state of the search in this file, for --resume")
      ->option_text("FILE")
      ->group(islands);
  app.add_option("--checkpoint-every", options.checkpoint_every,
                 "Seconds between checkpoints, 0 for every migration (default: " +
                     std::to_string(defaults.checkpoint_every) + ")")
      ->check(CLI::NonNegativeNumber)
      ->option_text("S")
      ->group(islands);
  app.add_option("--resume", options.resume,
                 "Go on from this checkpoint (the same data and options)")
      ->option_text("FILE")
      ->group(islands);

  std::string output = "Output";
  app.add_option("--output,-o", options.output, "Save the model to this file (JSON)")
      ->option_text("MODEL.json")
      ->group(output);
  app.add_option("--report", options.report,
                 "Write a report here: one HTML page of plots that opens offline")
      ->option_text("FILE.html")
      ->group(output);
  app.add_flag("--quiet,-q", options.quiet, "No progress on standard error")->group(output);
}

void add_predict_command(Command& command) {
  PredictOptions& options = command.predict_options;
  CLI::App* predict =
      command.app.add_subcommand("predict", "Apply a saved model to a table (CSV out)");
  command.predict = predict;
  // The subcommand shares the main command's formatter, so its help has the same column width,
  // wrapping and labels.
  predict->formatter(command.app.get_formatter());
  predict->add_option("MODEL.json", options.model_path, "The model file")
      ->required()
      ->option_text(" ");
  predict->add_option("DATA.csv", options.data_path, "The table, with the model's input columns")
      ->required()
      ->option_text(" ");
  predict
      ->add_option("--output,-o", options.output, "Write the CSV here (default: standard output)")
      ->option_text("FILE");
  predict->add_option("--sep", options.separator_text, "Field separator, as for a search")
      ->option_text("C");
  predict
      ->add_option(
          "--na-values", options.na_values,
          "Fields that mark a missing value (default: " + na_text(default_na_values()) + ")")
      ->delimiter(',')
      ->option_text("A,B,...");
  predict->add_flag("--drop-invalid", options.drop_invalid,
                    "Leave out rows whose inputs do not read as numbers (default: such a row "
                    "gets an empty prediction); either way their count goes to standard error");
  // The option is kept so that --entry can exclude it, as both pick one formula of the front.
  // Neither accepts 0, which formula_to_apply therefore can take as "not given".
  auto* length = predict
                     ->add_option("--length", options.length,
                                  "Apply the front's formula of this length instead of the "
                                  "model's chosen one")
                     ->check(CLI::Range(1, 1000))
                     ->option_text("N");
  predict
      ->add_option("--entry", options.entry,
                   "Apply the front's K-th formula, shortest first from 1, instead")
      ->check(CLI::PositiveNumber)
      ->option_text("K")
      ->excludes(length);
}

void add_show_command(Command& command) {
  command.show =
      command.app.add_subcommand("show", "What a model file holds: formulas, errors, options");
  command.show->formatter(command.app.get_formatter());
  command.show->add_option("MODEL.json", command.show_path, "The model file")
      ->required()
      ->option_text(" ");
}

void add_report_command(Command& command) {
  command.report =
      command.app.add_subcommand("report", "A saved model's HTML report, on the data of its fit");
  command.report->formatter(command.app.get_formatter());
  command.report->add_option("MODEL.json", command.model_path, "The model file")
      ->required()
      ->option_text(" ");
  command.report->add_option("DATA.csv", command.report_data, "The data file")
      ->required()
      ->option_text(" ");
  // The output file is required here, unlike for a search, because the page is all that this
  // command produces.
  command.report->add_option("--output,-o", command.report_path, "The report file")
      ->required()
      ->option_text("FILE.html");
}

// Runs what the parsed command asks for.
int dispatch(Command& command, std::ostream& out, std::ostream& err, bool err_is_terminal,
             const std::atomic<bool>* stop, Exchange& exchange) {
  // The version comes before everything else, so it is printed even if a subcommand, a data file
  // or an unusable --sep stands on the same command line.
  if (command.version) {
    out << version_text();
    out.flush();
    return out ? kExitOk : kExitFailure;
  }
  // This is the --sep of the main command. A search and a report use it directly, while predict
  // takes it as a fallback for its own option of that name.
  char separator = separator_from(command.separator_text);
  if (command.predict->parsed()) return run_predict(command.predict_options, separator, out, err);
  if (command.show->parsed()) return run_show(command.show_path, out);
  if (command.report->parsed()) {
    return run_report(command.model_path, command.report_data, separator, command.report_path);
  }
  // Reached only when no subcommand was given, so a search is meant and needs its data file.
  // Throwing CLI11's own error gives the same message and status as a required option missed by
  // the parser.
  if (command.options.data_path.empty()) throw CLI::RequiredError("DATA.csv");
  // The default number of migrants fits any population; one given must fit it.
  if (command.app.count("--migrants") == 0) {
    // Only an unset number is lowered. A default of 5, say, would become 2 with --population 2,
    // whereas a given 5 is left as it is and refused by prepare_run, so an explicit request is not
    // changed in silence.
    command.options.migrants = std::min(command.options.migrants, command.options.population);
  }
  command.options.separator = separator;
  return run_fit(command.options, out, err, err_is_terminal, stop, exchange);
}

}  // namespace

bool search_begun() { return search_begun_flag.load(); }

// Every job passes through here. A caller without other processes may pass a null `exchange`; a
// local one for a single process then takes its place, so the code below need not tell the two
// cases apart.
int run_fit_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                bool err_is_terminal, const std::atomic<bool>* stop, Exchange* exchange) {
  Exchange alone;
  // Results that cannot go out (standard output closed, full, a broken pipe) are said in
  // one line; only rank 0 of a job speaks at all.
  const bool speaks = exchange == nullptr || exchange->rank() == 0;
  // The same message and status serve the normal end and the help text. The status is that of an
  // I/O fault, so a script can tell lost output from a mistake on the command line.
  auto cannot_write_out = [&] {
    err << "vintrel-fit: cannot write the results to standard output\n";
    return exit_status(ErrorKind::kIo);
  };
  Command command;
  add_fit_options(command);
  add_predict_command(command);
  add_show_command(command);
  add_report_command(command);
  try {
    command.app.parse(argc, argv);
    // The parser has filled `command` by now. dispatch can still throw CLI11 errors of its own,
    // for a bad separator or a missing data file, and being inside this try it has them reported
    // like those of the parser.
    int status =
        dispatch(command, out, err, err_is_terminal, stop, exchange != nullptr ? *exchange : alone);
    // The flush brings out write errors that buffering has hidden so far, and an earlier failure
    // still shows because the stream keeps its state. Lost output overrides the job's own status,
    // even a successful one.
    return speaks && !out.flush() ? cannot_write_out() : status;
  } catch (const CLI::CallForHelp&) {
    // CLI11 signals --help with an exception that is itself a kind of ParseError. Its handler has
    // to stand before the general one, or asking for help would be reported as a fault.
    out << command.app.help();  // a subcommand's, when it is the one asked
    return out.flush() ? kExitOk : cannot_write_out();
  } catch (const CLI::ParseError& error) {
    err << "vintrel-fit: " << error.what() << " (see --help)\n";
    return exit_status(ErrorKind::kUsage);
  } catch (const FitError& error) {
    // The hint at --help is added for usage faults only, since the help text says nothing useful
    // about a broken data file or a failed write. The kind also decides the exit status.
    err << "vintrel-fit: " << error.what()
        << (error.kind() == ErrorKind::kUsage ? " (see --help)" : "") << "\n";
    return exit_status(error.kind());
  }
}

}  // namespace vintrel
