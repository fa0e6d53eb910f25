// Fuzzes the CSV reader: the first byte picks the separator (any byte), the second how
// invalid rows go; the rest is the file. Every input either reads into columns of one
// length, all rows accounted for, or is refused with one line; nothing else may happen.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fit/error.h"
#include "fit/table.h"
#include "fuzz/fit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vintrel;
  using fuzz::require;
  if (size < 2) return 0;
  const auto separator = static_cast<char>(data[0]);
  const InvalidRows modes[] = {InvalidRows::kRefuse, InvalidRows::kDrop, InvalidRows::kKeep};
  const InvalidRows invalid = modes[data[1] % 3];
  const std::string& path = fuzz::scratch_path("csv");
  fuzz::write_scratch(path, std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
  std::vector<std::string> header;
  try {
    header = read_header(path, separator);
  } catch (const FitError& error) {
    require(error.kind() == ErrorKind::kData, "read_header: not a data error");
    return 0;
  }
  require(!header.empty(), "an empty header was accepted");
  TableRequest request;
  request.wanted = header;
  if ((data[1] & 4) != 0) request.wanted.resize(1);
  if ((data[1] & 8) != 0) request.as_text = {header.back()};
  request.invalid = invalid;
  try {
    Table table = read_table(path, separator, request);
    require(table.rows() >= 1, "a table without rows was accepted");
    require(table.columns.size() == request.wanted.size(), "a column is missing");
    for (const std::vector<float>& column : table.columns) {
      require(static_cast<int64_t>(column.size()) == table.rows(), "columns of unequal lengths");
    }
    for (const std::vector<std::string>& column : table.text_columns) {
      require(static_cast<int64_t>(column.size()) == table.rows(), "a text column's length");
    }
    require(
        invalid != InvalidRows::kKeep || static_cast<int64_t>(table.valid.size()) == table.rows(),
        "rows without their validity");
    require(invalid != InvalidRows::kRefuse || table.dropped_rows == 0, "rows dropped unasked");
  } catch (const FitError& error) {
    require(error.kind() == ErrorKind::kData, "read_table: not a data error");
    std::string what = error.what();
    require(what.find('\n') == std::string::npos, "a message of more than one line");
  }
  return 0;
}
