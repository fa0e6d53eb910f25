/*
 * Turns named columns held in memory into the FitData that a fit works on. Every check on shape
 * and values comes first and throws a FitError of kind kData, so the later steps can rely on
 * equal-length, finite columns and a target that varies. The columns are then moved into the
 * result, shuffled if validation rows are wanted, split, and used to build the constant table.
 */
#include "fit/column_data.h"

#include <algorithm>
#include <cmath>

#include "fit/names.h"
#include "platform/random.h"

namespace vintrel {

// The target is the last entry of `columns`, after one column per input in the order of
// `input_names`.
FitData fit_data_from_columns(std::vector<std::string> input_names, std::string target_name,
                              std::vector<std::vector<float>> columns, const FitOptions& options) {
  if (input_names.empty())
    throw FitError(ErrorKind::kData, "no input columns; a fit needs at least one");
  if (columns.size() != input_names.size() + 1) {
    throw FitError(ErrorKind::kData, std::to_string(columns.size()) + " columns for " +
                                         std::to_string(input_names.size()) +
                                         " inputs and a target");
  }
  FitData data;
  data.operators = operators_named(options.ops);
  // The extra 1 is the constant primitive: 3 inputs and 5 operators need 9 places.
  auto primitives = input_names.size() + 1 + data.operators.size();
  if (primitives > static_cast<size_t>(Task::kMaxPrimitives)) {
    throw FitError(ErrorKind::kData,
                   std::to_string(input_names.size()) + " inputs + 1 constant + " +
                       std::to_string(data.operators.size()) +
                       " operators = " + std::to_string(primitives) + " primitives; at most " +
                       std::to_string(Task::kMaxPrimitives) + " fit in a task");
  }
  // Safe on back() because the checks above leave at least two columns.
  size_t rows = columns.back().size();
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string& name = c < input_names.size() ? input_names[c] : target_name;
    if (columns[c].size() != rows) {
      throw FitError(ErrorKind::kData, "column '" + name + "' has " +
                                           std::to_string(columns[c].size()) +
                                           " rows, the target " + std::to_string(rows));
    }
    // The row reported counts from 0.
    auto bad = std::find_if(columns[c].begin(), columns[c].end(),
                            [](float v) { return !std::isfinite(v); });
    if (bad != columns[c].end()) {
      throw FitError(ErrorKind::kData, "column '" + name + "', row " +
                                           std::to_string(bad - columns[c].begin()) +
                                           ": NaN or infinite value");
    }
  }
  // Must precede the constant-target test, since all_of is true for an empty column and would give
  // a misleading message.
  if (rows < 2)
    throw FitError(ErrorKind::kData, std::to_string(rows) + " rows; a fit needs at least 2");
  const std::vector<float>& target = columns.back();
  if (std::all_of(target.begin(), target.end(), [&](float v) { return v == target[0]; })) {
    throw FitError(ErrorKind::kData, "the target '" + target_name +
                                         "' has one value on every row; there is nothing to fit");
  }
  // Reads input_names before the next line moves it away.
  data.variables = formula_names(input_names);
  data.input_names = std::move(input_names);
  data.target_name = std::move(target_name);
  data.columns = std::move(columns);
  data.train_rows = static_cast<int64_t>(rows);
  // The validation rows are a share of the rows drawn by the seed, not the last ones given.
  if (options.validation_fraction > 0.0) {
    Pcg15 random(options.seed);
    shuffle_rows(data.columns, random);
  }
  set_validation_rows(data, options.validation_fraction);
  // Built from data.train(), so it has to follow the shuffle and the split.
  data.constants = make_constant_table(data.train());
  return data;
}

}  // namespace vintrel
