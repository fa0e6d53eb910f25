#include "fit/cli.h"

#include <csv.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fit/infix.h"
#include "fit/model.h"
#include "fit/table.h"
#include "platform/clock.h"

namespace vintrel {
namespace {

// A plain progress line goes out at most this often, in seconds, when stderr is not a
// terminal (a log file gets a readable trail, not a flood).
constexpr int32_t kPlainProgressSeconds = 5;

std::string printf_text(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string rmse_text(double v) { return printf_text("%.6g", v); }
std::string r2_text(double v) { return printf_text("%.8f", v); }

// "--sep" accepts one character, or "\t" / "tab" for a tab.
char separator_from(const std::string& text) {
  if (text.empty()) return 0;
  if (text == "\\t" || text == "tab" || text == "\t") return '\t';
  if (text.size() != 1) throw CLI::ValidationError("--sep", "one character, or '\\t' for a tab");
  return text[0];
}

std::string progress_line(const Progress& p) {
  std::string line = "step " + std::to_string(p.steps);
  if (p.step_budget != 0) line += "/" + std::to_string(p.step_budget);
  double rate = p.elapsed > 0 ? static_cast<double>(p.steps) / p.elapsed : 0.0;
  if (p.elapsed > 0) line += printf_text("  %.0f steps/s", rate);
  if (p.best_score > DataTask::kWorstScore) {
    line += "  train RMSE " + rmse_text(p.train_rmse) + "  R^2 " + r2_text(p.train_r2);
  }
  line += "  " + std::to_string(p.elapsed) + "s";
  double left = -1.0;
  if (p.time_budget != 0) left = p.time_budget - p.elapsed;
  if (p.step_budget != 0 && rate > 0.0) {
    double by_steps = static_cast<double>(p.step_budget - p.steps) / rate;
    left = left < 0.0 ? by_steps : std::min(left, by_steps);
  }
  if (left >= 0.0) line += printf_text(", %.0fs left", left);
  return line;
}

void print_metrics_line(std::ostream& out, const char* label, const Metrics& m) {
  out << label;
  if (m.rows == 0) {
    out << "none\n";
    return;
  }
  out << "RMSE " << rmse_text(m.rmse) << "  R^2 " << r2_text(m.r2) << "  (" << m.rows << " rows)\n";
}

void print_report(std::ostream& out, const FitData& data, const FitOptions& options,
                  const SearchResult& result) {
  auto test_rows = data.test().rows;
  out << "seed: " << options.seed << "\n";
  out << "target: " << data.target_name << "  inputs: ";
  for (size_t i = 0; i < data.input_names.size(); ++i) {
    out << (i == 0 ? "" : ", ") << data.input_names[i];
  }
  out << "\n";
  out << "rows: " << data.train_rows << " training, " << test_rows << " test";
  if (data.dropped_rows > 0) {
    out << "; " << data.dropped_rows << " dropped (NaN, infinite or empty fields)";
  }
  out << "\n";
  out << "steps: " << result.steps << (result.stopped ? " (stopped early)" : "") << "\n";
  out << "formula: " << data.target_name << " = " << result.best.infix << "\n";
  out << "length: " << result.best.length() << "\n";
  print_metrics_line(out, "train: ", result.best.train);
  print_metrics_line(out, "test:  ", result.best.test);
  out << "front (length, training RMSE, training R^2, test RMSE, formula):\n";
  for (const FittedFormula& f : result.front) {
    out << printf_text("%4.0f", f.length()) << "  " << rmse_text(f.train.rmse) << "  "
        << r2_text(f.train.r2) << "  " << (f.test.rows > 0 ? rmse_text(f.test.rmse) : "-") << "  "
        << f.infix << "\n";
  }
}

// A CSV field: as it is, or quoted by libcsv when it holds a separator, quote or line end.
std::string csv_field(const std::string& text, char separator) {
  if (text.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) return text;
  std::string quoted(csv_write(nullptr, 0, text.data(), text.size()), '\0');
  csv_write(quoted.data(), quoted.size(), text.data(), text.size());
  return quoted;
}

int run_predict(const std::string& model_path, const std::string& data_path, char requested,
                std::ostream& out) {
  Model model = load_model(model_path);
  char separator = separator_for(data_path, requested);
  std::vector<std::string> header = read_header(data_path, separator);
  for (const std::string& name : model.inputs) {
    if (std::find(header.begin(), header.end(), name) == header.end()) {
      throw DataError(data_path + ":1: no column named '" + name + "', an input of the model " +
                      model_path);
    }
  }
  Table table = read_table(data_path, separator, model.inputs, false);
  std::vector<const float*> columns;
  for (const std::vector<float>& column : table.columns) columns.push_back(column.data());
  std::vector<double> predicted = predict(model, columns, table.rows());

  std::string prediction_name = "prediction";
  while (std::find(model.inputs.begin(), model.inputs.end(), prediction_name) !=
         model.inputs.end()) {
    prediction_name += "_";
  }
  std::string text;
  for (const std::string& name : model.inputs) text += csv_field(name, separator) + separator;
  text += csv_field(prediction_name, separator) + "\n";
  for (int64_t r = 0; r < table.rows(); ++r) {
    for (const std::vector<float>& column : table.columns) {
      text += format_number(column[static_cast<size_t>(r)]);
      text += separator;
    }
    text += format_number(predicted[static_cast<size_t>(r)]);
    text += '\n';
  }
  out << text;
  out.flush();
  return out ? kExitOk : kExitFailure;
}

int run_fit(FitOptions options, std::ostream& out, std::ostream& err, bool err_is_terminal,
            const std::atomic<bool>* stop) {
  if (!options.seed_given) options.seed = static_cast<uint32_t>(wall_seconds()) % 65536u;
  FitData data = load_fit_data(options);
  bool in_place = false;
  int32_t last_plain = -kPlainProgressSeconds;
  ProgressFn progress;
  if (!options.quiet) {
    err << "seed " << options.seed << "\n";
    progress = [&](const Progress& p) {
      if (err_is_terminal) {
        err << "\r" << progress_line(p) << "\033[K" << std::flush;
        in_place = true;
      } else if (p.elapsed - last_plain >= kPlainProgressSeconds) {
        last_plain = p.elapsed;
        err << progress_line(p) << "\n" << std::flush;
      }
    };
  }
  SearchResult result = run_search(data, options, stop, progress);
  if (in_place) err << "\n";
  if (!options.output.empty()) {
    try {
      save_model(make_model(data, options, result), options.output);
    } catch (const std::runtime_error& error) {
      err << "vintrel-fit: " << error.what() << "\n";
      return kExitFailure;
    }
  }
  print_report(out, data, options, result);
  out.flush();
  return out ? kExitOk : kExitFailure;
}

}  // namespace

int run_fit_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                bool err_is_terminal, const std::atomic<bool>* stop) {
  FitOptions options;
  CLI::App app{
      "vintrel-fit: find a readable formula for one column of a table from the others.\n"
      "  vintrel-fit DATA.csv [--target NAME] [options]   search, report, save the model\n"
      "  vintrel-fit predict MODEL.json DATA.csv          apply a saved model (CSV out)\n"
      "Operators are protected: div(a,0) = 1; sqrt and log take |a| (log 0 = -1e30);\n"
      "pow(a,b) = |a|^b; every result is clamped to +-1e30.",
      "vintrel-fit"};
  app.option_defaults()->always_capture_default();
  std::string separator_text;
  app.add_option("data", options.data_path,
                 "The data: CSV with a header row (TSV with --sep or .tsv)")
      ->type_name("DATA.csv");
  app.add_option("--target", options.target, "The column to fit (default: the last)")
      ->type_name("NAME");
  app.add_option("--inputs", options.inputs, "Input columns, comma-separated (default: all others)")
      ->delimiter(',')
      ->type_name("A,B,...");
  app.add_option("--ops", options.ops,
                 "Operators, comma-separated, from add,sub,mul,div,neg,square,sqrt,exp,log,sin,"
                 "cos,tanh,abs,pow")
      ->delimiter(',')
      ->type_name("OP,...");
  app.add_option("--population", options.population, "Population size")
      ->check(CLI::Range(2, 16383));
  app.add_option("--steps", options.steps, "Step budget (0: none)")->check(CLI::NonNegativeNumber);
  app.add_option("--time", options.time, "Time budget in seconds (0: none)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--seed", options.seed, "Random seed (default: from the clock; always printed)")
      ->check(CLI::Range(0, 65535))
      ->each([&](const std::string&) { options.seed_given = true; });
  app.add_option("--max-length", options.max_length, "Most nodes in a formula")
      ->check(CLI::Range(1, 1000));
  auto* fraction =
      app.add_option("--test-fraction", options.test_fraction,
                     "Share of the rows set aside for testing, by a seeded shuffle")
          ->check(CLI::Validator(
              [](std::string& text) {
                double v = 0.0;
                bool number = CLI::detail::lexical_cast(text, v);
                return number && v >= 0.0 && v < 1.0 ? std::string() : text + " is not in [0, 1)";
              },
              "in [0, 1)"));
  app.add_option("--test", options.test_path, "Test rows from this file instead")
      ->type_name("FILE")
      ->excludes(fraction);
  app.add_option("--output,-o", options.output, "Write the model here (JSON)")
      ->type_name("MODEL.json");
  app.add_option("--sep", separator_text, "Field separator: one character, or '\\t'");
  app.add_flag("--drop-invalid", options.drop_invalid,
               "Skip rows with NaN, infinite or empty fields (and say how many)");
  app.add_flag("--quiet,-q", options.quiet, "No progress on standard error");

  std::string model_path;
  std::string predict_data;
  CLI::App* predict_command = app.add_subcommand("predict", "Apply a saved model to a data file");
  predict_command->add_option("model", model_path, "The model file")
      ->required()
      ->type_name("MODEL.json");
  predict_command->add_option("data", predict_data, "The data file")
      ->required()
      ->type_name("DATA.csv");

  try {
    app.parse(argc, argv);
    char separator = separator_from(separator_text);
    if (predict_command->parsed()) {
      return run_predict(model_path, predict_data, separator, out);
    }
    if (options.data_path.empty()) throw CLI::RequiredError("data");
    options.separator = separator;
    return run_fit(options, out, err, err_is_terminal, stop);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    err << "vintrel-fit: " << error.what() << " (see --help)\n";
    return kExitUsage;
  } catch (const DataError& error) {
    err << "vintrel-fit: " << error.what() << "\n";
    return kExitUsage;
  } catch (const ModelError& error) {
    err << "vintrel-fit: " << error.what() << "\n";
    return kExitUsage;
  }
}

}  // namespace vintrel
