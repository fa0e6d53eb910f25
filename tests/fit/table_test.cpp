// The table reader: what it accepts and the one line it gives for each fault.
#include "fit/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vintrel {
namespace {

using ::testing::HasSubstr;

// Each table test writes a literal text to a file in the temporary directory, reads it back with
// read_table and checks the columns or the error. The request made here carries the wanted columns
// and what to do with invalid rows, which is to refuse them unless a test says otherwise. Faults
// arrive as a FitError whose text starts with the path, so the tests compare what follows it. The
// last tests go without the table where they can, calling the number parser and the quoting of
// field text directly.
TableRequest request(std::vector<std::string> wanted, InvalidRows invalid = InvalidRows::kRefuse) {
  TableRequest r;
  r.wanted = std::move(wanted);
  r.invalid = invalid;
  return r;
}

class TableTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
    // Binary mode keeps "\r\n" and raw bytes as written on every platform. The stream is a
    // temporary, so the file is flushed and closed at the end of this statement, before a test
    // opens it. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
};

TEST_F(TableTest, ReadsQuotedFieldsCrlfBlanksAndTheWantedColumnsInOrder) {
  std::string path = write("good.csv",
                           "\"a, the first\",b,c\r\n"
                           " 1.5 ,\"2\",+3\r\n"
                           "\r\n"
                           "-4e2,5,\"6\"\r\n"
                           "1e-50,7,8");
  Table table = read_table(path, ',', request({"c", "a, the first"}));
  // The blank line is no row, and the last line counts although it has no line end.
  ASSERT_EQ(table.rows(), 3);
  // Columns come in the order asked for, not the order in the file.
  EXPECT_EQ(table.names, (std::vector<std::string>{"c", "a, the first"}));
  EXPECT_EQ(table.columns[0], (std::vector<float>{3.0f, 6.0f, 8.0f}));
  // Blanks around a number are ignored, -4e2 is read as -400, and 1e-50 is too small for a float
  // and becomes 0 without being called invalid.
  EXPECT_EQ(table.columns[1], (std::vector<float>{1.5f, -400.0f, 0.0f}));
}

TEST_F(TableTest, TsvByNameOrSeparator) {
  std::string path = write("tabbed.TSV", "x\ty\n1\t2\n3\t4\n");
  // A separator of 0 means choose by file name, and the ending matches in capitals too. A
  // separator given outright wins over the name, as the ';' for a .csv shows.
  EXPECT_EQ(separator_for(path, 0), '\t');
  EXPECT_EQ(separator_for("data.csv", 0), ',');
  EXPECT_EQ(separator_for("data.csv", ';'), ';');
  Table table = read_table(path, '\t', request({"y"}));
  EXPECT_EQ(table.columns[0], (std::vector<float>{2.0f, 4.0f}));
}

TEST_F(TableTest, DropInvalidSkipsAndCountsRowsWithNanInfinityOrNothing) {
  std::string path = write("holes.csv", "x,y\n1,2\nnan,3\n4,inf\n5,\n6,1e40\n7,8\n");
  Table table = read_table(path, ',', request({"x", "y"}, InvalidRows::kDrop));
  // Dropped are the rows with nan, inf, the empty field and 1e40, which is beyond the largest
  // float of about 3.4e38. One bad field takes the whole row out, so the columns stay aligned.
  EXPECT_EQ(table.dropped_rows, 4);
  EXPECT_EQ(table.columns[0], (std::vector<float>{1.0f, 7.0f}));
  EXPECT_EQ(table.columns[1], (std::vector<float>{2.0f, 8.0f}));
}

