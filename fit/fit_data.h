// The data of a fit: its columns resolved from a file's header, its rows read and split
// into training and test rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fit/data_task.h"
#include "fit/error.h"
#include "fit/options.h"
#include "fit/table.h"
#include "platform/random.h"

namespace vintrel {

// The data of a fit, held once as float32 columns. With no test file, the rows are
// shuffled once and the first train_rows of them are the training rows, the rest the
// test rows; with one, every row of the data trains and the test file's rows test.
struct FitData {
  std::vector<std::string> input_names;  // as the columns are named
  std::vector<std::string> variables;    // the same inputs as formulas name them (formula_names)
  std::string target_name;
  std::vector<std::vector<float>> columns;       // inputs in order, then the target
  std::vector<std::vector<float>> test_columns;  // from the test file; empty: none
  int64_t train_rows = 0;
  int64_t validation_rows = 0;             // the last of the training rows
  int64_t dropped_rows = 0;                // data and test file together
  ConstantTable constants{};               // from the training rows
  std::vector<const Operator*> operators;  // as options.ops names them

  // Views of the rows the search trains on (the training rows but the validation rows),
  // the validation rows and the test rows (validation() and test() may have no rows).
  DataView train() const;
  DataView validation() const;
  // Every training row, the validation rows with them.
  DataView training_rows() const;
  DataView test() const;
};

// The target, the inputs and the operators of a fit by `options` on a file `path` whose
// header is `header`, the data's rows still empty. Throws a data FitError naming `path`
// when the header cannot serve (one column, numbers for names) or a column is unknown,
// named twice or both target and input, or there are more primitives than a task holds.
FitData resolve_columns(const std::string& path, const std::vector<std::string>& header,
                        const FitOptions& options);

// Puts the rows of `table` (the inputs of `data` in order, then the target) into `data`,
// shuffled by options.seed, with the test rows of `test` when it is given (no columns:
// none), else the last options.test_fraction of the shuffled rows set aside; then
// the constant table from the training rows. Throws a data FitError naming `path` when
// fewer than 2 training rows are left or the target does not vary over them.
void split_rows(FitData& data, Table table, Table test, const std::string& path,
                const FitOptions& options);

// Reads and checks the data for `options` (seed final): resolve_columns on the data
// file's header, then its rows (and the test file's) by split_rows. Throws a data
// FitError with one line naming the file (and line and column where there are) for
// every fault of the input.
FitData load_fit_data(const FitOptions& options);

// Sets aside the last floor(train_rows * fraction) training rows of `data` for
// validation, or none when that would leave the search fewer than 2 rows or a target
// without spread.
void set_validation_rows(FitData& data, double fraction);

// Permutes the rows of all `columns` (equal lengths) alike, by Fisher-Yates with 30-bit
// draws from `random`.
void shuffle_rows(std::vector<std::vector<float>>& columns, RandomSource& random);

// The operators named in `names`, in that order. Throws a data FitError for an unknown or
// repeated name.
std::vector<const Operator*> operators_named(const std::vector<std::string>& names);

}  // namespace vintrel
