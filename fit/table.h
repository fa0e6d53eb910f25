// Reading a table of numbers from a CSV or TSV file into float32 columns.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fit/error.h"

namespace vintrel {

// The fields read as missing values when none are given: an empty field, NA, NaN, nan,
// N/A and null (an empty field is always missing).
std::vector<std::string> default_na_values();

// What becomes of a row whose wanted field is missing, not finite or (with kKeep) not a
// number at all.
enum class InvalidRows {
  kRefuse,  // a data FitError
  kDrop,    // skipped and counted; text that is no number is still refused
  kKeep,    // kept (the field as 0), counted and marked in Table::valid
};

// Which columns of a file to read, and how.
struct TableRequest {
  std::vector<std::string> wanted;   // read as float32 columns, in this order
  std::vector<std::string> as_text;  // read as they are (any column, wanted or not)
  InvalidRows invalid = InvalidRows::kRefuse;
  std::vector<std::string> na_values = default_na_values();
};

// Columns read from a file, held once as float32 values.
struct Table {
  std::vector<std::string> names;                      // the columns read, in the order asked for
  std::vector<std::vector<float>> columns;             // columns[c][row], all of rows() values
  std::vector<std::vector<std::string>> text_columns;  // as TableRequest::as_text asks
  std::vector<uint8_t> valid;  // per row, with InvalidRows::kKeep; else empty
  int64_t dropped_rows = 0;    // rows skipped (kDrop) or marked invalid (kKeep)
  int64_t rows_read = 0;       // data rows kept

  int64_t rows() const { return rows_read; }
};

// The longest line and the longest field a data file may hold: a longer one is refused,
// not read whole (a file that is no CSV file, a field gone wrong).
constexpr size_t kMostLineBytes = size_t{8} << 20;
constexpr size_t kMostFieldBytes = size_t{1} << 20;

// The field separator for `path`: `requested` when it is not 0, else a tab for names
// ending in ".tsv" (any case) and a comma otherwise.
char separator_for(const std::string& path, char requested);

// A `path` of "-" is standard input. Standard input, pipes, FIFOs and other files that
// are not regular files are read once, whole, and their text kept for later readings.

// The header row of `path`: its column names, in file order, without a UTF-8 byte-order
// mark before the first. Throws a data FitError when the file cannot be read, is empty,
// has an empty or duplicate column name, or is not well-formed CSV.
std::vector<std::string> read_header(const std::string& path, char separator);

// The columns `request` asks for (each in the header) of every data row. Every record
// must have as many fields as the header, and every wanted field must be a finite
// number; fields in request.na_values are missing. Rows that fail that go as
// request.invalid says. Throws a data FitError naming the file, line and column of the
// first fault, with what to do about it, and when no data row is left.
Table read_table(const std::string& path, char separator, const TableRequest& request);

// The tail of a message about column `name`, missing from `header`: the columns there
// are, and the nearest name when one is near ("; the columns are: a, b; did you mean
// 'a'?").
std::string column_hint(const std::string& name, const std::vector<std::string>& header);

// `text` fit to be echoed in a one-line message: backslashes, quotes and control
// characters escaped (\n, \t, \r, \xHH) and, beyond kEchoedLength characters, cut
// (between whole UTF-8 characters) with "..." after.
constexpr size_t kEchoedLength = 40;
std::string echoed(std::string_view text);
// echoed(text) in single quotes.
std::string quoted(std::string_view text);

// How a field reads as a float32.
enum class FieldValue { kNumber, kEmpty, kNotFinite, kNotNumber };

// `text` as a float32 in `value`: the whole text must be one number for std::from_chars
// (a leading '+' allowed). NaN, infinities and values beyond the float range are
// kNotFinite; values too small for a float read as their nearest float.
FieldValue parse_float(std::string_view text, float& value);

}  // namespace vintrel
