// Model: a fitted formula with everything needed to apply it again, kept as JSON.
#pragma once

#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fit/data_task.h"
#include "fit/error.h"
#include "fit/search.h"

namespace vintrel {

// One island's best training RMSE over its steps and evaluations, as the search went.
struct IslandHistory {
  std::vector<int64_t> steps;  // ascending
  std::vector<double> rmse;    // as many as steps, falling
  // The island's evaluation count at each point: as many as steps, ascending, or none
  // (a model written before they were kept, or a run resumed from such a checkpoint).
  std::vector<int64_t> evaluations;

  bool counted() const { return evaluations.size() == steps.size(); }
};

struct Model {
  std::vector<std::string> inputs;     // input column names, in op order
  std::vector<std::string> variables;  // the same inputs as the formulas name them
  std::string target;
  std::vector<std::string> operators;  // operator names, in op order after the constant
  ConstantTable constants{};
  FittedFormula best;
  std::vector<FittedFormula> front;  // shortest first
  uint32_t seed = 0;
  int64_t steps = 0;
  int64_t evaluations = 0;  // passes over the training rows the search made
  FitOptions options;
  // Whether `options` holds the search's own options (the variation weights, the screen,
  // the replacement rule...); a model file from before they were recorded lacks them, and
  // they are then the defaults of this build, not the run's.
  bool search_recorded = true;
  std::vector<IslandHistory> history;  // per island in ring order; may be empty
};

// The options of `options` that steer the search beyond the budget and the data, as the
// command line gives them ("--lm-iterations 3 --perturb-weight 10 ...").
std::string search_options_text(const FitOptions& options);

// The model of a finished search on `data` with `options`.
Model make_model(const FitData& data, const FitOptions& options, const SearchResult& result);

// The model as JSON (keys in a fixed order; numbers round-trip exactly).
nlohmann::ordered_json model_to_json(const Model& model);
// The model from JSON; the expressions are read back from their text form. Throws a
// model FitError when a field is missing or wrong or an expression does not read.
Model model_from_json(const nlohmann::ordered_json& json);

// Writes the model to `path` by write_file_atomically (fit/output_file.h): never a
// partial model. Throws an I/O FitError on failure, leaving no file behind.
void save_model(const Model& model, const std::string& path);
// The JSON of a model file's text. Throws a model FitError "not a JSON file" for text
// that is not JSON, and "an object of more than kMostModelKeys keys" for one no model
// has (keys are looked up one by one: many would take time in their square).
constexpr int kMostModelKeys = 1000;
nlohmann::ordered_json parse_model_json(std::istream& in);

// Reads a model file; throws a model FitError.
Model load_model(const std::string& path);

// Applies a model: b*f + a of its best expression, on every row of `inputs` (one column
// per model input, in model order, of `rows` values each). Bit-identical to the values
// the search's own evaluation gives.
std::vector<double> predict(const Model& model, const std::vector<const float*>& inputs,
                            int64_t rows);
// The same with `formula`, one of the model's (its best or a front entry).
std::vector<double> predict(const Model& model, const FittedFormula& formula,
                            const std::vector<const float*>& inputs, int64_t rows);

}  // namespace vintrel
