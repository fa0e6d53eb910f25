#include "fit/cli.h"

#include <csv.h>
#include <sched.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fit/checkpoint.h"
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
  out << "steps: " << result.steps << " over " << options.islands
      << (options.islands == 1 ? " island" : " islands")
      << (result.stopped ? " (stopped early)" : "") << "\n";
  out << "evaluations: " << result.evaluations << "\n";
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
      throw FitError(ErrorKind::kData, data_path + ":1: no column named '" + name +
                                           "', an input of the model " + model_path);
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

// Islands per process when --islands is not given: one per core this process may use.
// A process that the launcher bound to some cores gets those; one free to use every
// core of its host shares them with the other ranks there.
int default_islands(const Exchange& exchange) {
  cpu_set_t cpus;
  int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  auto online = static_cast<int>(std::thread::hardware_concurrency());
  if (usable >= online) usable /= exchange.ranks_on_host();
  return std::max(1, usable);
}

// At rank 0: the checkpoint to go on from, the seed, the data and the island count, each
// checked; the other ranks are told below.
void prepare_run(FitOptions& options, const Exchange& exchange, FitData& data,
                 std::optional<Checkpoint>& resumed) {
  if (options.migrants > options.population) {
    throw FitError(ErrorKind::kUsage,
                   "--migrants: at most --population (" + std::to_string(options.population) + ")");
  }
  if (!options.resume.empty()) resumed = load_checkpoint(options.resume);
  if (!options.seed_given) {
    options.seed = static_cast<uint32_t>(wall_seconds()) % 65536u;
    // A resumed run goes on with its own seed unless one is given (and then checked).
    if (resumed) {
      std::string saved = resumed->option("--seed");
      std::from_chars(saved.data(), saved.data() + saved.size(), options.seed);
    }
  }
  data = load_fit_data(options);
  if (options.islands == 0 && resumed) {
    if (resumed->total_islands % exchange.ranks() != 0) {
      throw FitError(ErrorKind::kCheckpoint,
                     options.resume + ": " + std::to_string(resumed->total_islands) +
                         " islands, which " + std::to_string(exchange.ranks()) +
                         " processes cannot share evenly (give --islands)");
    }
    options.islands = resumed->total_islands / exchange.ranks();
  }
  if (options.islands == 0) options.islands = default_islands(exchange);
  if (resumed) {
    check_checkpoint(*resumed, options.resume, options, data, options.islands * exchange.ranks());
  }
}

// What every rank needs of prepare_run, in bytes; empty when rank 0 failed.
std::string pack_start(const FitOptions& options, const FitData& data,
                       const std::optional<Checkpoint>& resumed) {
  std::string data_bytes = pack_data(data);
  nlohmann::json start{{"seed", options.seed},
                       {"islands", options.islands},
                       {"data", nlohmann::json::binary({data_bytes.begin(), data_bytes.end()})},
                       {"checkpoint", nullptr}};
  if (resumed) {
    std::string text = checkpoint_text(*resumed);
    start["checkpoint"] = nlohmann::json::binary({text.begin(), text.end()});
  }
  std::vector<uint8_t> cbor = nlohmann::json::to_cbor(start);
  return {cbor.begin(), cbor.end()};
}

void unpack_start(const std::string& bytes, FitOptions& options, FitData& data,
                  std::optional<Checkpoint>& resumed) {
  nlohmann::json start = nlohmann::json::from_cbor(bytes);
  options.seed = start.at("seed").get<uint32_t>();
  options.islands = start.at("islands").get<int>();
  const std::vector<uint8_t>& data_bytes = start.at("data").get_binary();
  data = unpack_data({data_bytes.begin(), data_bytes.end()});
  if (!start.at("checkpoint").is_null()) {
    const std::vector<uint8_t>& text = start.at("checkpoint").get_binary();
    resumed = parse_checkpoint({text.begin(), text.end()}, options.resume);
  }
}

int run_fit(FitOptions options, std::ostream& out, std::ostream& err, bool err_is_terminal,
            const std::atomic<bool>* stop, Exchange& exchange) {
  FitData data;
  std::optional<Checkpoint> resumed;
  if (exchange.rank() == 0) {
    try {
      prepare_run(options, exchange, data, resumed);
    } catch (...) {
      if (exchange.ranks() > 1) exchange.broadcast("");  // the others stop too
      throw;
    }
    if (exchange.ranks() > 1) exchange.broadcast(pack_start(options, data, resumed));
  } else {
    std::string start = exchange.broadcast("");
    if (start.empty()) return kExitUsage;  // rank 0 has said why
    unpack_start(start, options, data, resumed);
  }
  bool in_place = false;
  int32_t last_plain = -kPlainProgressSeconds;
  IslandRun run;
  run.data = &data;
  run.options = options;
  run.exchange = &exchange;
  run.resumed = resumed ? &*resumed : nullptr;
  run.stop = stop;
  run.warn = [&](const std::string& line) {
    err << (in_place ? "\n" : "") << "vintrel-fit: " << line << "\n" << std::flush;
    in_place = false;
  };
  if (!options.quiet) {
    err << "seed " << options.seed << "\n";
    run.progress = [&](const Progress& p) {
      if (err_is_terminal) {
        err << "\r" << progress_line(p) << "\033[K" << std::flush;
        in_place = true;
      } else if (p.elapsed - last_plain >= kPlainProgressSeconds) {
        last_plain = p.elapsed;
        err << progress_line(p) << "\n" << std::flush;
      }
    };
  }
  IslandResult islands = run_islands(run);
  if (in_place) err << "\n";
  if (exchange.rank() != 0) return kExitOk;
  const SearchResult& result = islands.search;
  // The model and the report give the islands of the whole run.
  FitOptions recorded = options;
  recorded.islands = options.islands * exchange.ranks();
  // A model that cannot be written ends the run before the report (an I/O FitError).
  if (!options.output.empty()) save_model(make_model(data, recorded, result), options.output);
  print_report(out, data, recorded, result);
  out.flush();
  if (islands.checkpoint_failed) return kExitFailure;
  return out ? kExitOk : kExitFailure;
}

