#include "fit/table.h"

#include <csv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace vintrel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Blanks around unquoted fields are not part of them; in TSV the tab is the separator.
int is_blank_csv(unsigned char c) { return c == ' ' || c == '\t' ? 1 : 0; }
int is_blank_tsv(unsigned char c) { return c == ' ' ? 1 : 0; }

// The text of inputs that can be read only once (standard output as "-", a pipe, a FIFO,
// /dev/stdin), kept from their first reading for the later ones (the header first, then
// the rows, then perhaps a test file). A regular file is read afresh each time.
class OnceReadSources {
 public:
  // A stream over `path`: its own for a regular file; else over the text kept.
  std::unique_ptr<std::istream> open(const std::string& path) {
    struct stat info {};
    bool regular = path != "-" && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (regular) return std::make_unique<std::ifstream>(path, std::ios::binary);
    std::lock_guard lock(mutex_);
    auto kept = texts_.find(path);
    if (kept == texts_.end()) {
      std::string text;
      if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
      } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw FitError(ErrorKind::kData, path + ": cannot open the file");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      kept = texts_.emplace(path, std::move(text)).first;
    }
    return std::make_unique<std::istringstream>(kept->second);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> texts_;
};

OnceReadSources& once_read_sources() {
  static OnceReadSources sources;
  return sources;
}

// Reads one physical line of `in` into `line` without its end; false at the end of the
// input. A line longer than kMostLineBytes is refused, and so is the rest of the input.
bool read_line(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  std::streambuf& buffer = *in.rdbuf();
  for (;;) {
    int c = buffer.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line.empty();
    }
    if (c == '\n') return true;
    if (line.size() == kMostLineBytes) {
      too_long = true;
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
}

// Receives each field and the end of each record; returns false to stop the reading.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void field(int index, std::string_view text, int64_t line) = 0;
  // `fields` is the record's field count; false stops the reading.
  virtual bool end_record(int fields, int64_t line) = 0;
};

// Feeds `path` to libcsv one physical line at a time, so that every callback knows the
// line it is on, and stops at the first FitError a sink raises (errors never unwind
// through libcsv's C frames).
class CsvReader {
 public:
  CsvReader(const std::string& path, char separator, RecordSink& sink) : path_(path), sink_(sink) {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
      throw std::bad_alloc();
    }
    csv_set_delim(&parser_, static_cast<unsigned char>(separator));
    csv_set_space_func(&parser_, separator == '\t' ? is_blank_tsv : is_blank_csv);
  }
  ~CsvReader() { csv_free(&parser_); }
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads to the end or until the sink stops; rethrows the sink's FitError.
  void run() {
    std::unique_ptr<std::istream> source = once_read_sources().open(path_);
    std::istream& in = *source;
    if (!in) throw FitError(ErrorKind::kData, path_ + ": cannot open the file");
    std::string line;
    bool too_long = false;
    while (!stopped_ && read_line(in, line, too_long)) {
      ++line_;
      if (too_long) {
        throw FitError(ErrorKind::kData,
                       path_ + ":" + std::to_string(line_) + ": a line of more than " +
                           std::to_string(kMostLineBytes) + " bytes (is this a CSV file?)");
      }
      if (!in.eof()) line.push_back('\n');
      // A field's text piles up in libcsv until the field ends, over lines too.
      pending_ += line.size();
      if (pending_ > kMostFieldBytes) {
        throw FitError(ErrorKind::kData, path_ + ":" + std::to_string(line_) +
                                             ": a field of more than " +
                                             std::to_string(kMostFieldBytes) + " bytes");
      }
      // A byte-order mark (Excel's "CSV UTF-8") is no part of the first column's name.
      if (line_ == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
      size_t used = csv_parse(&parser_, line.data(), line.size(), on_field, on_record, this);
      rethrow();
      if (used != line.size()) fail_parse();
    }
    if (in.bad()) throw FitError(ErrorKind::kData, path_ + ": read error");
    if (!stopped_) {
      if (csv_fini(&parser_, on_field, on_record, this) != 0 ||
          csv_error(&parser_) != CSV_SUCCESS) {
        rethrow();
        fail_parse();
      }
      rethrow();
    }
  }

 private:
  static void on_field(void* text, size_t size, void* self) {
    auto& reader = *static_cast<CsvReader*>(self);
    if (reader.stopped_) return;
    try {
      reader.pending_ = 0;
      reader.sink_.field(reader.fields_, std::string_view(static_cast<char*>(text), size),
                         reader.line_);
    } catch (const FitError&) {
      reader.error_ = std::current_exception();
      reader.stopped_ = true;
    }
    ++reader.fields_;
  }

  static void on_record(int, void* self) {
    auto& reader = *static_cast<CsvReader*>(self);
    if (reader.stopped_) return;
    try {
      if (!reader.sink_.end_record(reader.fields_, reader.line_)) reader.stopped_ = true;
    } catch (const FitError&) {
      reader.error_ = std::current_exception();
      reader.stopped_ = true;
    }
    reader.fields_ = 0;
  }

  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

  [[noreturn]] void fail_parse() {
    throw FitError(ErrorKind::kData,
                   path_ + ":" + std::to_string(line_) +
                       ": not well-formed CSV (a quote inside an unquoted field, or a quoted "
                       "field that is not closed)");
  }

  const std::string& path_;
  RecordSink& sink_;
  csv_parser parser_{};
  int64_t line_ = 0;
  size_t pending_ = 0;  // bytes fed to libcsv since the last field ended
  int fields_ = 0;
  bool stopped_ = false;
  std::exception_ptr error_;
};