TEST_F(TableTest, UnwantedColumnsMayHoldAnything) {
  std::string path = write("ids.csv", "id,x\nfirst,1\nsecond,2\n");
  // Only wanted columns are parsed: under kRefuse the text in id would otherwise be an error.
  EXPECT_EQ(read_table(path, ',', request({"x"})).columns[0], (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(TableTest, AByteOrderMarkIsNoPartOfTheFirstName) {
  // The mark stands once before a plain name and once before a quote, which must still open a
  // quoted field. The literals are split because a hex escape takes in every hex digit after it,
  // so "\xBF" directly followed by a or 1 would be read as one longer escape.
  for (const char* text : {"\xEF\xBB\xBF"
                           "a,b\n1,2\n",
                           "\xEF\xBB\xBF"
                           "\"a\",b\n1,2\n"}) {
    std::string path = write("bom.csv", text);
    EXPECT_EQ(read_header(path, ','), (std::vector<std::string>{"a", "b"})) << text;
    EXPECT_EQ(read_table(path, ',', request({"a"})).columns[0], (std::vector<float>{1.0f}));
  }
  // Only at the start of the file: elsewhere the bytes are text like any other.
  std::string path = write("late_bom.csv",
                           "a,b\n\xEF\xBB\xBF"
                           "1,2\n");
  EXPECT_THROW(read_table(path, ',', request({"a"})), FitError);
}

TEST_F(TableTest, MissingValueMarksAreDroppedAndMayBeChosen) {
  std::string path = write("marks.csv", "x,y\n1,2\nNA,3\nN/A,4\nnull,5\n6,\n-999,7\n8,nan\n");
  Table table = read_table(path, ',', request({"x", "y"}, InvalidRows::kDrop));
  // Of seven rows NA, N/A, null, the empty field and nan make five dropped. -999 is a plain number
  // until it is chosen as a mark.
  EXPECT_EQ(table.dropped_rows, 5);
  EXPECT_EQ(table.columns[0], (std::vector<float>{1.0f, -999.0f}));

  TableRequest chosen = request({"x", "y"}, InvalidRows::kDrop);
  // The chosen marks replace the usual ones and are not added to them.
  chosen.na_values = {"-999", "NA"};
  // N/A and null are text again, refused as such; -999 is now missing.
  EXPECT_THROW(read_table(path, ',', chosen), FitError);
  std::string numbers = write("numbers.csv", "x,y\n1,2\n-999,3\nNA,4\n,5\n6,7\n");
  table = read_table(numbers, ',', chosen);
  // -999 and NA are dropped as chosen marks, and the row with the empty field too: an empty field
  // is missing whatever the list says.
  EXPECT_EQ(table.dropped_rows, 3);
  EXPECT_EQ(table.columns[0], (std::vector<float>{1.0f, 6.0f}));
}

TEST_F(TableTest, KeptInvalidRowsAreMarkedAndTextColumnsComeAsTheyAre) {
  std::string path =
      write("keep.csv", "id,x,y\nfirst,1,2\nsecond,abc,3\n\"th,ird\",NA,4\nlast,5,6\n");
  TableRequest keep = request({"x"}, InvalidRows::kKeep);
  // These columns are handed over as strings without being parsed, in the order given here.
  keep.as_text = {"id", "y"};
  Table table = read_table(path, ',', keep);
  ASSERT_EQ(table.rows(), 4);
  // One entry per row, 1 for valid. With kKeep even the text 'abc' only marks its row, where
  // kRefuse and kDrop would both throw.
  EXPECT_EQ(table.valid, (std::vector<uint8_t>{1, 0, 0, 1}));
  // Invalid rows are counted here although they stay in the table, so rows() is still 4.
  EXPECT_EQ(table.dropped_rows, 2);
  // Checked at index 3 because the kept invalid rows hold their places: the fourth row of the file
  // is the fourth of the column.
  EXPECT_EQ(table.columns[0][3], 5.0f);
  // The quoted comma is part of the field, and invalid rows give their text like the others.
  EXPECT_EQ(table.text_columns[0], (std::vector<std::string>{"first", "second", "th,ird", "last"}));
  EXPECT_EQ(table.text_columns[1], (std::vector<std::string>{"2", "3", "4", "6"}));
}

TEST_F(TableTest, MessagesSayWhatToDo) {
  auto message = [&](const std::string& text, char separator,
                     const std::vector<std::string>& wanted) {
    std::string path = write("hint.csv", text);
    try {
      read_table(path, separator, request(wanted));
    } catch (const FitError& error) {
      // The error starts with the path, which depends on the machine, so it is cut off and the
      // rest compared as a whole.
      return std::string(error.what()).substr(path.size());
    }
    // If nothing is thrown this text comes back, and the comparison fails with it in view.
    return std::string("no error");
  };
  EXPECT_EQ(message("x;y\n1;2,5\n", ';', {"y"}),
            ":2: column 'y': '2,5' is not a number (a decimal comma? write numbers with a "
            "decimal point)");
  EXPECT_EQ(message("height,width\n1,2\n", ',', {"heigth"}),
            ":1: no column named 'heigth'; the columns are: height, width; did you mean "
            "'height'?");
  // A difference in capitals alone is not accepted as a match, but the right name is suggested.
  EXPECT_EQ(message("Speed,b\n1,2\n", ',', {"speed"}),
            ":1: no column named 'speed'; the columns are: Speed, b; did you mean 'Speed'?");
  // Twenty columns, c0 to c19. The message lists the first twelve and then gives the total, and
  // 'd' is not close enough to any name for a suggestion. The 19 commas below make a data row of
  // 20 empty fields, matching the header's width.
  std::string wide = "c0";
  for (int c = 1; c < 20; ++c) wide += ",c" + std::to_string(c);
  EXPECT_EQ(message(wide + "\n" + std::string(19, ',') + "\n", ',', {"d"}),
            ":1: no column named 'd'; the columns are: c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, "
            "c10, c11, ... (20 in all)");
}

struct BadCase {
  // Serves as the file's name and as the name of the test case, so it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  const char* text;  // nullptr: the file does not exist
  std::vector<std::string> wanted;
  InvalidRows invalid;
  const char* message;  // after the file's path

  // GoogleTest finds this by argument lookup and prints the case by its name. Without it the
  // parameter would be printed as raw bytes.
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class TableErrorTest : public TableTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(TableErrorTest, OneLineNamingFileLineAndColumn) {
  const BadCase& c = GetParam();
  std::string path = std::string(::testing::TempDir()) + "/" + c.name + ".csv";
  // A file left by an earlier run would be opened in the case that needs none to exist.
  std::filesystem::remove(path);
  if (c.text != nullptr) write(std::string(c.name) + ".csv", c.text);
  try {
    read_table(path, ',', request(c.wanted, c.invalid));
    // Fails and leaves the test. An error of another type than FitError is not caught here and
    // fails the test as well.
    FAIL() << "no error for " << c.name;
  } catch (const FitError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::kData);
    std::string what = error.what();
    // The whole text is compared, so the path, the line number, the column and the hint all have
    // to be right.
    EXPECT_EQ(what, path + c.message);
    EXPECT_EQ(what.find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TableErrorTest,
    ::testing::Values(
        BadCase{"missing", nullptr, {"x"}, InvalidRows::kRefuse, ": cannot open the file"},
        BadCase{"empty", "", {"x"}, InvalidRows::kRefuse, ": empty file (no header row)"},
        BadCase{"blank_only", "\n\n", {"x"}, InvalidRows::kRefuse, ": empty file (no header row)"},
        BadCase{
            "header_only", "x,y\n", {"x"}, InvalidRows::kRefuse, ": no data rows after the header"},
        BadCase{"duplicate",
                "x,y,x\n1,2,3\n",
                {"y"},
                InvalidRows::kRefuse,
                ":1: duplicate column name 'x' (columns 1 and 3)"},
        BadCase{
            "unnamed", "x,,y\n1,2,3\n", {"y"}, InvalidRows::kRefuse, ":1: column 2 has no name"},
        BadCase{"unknown",
                "x,y\n1,2\n",
                {"z"},
                InvalidRows::kRefuse,
                ":1: no column named 'z'; the columns are: x, y"},
        BadCase{"ragged",
                "x,y\n1,2\n3\n",
                {"x"},
                InvalidRows::kRefuse,
                ":3: 1 field where the header has 2"},
        BadCase{"long_row",
                "x,y\n1,2\n3,4,5\n",
                {"x"},
                InvalidRows::kRefuse,
                ":3: 3 fields where the header has 2"},
        BadCase{"text",
                "x,y\n1,2\n3,abc\n",
                {"y"},
                InvalidRows::kRefuse,
                ":3: column 'y': 'abc' is not a number"
                " (a text column? leave it out with --inputs, or encode it as numbers)"},
        BadCase{"trailing",
                "x,y\n1,2 3\n",
                {"y"},
                InvalidRows::kRefuse,
                ":2: column 'y': '2 3' is not a number"
                " (a text column? leave it out with --inputs, or encode it as numbers)"},
        BadCase{"nan",
                "x,y\n1,NaN\n",
                {"y"},
                InvalidRows::kRefuse,
                ":2: column 'y': 'NaN' marks a missing value (--drop-invalid skips such rows)"},
        BadCase{"overflow",
                "x,y\n1,2\n1e39,2\n",
                {"x"},
                InvalidRows::kRefuse,
                ":3: column 'x': '1e39' is not a finite float32 number (--drop-invalid "
                "skips such rows)"},
        BadCase{"empty_field",
                "x,y\n,2\n",
                {"x"},
                InvalidRows::kRefuse,
                ":2: column 'x': empty field (--drop-invalid skips such rows)"},
        BadCase{"text_even_dropping",
                "x,y\n1,2\nabc,3\n",
                {"x"},
                InvalidRows::kDrop,
                ":3: column 'x': 'abc' is not a number"
                " (a text column? leave it out with --inputs, or encode it as numbers)"},
        BadCase{"all_dropped",
                "x,y\ninf,2\n",
                {"x"},
                InvalidRows::kDrop,
                ": every data row was dropped as invalid"},
        BadCase{"open_quote",
                "x,y\n1,\"2\n",
                {"x"},
                InvalidRows::kRefuse,
                ":2: not well-formed CSV (a quote inside an unquoted field, or a quoted field "
                "that is not closed)"},
        BadCase{"stray_quote",
                "x,y\n1,2\"3\"\n",
                {"x"},
                InvalidRows::kRefuse,
                ":2: not well-formed CSV (a quote inside an unquoted field, or a quoted field "
                "that is not closed)"}),
    [](const ::testing::TestParamInfo<BadCase>& param_info) {
      // GoogleTest appends this to the test's name, so a failing case can be picked out and run
      // alone.
      return std::string(param_info.param.name);
    });

TEST(ParseFloatTest, KindsOfField) {
  float v = 0.0f;
  EXPECT_EQ(parse_float("2.5", v), FieldValue::kNumber);
  EXPECT_EQ(v, 2.5f);
  EXPECT_EQ(parse_float("+7", v), FieldValue::kNumber);
  EXPECT_EQ(v, 7.0f);
  EXPECT_EQ(parse_float("", v), FieldValue::kEmpty);
  EXPECT_EQ(parse_float("-inf", v), FieldValue::kNotFinite);
  // Too small is still a number, rounded to zero, while too large is not finite, as with 1e39 in a
  // table.
  EXPECT_EQ(parse_float("1e-60", v), FieldValue::kNumber);
  EXPECT_EQ(v, 0.0f);
  // A leading plus is allowed but not with a second sign after it, and hexadecimal, a decimal
  // comma or an exponent without digits before it is no number.
  for (const char* text : {"+", "+-1", "0x10", "1,5", "--1", "e5"}) {
    EXPECT_EQ(parse_float(text, v), FieldValue::kNotNumber) << text;
  }
}

TEST_F(TableTest, OverLongLinesAndFieldsAreRefusedUnread) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each text is one byte over its limit. The line of commas would otherwise be a fault of too
  // many fields, and the long field sits on a line well under the line limit, so each message
  // shows which limit was met.
  const Case cases[] = {
      {"x,y\n1,2\n" + std::string(kMostLineBytes + 1, ',') + "\n",
       ":3: a line of more than 8388608 bytes (is this a CSV file?)"},
      {"x,y\n1,\"" + std::string(kMostFieldBytes + 1, '7') + "\"\n",
       ":2: a field of more than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    std::string path = write("long.csv", c.text);
    // This local hides the helper function of the same name, so the request is filled in by hand.
    TableRequest request;
    request.wanted = {"x", "y"};
    try {
      read_table(path, ',', request);
      // Records a failure without leaving the test, so the next case still runs.
      ADD_FAILURE() << c.message << ": read";
    } catch (const FitError& error) {
      EXPECT_EQ(std::string(error.what()), path + c.message);
    }
  }
}

TEST(EchoedTest, FieldTextInAMessageIsOneShortLine) {
  // One character in two bytes of UTF-8, so a limit counted in bytes and one counted in characters
  // give different results.
  const std::string e_acute = "\xC3\xA9";
  std::string many_e;
  for (int i = 0; i < 50; ++i) many_e += e_acute;
  // Forty of these are 80 bytes, and all forty are shown: the limit counts characters.
  std::string forty_e;
  for (int i = 0; i < 40; ++i) forty_e += e_acute;
  struct Case {
    std::string text;
    std::string shown;
  };
  // Text of exactly 40 characters is shown whole, and longer text is cut to 40 with the dots
  // inside the quotes. Control bytes, quotes and backslashes are escaped so the message stays on
  // one line. The text with a zero byte is given its length of 3, since a string made from a plain
  // literal would end at that byte, and it is split so that the 5 does not join the octal escape.
  const Case cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"two\nlines", "'two\\nlines'"},
      {std::string("4\0"
                   "5",
                   3),
       "'4\\x005'"},
      {"tab\tcr\r\x7F\x01", "'tab\\tcr\\r\\x7F\\x01'"},
      {"it's a \\", "'it\\'s a \\\\'"},
      {std::string(40, 'a'), "'" + std::string(40, 'a') + "'"},
      {std::string(100000, 'a'), "'" + std::string(40, 'a') + "...'"},
      {many_e, "'" + forty_e + "...'"},  // cut between whole characters
  };
  // The namespace is spelled out because a std::string argument also brings std::quoted into the
  // lookup where <iomanip> is included.
  for (const Case& c : cases) EXPECT_EQ(vintrel::quoted(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace vintrel
