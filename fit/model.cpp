#include "fit/model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/run_params.h"

namespace vintrel {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "vintrel-fit model";
constexpr int kVersion = 2;

Json metrics_json(const Metrics& m) {
  return Json{{"rmse", m.rmse}, {"r2", m.r2}, {"rows", m.rows}};
}

Metrics metrics_from(const Json& json) {
  return Metrics{json.at("rmse").get<double>(), json.at("r2").get<double>(),
                 json.at("rows").get<int64_t>()};
}

Json formula_json(const FittedFormula& f) {
  return Json{{"length", f.length()},
              {"expression", f.expression},
              {"infix", f.infix},
              {"a", f.a},
              {"b", f.b},
              {"train", metrics_json(f.train)},
              {"test", metrics_json(f.test)}};
}

Json options_json(const FitOptions& o) {
  return Json{{"data", o.data_path},
              {"target", o.target},
              {"inputs", o.inputs},
              {"ops", o.ops},
              {"population", o.population},
              {"steps", o.steps},
              {"time", o.time},
              {"seed", o.seed},
              {"max_length", o.max_length},
              {"test_fraction", o.test_fraction},
              {"test", o.test_path},
              {"separator", std::string(1, o.separator == 0 ? ',' : o.separator)},
              {"drop_invalid", o.drop_invalid},
              {"islands", o.islands},
              {"migrate_every", o.migrate_every},
              {"migrants", o.migrants},
              {"evaluations", o.evaluations},
              {"local_iterations", o.local_iterations},
              {"value_mutation_weight", o.value_mutation_weight}};
}

FitOptions options_from(const Json& json) {
  FitOptions o;
  o.data_path = json.at("data").get<std::string>();
  o.target = json.at("target").get<std::string>();
  o.inputs = json.at("inputs").get<std::vector<std::string>>();
  o.ops = json.at("ops").get<std::vector<std::string>>();
  o.population = json.at("population").get<int>();
  o.steps = json.at("steps").get<int64_t>();
  o.time = json.at("time").get<int32_t>();
  o.seed = json.at("seed").get<uint32_t>();
  o.seed_given = true;
  o.max_length = json.at("max_length").get<int>();
  o.test_fraction = json.at("test_fraction").get<double>();
  o.test_path = json.at("test").get<std::string>();
  std::string separator = json.at("separator").get<std::string>();
  o.separator = separator.size() == 1 ? separator[0] : ',';
  o.drop_invalid = json.at("drop_invalid").get<bool>();
  // Models of one population lack these.
  o.islands = json.value("islands", 1);
  o.migrate_every = json.value("migrate_every", o.migrate_every);
  o.migrants = json.value("migrants", o.migrants);
  o.evaluations = json.at("evaluations").get<int64_t>();
  o.local_iterations = json.at("local_iterations").get<int>();
  o.value_mutation_weight = json.at("value_mutation_weight").get<int>();
  return o;
}

// The engine's view of a model's vocabulary, enough to read and run its expressions.
struct ModelTask {
  ModelTask(const Model& model, const DataView& view, int16_t max_length)
      : operators(operators_named(model.operators)),
        task(view, operators, model.constants, max_length) {
    params.set_max_expr_len(max_length);
    params.primitive_count = task.primitive_count();
    task.refresh_picker();
  }

  // The expression of `text` in the engine's text form, its nodes and their values
  // into `formula`; throws a model FitError.
  void read(const std::string& text, FittedFormula& formula) {
    const Node leaf{0, 0};
    Individual individual(params, task.picker(), task.primitives(), std::span(&leaf, 1));
    std::istringstream in(text);
    int16_t result = individual.read(in, 1);
    std::string rest;
    in >> rest;
    if (result != kReadOk || !rest.empty()) {
      throw FitError(ErrorKind::kModel, "expression '" + text + "' does not read (code " +
                                            std::to_string(result) + ")");
    }
    formula.nodes.assign(individual.nodes(), individual.nodes() + individual.length());
    formula.values.assign(individual.values(), individual.values() + individual.length());
  }

  std::vector<const Operator*> operators;
  DataTask task;
  RunParams params;
};

constexpr int16_t kMaxLength = 1000;

FittedFormula formula_from(const Json& json, ModelTask& reader) {
  FittedFormula f;
  f.expression = json.at("expression").get<std::string>();
  f.infix = json.at("infix").get<std::string>();
  f.a = json.at("a").get<double>();
  f.b = json.at("b").get<double>();
  f.train = metrics_from(json.at("train"));
  f.test = metrics_from(json.at("test"));
  reader.read(f.expression, f);
  if (json.at("length").get<int>() != f.length()) {
    throw FitError(ErrorKind::kModel,
                   "expression '" + f.expression + "' is not of the length the model gives");
  }
  return f;
}

}  // namespace