// Collects the first record as the header.
class HeaderSink final : public RecordSink {
 public:
  explicit HeaderSink(const std::string& path) : path_(path) {}
  void field(int, std::string_view text, int64_t) override { names.emplace_back(text); }
  bool end_record(int, int64_t line) override {
    std::unordered_map<std::string, int> seen;
    for (int c = 0; c < static_cast<int>(names.size()); ++c) {
      const std::string& name = names[static_cast<size_t>(c)];
      std::string where = path_ + ":" + std::to_string(line) + ": ";
      if (name.empty()) {
        throw FitError(ErrorKind::kData,
                       where + "column " + std::to_string(c + 1) + " has no name");
      }
      auto [it, fresh] = seen.emplace(name, c);
      if (!fresh) {
        throw FitError(ErrorKind::kData, where + "duplicate column name " + quoted(name) +
                                             " (columns " + std::to_string(it->second + 1) +
                                             " and " + std::to_string(c + 1) + ")");
      }
    }
    done = true;
    return false;
  }

  std::vector<std::string> names;
  bool done = false;

 private:
  const std::string& path_;
};

// Whether `text` reads as a number once its decimal comma is a point.
bool decimal_comma(std::string_view text) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
    return false;
  }
  std::string pointed(text);
  pointed[comma] = '.';
  float ignored = 0.0f;
  return parse_float(pointed, ignored) == FieldValue::kNumber;
}

// Parses the wanted fields of every record after the header into the table's columns.
class DataSink final : public RecordSink {
 public:
  DataSink(const std::string& path, int header_fields, std::vector<int> slot_of_field,
           std::vector<int> text_slot_of_field, const TableRequest& request, Table& table)
      : path_(path),
        header_fields_(header_fields),
        slot_of_field_(std::move(slot_of_field)),
        text_slot_of_field_(std::move(text_slot_of_field)),
        request_(request),
        table_(table) {}

