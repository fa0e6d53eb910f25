// Reading a table of numbers from a CSV or TSV file into float32 columns.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fit/error.h"

namespace vintrel {

// Columns read from a file, held once as float32 values.
struct Table {
  std::vector<std::string> names;           // the columns read, in the order asked for
  std::vector<std::vector<float>> columns;  // columns[c][row], all of rows() values
  int64_t dropped_rows = 0;                 // rows skipped by drop_invalid

  int64_t rows() const { return columns.empty() ? 0 : static_cast<int64_t>(columns[0].size()); }
};

// The field separator for `path`: `requested` when it is not 0, else a tab for names
// ending in ".tsv" (any case) and a comma otherwise.
char separator_for(const std::string& path, char requested);

// The header row of `path`: its column names, in file order. Throws a data FitError when the
// file cannot be read, is empty, has an empty or duplicate column name, or is not
// well-formed CSV.
std::vector<std::string> read_header(const std::string& path, char separator);

// The columns named in `wanted` (each in the header) of every data row, as float32 in
// the order of `wanted`. Every record must have as many fields as the header, and every
// wanted field must be a finite number; with `drop_invalid`, rows whose wanted fields
// hold NaN, infinity, an out-of-range value or nothing at all are skipped and counted
// instead. Throws a data FitError
// naming the file, line and column of the first fault, and
// when no data row is left.
Table read_table(const std::string& path, char separator, const std::vector<std::string>& wanted,
                 bool drop_invalid);

// How a field reads as a float32.
enum class FieldValue { kNumber, kEmpty, kNotFinite, kNotNumber };

// `text` as a float32 in `value`: the whole text must be one number for std::from_chars
// (a leading '+' allowed). NaN, infinities and values beyond the float range are
// kNotFinite; values too small for a float read as their nearest float.
FieldValue parse_float(std::string_view text, float& value);

}  // namespace vintrel