Model make_model(const FitData& data, const FitOptions& options, const SearchResult& result) {
  Model model;
  model.inputs = data.input_names;
  model.target = data.target_name;
  for (const Operator* op : data.operators) model.operators.emplace_back(op->name);
  model.constants = data.constants;
  model.best = result.best;
  model.front = result.front;
  model.seed = options.seed;
  model.steps = result.steps;
  model.evaluations = result.evaluations;
  model.options = options;
  return model;
}

nlohmann::ordered_json model_to_json(const Model& model) {
  Json constants = Json::array();
  for (float c : model.constants) constants.push_back(c);
  Json front = Json::array();
  for (const FittedFormula& f : model.front) front.push_back(formula_json(f));
  return Json{{"format", kFormat},
              {"version", kVersion},
              {"inputs", model.inputs},
              {"target", model.target},
              {"operators", model.operators},
              {"constants", constants},
              {"best", formula_json(model.best)},
              {"front", front},
              {"seed", model.seed},
              {"steps", model.steps},
              {"evaluations", model.evaluations},
              {"options", options_json(model.options)}};
}

Model model_from_json(const nlohmann::ordered_json& json) {
  try {
    if (!json.is_object() || json.value("format", "") != kFormat) {
      throw FitError(ErrorKind::kModel, "not a vintrel-fit model");
    }
    if (json.at("version").get<int>() != kVersion) {
      throw FitError(ErrorKind::kModel,
                     "model version " + json.at("version").dump() + " is not known");
    }
    Model model;
    model.inputs = json.at("inputs").get<std::vector<std::string>>();
    model.target = json.at("target").get<std::string>();
    model.operators = json.at("operators").get<std::vector<std::string>>();
    const Json& constants = json.at("constants");
    if (!constants.is_array() || constants.size() != model.constants.size()) {
      throw FitError(ErrorKind::kModel, "'constants' must hold 256 numbers");
    }
    for (size_t i = 0; i < model.constants.size(); ++i) {
      model.constants[i] = static_cast<float>(constants[i].get<double>());
    }
    if (model.inputs.empty()) throw FitError(ErrorKind::kModel, "the model has no inputs");
    // Reading needs the vocabulary only: a view with no rows.
    DataView none;
    none.inputs.assign(model.inputs.size(), nullptr);
    ModelTask reader(model, none, kMaxLength);
    model.best = formula_from(json.at("best"), reader);
    for (const Json& entry : json.at("front")) model.front.push_back(formula_from(entry, reader));
    model.seed = json.at("seed").get<uint32_t>();
    model.steps = json.at("steps").get<int64_t>();
    model.evaluations = json.at("evaluations").get<int64_t>();
    model.options = options_from(json.at("options"));
    return model;
  } catch (const FitError& error) {
    throw FitError(ErrorKind::kModel, error.what());
  } catch (const std::length_error& error) {
    throw FitError(ErrorKind::kModel, "too many inputs and operators for one task");
  } catch (const nlohmann::json::exception& error) {
    // nlohmann's messages begin with "[json.exception.type_error.302] "; the rest is
    // the part worth reading.
    std::string what = error.what();
    size_t cut = what.find("] ");
    throw FitError(ErrorKind::kModel, cut == std::string::npos ? what : what.substr(cut + 2));
  }
}

void write_file_atomically(const std::string& path, const std::string& text, const char* what) {
  auto failure = [&](int error) {
    return FitError(ErrorKind::kIo, std::string("cannot write the ") + what + " '" + path +
                                        "': " + std::strerror(error));
  };
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) throw failure(errno);
  auto fail = [&](int error) {
    ::close(fd);
    std::remove(temp.c_str());
    throw failure(error);
  };
  // mkstemp makes the file private (0600); the file the user asked for gets the mode any
  // new file of theirs would have.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) fail(errno);
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    std::remove(temp.c_str());
    throw failure(error);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    std::remove(temp.c_str());
    throw failure(error);
  }
}

void save_model(const Model& model, const std::string& path) {
  write_file_atomically(path, model_to_json(model).dump(2) + "\n", "model file");
}

Model load_model(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FitError(ErrorKind::kModel, path + ": cannot open the model file");
  Json json;
  try {
    json = Json::parse(in);
  } catch (const nlohmann::json::exception&) {
    throw FitError(ErrorKind::kModel, path + ": not a JSON file");
  }
  try {
    return model_from_json(json);
  } catch (const FitError& error) {
    throw FitError(ErrorKind::kModel, path + ": " + error.what());
  }
}

std::vector<double> predict(const Model& model, const std::vector<const float*>& inputs,
                            int64_t rows) {
  assert(inputs.size() == model.inputs.size());
  DataView view;
  view.inputs = inputs;
  view.rows = rows;
  ModelTask runner(model, view, model.best.length());
  Individual individual(runner.params, runner.task.picker(), runner.task.primitives(),
                        model.best.nodes, model.best.values);
  std::vector<float> f(static_cast<size_t>(rows));
  runner.task.evaluate(individual, view, f);
  std::vector<double> out(f.size());
  for (size_t r = 0; r < f.size(); ++r) out[r] = scaled_value(model.best.a, model.best.b, f[r]);
  return out;
}

}  // namespace vintrel