  void field(int index, std::string_view text, int64_t line) override {
    if (header_pending_ || index >= header_fields_) return;
    int text_slot = text_slot_of_field_[static_cast<size_t>(index)];
    if (text_slot >= 0) table_.text_columns[static_cast<size_t>(text_slot)].emplace_back(text);
    int slot = slot_of_field_[static_cast<size_t>(index)];
    if (slot < 0) return;
    // A missing-value mark counts before the number it may also be ("-999").
    bool missing = std::find(request_.na_values.begin(), request_.na_values.end(), text) !=
                   request_.na_values.end();
    float value = 0.0f;
    FieldValue kind = missing ? FieldValue::kEmpty : parse_float(text, value);
    if (kind == FieldValue::kNumber) {
      table_.columns[static_cast<size_t>(slot)].push_back(value);
      return;
    }
    missing = missing || kind == FieldValue::kEmpty;
    if (request_.invalid == InvalidRows::kKeep) {
      invalid_ = true;
      table_.columns[static_cast<size_t>(slot)].push_back(0.0f);
      return;
    }
    if (kind == FieldValue::kNotNumber && !missing) {
      throw FitError(
          ErrorKind::kData,
          where(line, slot) + quoted(text) + " is not a number" +
              (decimal_comma(text) ? " (a decimal comma? write numbers with a decimal point)"
                                   : " (a text column? leave it out with --inputs, or encode it "
                                     "as numbers)"));
    }
    if (request_.invalid == InvalidRows::kRefuse) {
      std::string what = text.empty() ? std::string("empty field")
                         : missing    ? quoted(text) + " marks a missing value"
                                      : quoted(text) + " is not a finite float32 number";
      throw FitError(ErrorKind::kData,
                     where(line, slot) + what + " (--drop-invalid skips such rows)");
    }
    invalid_ = true;
    table_.columns[static_cast<size_t>(slot)].push_back(0.0f);
  }

  bool end_record(int fields, int64_t line) override {
    if (header_pending_) {
      header_pending_ = false;
      return true;
    }
    if (fields != header_fields_) {
      throw FitError(ErrorKind::kData,
                     path_ + ":" + std::to_string(line) + ": " + std::to_string(fields) +
                         (fields == 1 ? " field" : " fields") + " where the header has " +
                         std::to_string(header_fields_));
    }
    if (invalid_ && request_.invalid == InvalidRows::kDrop) {
      for (std::vector<float>& column : table_.columns) column.pop_back();
      for (std::vector<std::string>& column : table_.text_columns) column.pop_back();
      ++table_.dropped_rows;
      invalid_ = false;
      return true;
    }
    if (request_.invalid == InvalidRows::kKeep) {
      table_.valid.push_back(invalid_ ? 0 : 1);
      table_.dropped_rows += invalid_ ? 1 : 0;
    }
    invalid_ = false;
    ++table_.rows_read;
    return true;
  }

 private:
  std::string where(int64_t line, int slot) const {
    return path_ + ":" + std::to_string(line) + ": column " +
           quoted(table_.names[static_cast<size_t>(slot)]) + ": ";
  }

  const std::string& path_;
  int header_fields_;
  std::vector<int> slot_of_field_;
  std::vector<int> text_slot_of_field_;
  const TableRequest& request_;
  Table& table_;
  bool header_pending_ = true;
  bool invalid_ = false;
};

// Edits (insertions, deletions, substitutions) between `a` and `b`, ignoring case.
size_t edit_distance(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      size_t change = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({change, above + 1, row[j - 1] + 1});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool ends_with_tsv(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".tsv";
}

}  // namespace

char separator_for(const std::string& path, char requested) {
  if (requested != 0) return requested;
  return ends_with_tsv(path) ? '\t' : ',';
}

std::vector<std::string> read_header(const std::string& path, char separator) {
  HeaderSink sink(path);
  CsvReader reader(path, separator, sink);
  reader.run();
  if (!sink.done) throw FitError(ErrorKind::kData, path + ": empty file (no header row)");
  return std::move(sink.names);
}

std::vector<std::string> default_na_values() { return {"", "NA", "NaN", "nan", "N/A", "null"}; }

