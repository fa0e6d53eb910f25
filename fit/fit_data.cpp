/*
 * Turns the options of a fit into float columns and the row ranges that searching, validating and
 * testing read. Loading goes from the header, where names and operators are settled, to the rows,
 * which are shuffled and then divided by counts alone. In the shared columns the searched rows
 * come first, then the validation rows, then any test rows, so train_rows and validation_rows are
 * enough to cut every view. The target is the last column throughout, and both the views and the
 * spread checks rely on that.
 */
#include "fit/fit_data.h"

#include <algorithm>
#include <cmath>

#include "fit/names.h"

namespace vintrel {
namespace {

std::string joined_count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Whether the target varies over the training rows.
bool varies(const float* values, int64_t rows) {
  // Comparing with the first value is enough: if none differs from it, all are equal. With no rows
  // or one, the loop never runs and the answer is false.
  for (int64_t r = 1; r < rows; ++r) {
    if (values[r] != values[0]) return true;
  }
  return false;
}

// Copies no values: the view points into `columns`, so it holds only while those vectors live and
// are not reallocated. At least one column is needed, since the last is taken as the target.
DataView view_of(const std::vector<std::vector<float>>& columns, int64_t begin, int64_t count) {
  DataView view;
  for (size_t c = 0; c + 1 < columns.size(); ++c) view.inputs.push_back(columns[c].data() + begin);
  view.target = columns.back().data() + begin;
  view.rows = count;
  return view;
}

}  // namespace

DataView FitData::train() const { return view_of(columns, 0, train_rows - validation_rows); }
DataView FitData::training_rows() const { return view_of(columns, 0, train_rows); }
DataView FitData::validation() const {
  return view_of(columns, train_rows - validation_rows, validation_rows);
}

DataView FitData::test() const {
  // A test file's rows are viewed whole; otherwise the test rows are what follows train_rows in
  // the shared columns, which may be none.
  if (!test_columns.empty()) {
    return view_of(test_columns, 0, static_cast<int64_t>(test_columns.back().size()));
  }
  auto rows = static_cast<int64_t>(columns.back().size());
  return view_of(columns, train_rows, rows - train_rows);
}

std::vector<const Operator*> operators_named(const std::vector<std::string>& names) {
  std::vector<const Operator*> found;
  for (const std::string& name : names) {
    const Operator* op = find_operator(name);
    if (op == nullptr) {
      std::string known;
      for (const Operator& each : all_operators()) {
        if (!known.empty()) known += ',';
        known += each.name;
      }
      throw FitError(ErrorKind::kData,
                     "unknown operator " + quoted(name) + " (known: " + known + ")");
    }
    // Comparing pointers finds repeats because find_operator's result identifies the operator.
    if (std::find(found.begin(), found.end(), op) != found.end()) {
      throw FitError(ErrorKind::kData, "operator " + quoted(name) + " is named twice");
    }
    found.push_back(op);
  }
  if (found.empty()) throw FitError(ErrorKind::kData, "no operators chosen");
  return found;
}

void shuffle_rows(std::vector<std::vector<float>>& columns, RandomSource& random) {
  if (columns.empty()) return;
  size_t rows = columns[0].size();
  // Each pass settles row i - 1 by a swap with a row at or before it, so the loop can stop at i =
  // 2. The one j serves every column, which keeps each row's values together.
  for (size_t i = rows; i > 1; --i) {
    auto draw = static_cast<uint32_t>(random.next()) << 15 | static_cast<uint32_t>(random.next());
    size_t j = draw % i;
    for (std::vector<float>& column : columns) std::swap(column[i - 1], column[j]);
  }
}

FitData resolve_columns(const std::string& path, const std::vector<std::string>& header,
                        const FitOptions& options) {
  if (header.size() < 2) {
    std::string hint;
    // The whole header came back as one name, so a common separator inside it suggests the wrong
    // one was used. The first match in this order gives the hint.
    for (char separator : {';', '\t', ',', '|'}) {
      if (!header.empty() && header[0].find(separator) != std::string::npos) {
        hint = separator == '\t' ? " (is the file tab-separated? give --sep '\\t')"
                                 : std::string(" (is the separator '") + separator +
                                       "'? give --sep '" + separator + "')";
        break;
      }
    }
    throw FitError(ErrorKind::kData,
                   path + ":1: one column; a fit needs at least one input and a target" + hint);
  }
  // A single name that is not a number is enough to accept the row as a header, so names such as
  // 2020 may stand beside ordinary ones.
  bool all_numbers = true;
  for (const std::string& name : header) {
    float ignored = 0.0f;
    all_numbers = all_numbers && parse_float(name, ignored) != FieldValue::kNotNumber;
  }
  if (all_numbers) {
    throw FitError(ErrorKind::kData, path +
                                         ":1: the first row holds numbers, not column names (a "
                                         "header row is needed)");
  }
  FitData data;
  data.target_name = options.target.empty() ? header.back() : options.target;
  if (std::find(header.begin(), header.end(), data.target_name) == header.end()) {
    throw FitError(ErrorKind::kData, path + ":1: no column named " + quoted(data.target_name) +
                                         " (the target)" + column_hint(data.target_name, header));
  }
  if (options.inputs.empty()) {
    for (const std::string& name : header) {
      // With no inputs named, every column but the target becomes an input, in header order.
      if (name != data.target_name) data.input_names.push_back(name);
    }
  } else {
    for (const std::string& name : options.inputs) {
      if (std::find(header.begin(), header.end(), name) == header.end()) {
        throw FitError(ErrorKind::kData, path + ":1: no column named " + quoted(name) +
                                             " (an input)" + column_hint(name, header));
      }
      if (name == data.target_name) {
        throw FitError(ErrorKind::kData,
                       path + ": column " + quoted(name) + " is both the target and an input");
      }
      if (std::find(data.input_names.begin(), data.input_names.end(), name) !=
          data.input_names.end()) {
        throw FitError(ErrorKind::kData, path + ": input " + quoted(name) + " is named twice");
      }
      data.input_names.push_back(name);
    }
  }
  data.variables = formula_names(data.input_names);
  data.operators = operators_named(options.ops);
  auto inputs = static_cast<int64_t>(data.input_names.size());
  // The 1 is the constant, which takes a primitive beside the inputs and operators: 3 inputs and 5
  // operators make 9.
  auto primitives = inputs + 1 + static_cast<int64_t>(data.operators.size());
  if (primitives > Task::kMaxPrimitives) {
    throw FitError(
        ErrorKind::kData,
        path + ": " + joined_count(inputs, "input", "inputs") + " + 1 constant + " +
            joined_count(static_cast<int64_t>(data.operators.size()), "operator", "operators") +
            " = " + std::to_string(primitives) + " primitives; at most " +
            std::to_string(Task::kMaxPrimitives) + " fit in a task");
  }
  return data;
}

void split_rows(FitData& data, Table table, Table test, const std::string& path,
                const FitOptions& options) {
  data.dropped_rows = table.dropped_rows + test.dropped_rows;
  // Counted before the columns are moved out of `table` below.
  int64_t rows = table.rows();
  if (rows < 2) throw FitError(ErrorKind::kData, path + ": 1 data row; a fit needs at least 2");
  data.columns = std::move(table.columns);
  // Shuffled even when a test file is given: the validation rows are the last training
  // rows, and in a file sorted by an input (a grid, a time series) those would be one
  // end of its range, which the search would then never see.
  Pcg15 random(options.seed);
  shuffle_rows(data.columns, random);
  if (!test.columns.empty()) {
    data.test_columns = std::move(test.columns);
    data.train_rows = rows;
  } else {
    // Rounded down, so a small file may get no test rows: 10 rows at 0.25 give 2 test and 8
    // training rows, 3 rows at 0.25 give none.
    auto test_rows =
        static_cast<int64_t>(std::floor(static_cast<double>(rows) * options.test_fraction));
    data.train_rows = rows - test_rows;
    if (data.train_rows < 2) {
      throw FitError(ErrorKind::kData,
                     path + ": " + joined_count(data.train_rows, "training row", "training rows") +
                         " after setting aside the test rows; a fit needs at least 2");
    }
  }
  // Needs train_rows to be set. A constant target here ends the fit, whereas one in the searched
  // part alone only costs the validation rows.
  if (!varies(data.columns.back().data(), data.train_rows)) {
    throw FitError(ErrorKind::kData,
                   path + ": the target '" + data.target_name +
                       "' has one value on every training row; there is nothing to fit");
  }
  // Must come before the constant table, because train() leaves out validation_rows.
  set_validation_rows(data, options.validation_fraction);
  data.constants = make_constant_table(data.train());
}

void set_validation_rows(FitData& data, double fraction) {
  auto rows = static_cast<int64_t>(std::floor(static_cast<double>(data.train_rows) * fraction));
  int64_t searched = data.train_rows - rows;
  // For example, 8 training rows at 0.25 give 2 for validation and 6 to search; 2 rows at 0.5
  // would leave 1 to search, so none are set aside.
  bool enough = searched >= 2 && varies(data.columns.back().data(), searched);
  data.validation_rows = enough ? rows : 0;
}

FitData load_fit_data(const FitOptions& options) {
  const std::string& path = options.data_path;
  char separator = separator_for(path, options.separator);
  // Resolved before any row is read, so a wrong name or operator fails without reading the table.
  FitData data = resolve_columns(path, read_header(path, separator), options);
  TableRequest request;
  request.wanted = data.input_names;
  // The target goes last, the order in which the views expect the columns.
  request.wanted.push_back(data.target_name);
  request.invalid = options.drop_invalid ? InvalidRows::kDrop : InvalidRows::kRefuse;
  request.na_values = options.na_values;
  Table table = read_table(path, separator, request);
  // Left without columns when no test path is given, which split_rows takes as the sign to set
  // test rows aside from the data.
  Table test;
  if (!options.test_path.empty()) {
    test =
        read_table(options.test_path, separator_for(options.test_path, options.separator), request);
  }
  split_rows(data, std::move(table), std::move(test), path, options);
  return data;
}

}  // namespace vintrel