// The exit status of a fault of `kind`: the user's input is at fault (nothing was
// written), or writing or the run itself failed.
int exit_status(ErrorKind kind) {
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

// The command line: every option bound to where its value goes.
struct Command {
  CLI::App app{
      "vintrel-fit: find a readable formula for one column of a table from the others.\n"
      "  vintrel-fit DATA.csv [--target NAME] [options]   search, report, save the model\n"
      "  vintrel-fit predict MODEL.json DATA.csv          apply a saved model (CSV out)\n"
      "Operators are protected: div(a,0) = 1; sqrt and log take |a| (log 0 = -1e30);\n"
      "pow(a,b) = |a|^b; every result is clamped to +-1e30.",
      "vintrel-fit"};
  FitOptions options;
  std::string separator_text;
  std::string model_path;
  std::string predict_data;
  CLI::App* predict = nullptr;
};

void add_fit_options(Command& command) {
  CLI::App& app = command.app;
  FitOptions& options = command.options;
  app.option_defaults()->always_capture_default();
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
  app.add_option("--evaluations", options.evaluations,
                 "Budget of formula evaluations over the training rows, the optimiser's included "
                 "(per island; 0: none)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--lm-iterations", options.local_iterations,
                 "Levenberg-Marquardt iterations on the constants of every formula scored (0: off)")
      ->check(CLI::Range(0, 1000));
  app.add_option("--perturb-weight", options.value_mutation_weight,
                 "Weight of the constants' Gaussian perturbation beside crossover 70, mutation 20, "
                 "copy 10")
      ->check(CLI::Range(0, 1000));
  app.add_option("--time", options.time, "Time budget in seconds (0: none)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--seed", options.seed, "Random seed (default: from the clock; always printed)")
      ->check(CLI::Range(0, 65535))
      ->each([&options](const std::string&) { options.seed_given = true; });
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
  app.add_option("--sep", command.separator_text, "Field separator: one character, or '\\t'");
  app.add_flag("--drop-invalid", options.drop_invalid,
               "Skip rows with NaN, infinite or empty fields (and say how many)");
  app.add_flag("--quiet,-q", options.quiet, "No progress on standard error");
  app.add_option("--islands", options.islands,
                 "Populations, one thread each (0: one per core; under mpirun, per rank)")
      ->check(CLI::Range(0, 4096));
  app.add_option("--migrate-every", options.migrate_every,
                 "Steps of each island between migrations")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
  app.add_option("--migrants", options.migrants,
                 "Best members each island sends to the next (0: none)")
      ->check(CLI::Range(0, 16383));
  app.add_option("--checkpoint", options.checkpoint,
                 "Keep the whole state in this file, for --resume")
      ->type_name("FILE");
  app.add_option("--checkpoint-every", options.checkpoint_every,
                 "Seconds between checkpoints (0: at every migration)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--resume", options.resume, "Go on from this checkpoint (same data and options)")
      ->type_name("FILE");
}

void add_predict_command(Command& command) {
  command.predict = command.app.add_subcommand("predict", "Apply a saved model to a data file");
  command.predict->add_option("model", command.model_path, "The model file")
      ->required()
      ->type_name("MODEL.json");
  command.predict->add_option("data", command.predict_data, "The data file")
      ->required()
      ->type_name("DATA.csv");
}

// Runs what the parsed command asks for.
int dispatch(Command& command, std::ostream& out, std::ostream& err, bool err_is_terminal,
             const std::atomic<bool>* stop, Exchange& exchange) {
  char separator = separator_from(command.separator_text);
  if (command.predict->parsed()) {
    return run_predict(command.model_path, command.predict_data, separator, out);
  }
  if (command.options.data_path.empty()) throw CLI::RequiredError("data");
  command.options.separator = separator;
  return run_fit(command.options, out, err, err_is_terminal, stop, exchange);
}

}  // namespace

int run_fit_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                bool err_is_terminal, const std::atomic<bool>* stop, Exchange* exchange) {
  Exchange alone;
  Command command;
  add_fit_options(command);
  add_predict_command(command);
  try {
    command.app.parse(argc, argv);
    return dispatch(command, out, err, err_is_terminal, stop,
                    exchange != nullptr ? *exchange : alone);
  } catch (const CLI::CallForHelp&) {
    out << command.app.help();
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    err << "vintrel-fit: " << error.what() << " (see --help)\n";
    return exit_status(ErrorKind::kUsage);
  } catch (const FitError& error) {
    err << "vintrel-fit: " << error.what()
        << (error.kind() == ErrorKind::kUsage ? " (see --help)" : "") << "\n";
    return exit_status(error.kind());
  }
}

}  // namespace vintrel