std::string column_hint(const std::string& name, const std::vector<std::string>& header) {
  // A long header is listed in part: the message stays one readable line.
  constexpr size_t kListed = 12;
  std::string hint = "; the columns are: ";
  for (size_t c = 0; c < header.size() && c < kListed; ++c) {
    hint += (c == 0 ? "" : ", ") + echoed(header[c]);
  }
  if (header.size() > kListed) hint += ", ... (" + std::to_string(header.size()) + " in all)";
  const std::string* nearest = nullptr;
  size_t best = 0;
  // Only names of a readable length are compared: the distance takes time in the
  // product of the lengths.
  constexpr size_t kCompared = 64;
  for (const std::string& each : header) {
    if (name.size() > kCompared || each.size() > kCompared) continue;
    size_t d = edit_distance(name, each);
    if (nearest == nullptr || d < best) {
      nearest = &each;
      best = d;
    }
  }
  // Near: a third of the name's letters or fewer changed (at least one), and not all.
  if (nearest != nullptr && best <= std::max<size_t>(1, name.size() / 3) && best < name.size()) {
    hint += "; did you mean " + quoted(*nearest) + "?";
  }
  return hint;
}

std::string echoed(std::string_view text) {
  std::string shown;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool starts_character = (c & 0xC0) != 0x80;
    if (starts_character && characters++ == kEchoedLength) return shown + "...";
    switch (c) {
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\\':
        shown += "\\\\";
        break;
      case '\'':
        shown += "\\'";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          shown += hex;
        } else {
          shown += static_cast<char>(c);
        }
    }
  }
  return shown;
}

std::string quoted(std::string_view text) {
  return std::string(1, '\'').append(echoed(text)).append(1, '\'');
}

Table read_table(const std::string& path, char separator, const TableRequest& request) {
  std::vector<std::string> header = read_header(path, separator);
  auto field_of = [&](const std::string& name) {
    auto found = std::find(header.begin(), header.end(), name);
    if (found == header.end()) {
      throw FitError(ErrorKind::kData,
                     path + ":1: no column named " + quoted(name) + column_hint(name, header));
    }
    return static_cast<size_t>(found - header.begin());
  };
  std::vector<int> slot_of_field(header.size(), -1);
  std::vector<int> text_slot_of_field(header.size(), -1);
  Table table;
  for (const std::string& name : request.wanted) {
    size_t found = field_of(name);
    if (slot_of_field[found] >= 0) {
      throw FitError(ErrorKind::kData, path + ": column " + quoted(name) + " is asked for twice");
    }
    slot_of_field[found] = static_cast<int>(table.names.size());
    table.names.push_back(name);
  }
  for (size_t t = 0; t < request.as_text.size(); ++t) {
    text_slot_of_field[field_of(request.as_text[t])] = static_cast<int>(t);
  }
  table.columns.resize(request.wanted.size());
  table.text_columns.resize(request.as_text.size());
  DataSink sink(path, static_cast<int>(header.size()), std::move(slot_of_field),
                std::move(text_slot_of_field), request, table);
  CsvReader reader(path, separator, sink);
  reader.run();
  if (table.rows() == 0) {
    throw FitError(ErrorKind::kData,
                   path + (table.dropped_rows > 0 ? ": every data row was dropped as invalid"
                                                  : ": no data rows after the header"));
  }
  return table;
}

FieldValue parse_float(std::string_view text, float& value) {
  if (text.empty()) return FieldValue::kEmpty;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+' && text.size() > 1 && first[1] != '-') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (end != last) return FieldValue::kNotNumber;
  if (error == std::errc::invalid_argument) return FieldValue::kNotNumber;
  if (error == std::errc::result_out_of_range) {
    // from_chars refuses both overflow and underflow; an underflow is a fine small number.
    double wide = std::strtod(std::string(first, last).c_str(), nullptr);
    if (std::fabs(wide) >= 1.0) return FieldValue::kNotFinite;
    value = static_cast<float>(wide);
    return FieldValue::kNumber;
  }
  if (!std::isfinite(value)) return FieldValue::kNotFinite;
  return FieldValue::kNumber;
}

}  // namespace vintrel
