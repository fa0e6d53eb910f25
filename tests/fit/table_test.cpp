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

class TableTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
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
  Table table = read_table(path, ',', {"c", "a, the first"}, false);
  ASSERT_EQ(table.rows(), 3);
  EXPECT_EQ(table.names, (std::vector<std::string>{"c", "a, the first"}));
  EXPECT_EQ(table.columns[0], (std::vector<float>{3.0f, 6.0f, 8.0f}));
  EXPECT_EQ(table.columns[1], (std::vector<float>{1.5f, -400.0f, 0.0f}));
}

TEST_F(TableTest, TsvByNameOrSeparator) {
  std::string path = write("tabbed.TSV", "x\ty\n1\t2\n3\t4\n");
  EXPECT_EQ(separator_for(path, 0), '\t');
  EXPECT_EQ(separator_for("data.csv", 0), ',');
  EXPECT_EQ(separator_for("data.csv", ';'), ';');
  Table table = read_table(path, '\t', {"y"}, false);
  EXPECT_EQ(table.columns[0], (std::vector<float>{2.0f, 4.0f}));
}

TEST_F(TableTest, DropInvalidSkipsAndCountsRowsWithNanInfinityOrNothing) {
  std::string path = write("holes.csv", "x,y\n1,2\nnan,3\n4,inf\n5,\n6,1e40\n7,8\n");
  Table table = read_table(path, ',', {"x", "y"}, true);
  EXPECT_EQ(table.dropped_rows, 4);
  EXPECT_EQ(table.columns[0], (std::vector<float>{1.0f, 7.0f}));
  EXPECT_EQ(table.columns[1], (std::vector<float>{2.0f, 8.0f}));
}

TEST_F(TableTest, UnwantedColumnsMayHoldAnything) {
  std::string path = write("ids.csv", "id,x\nfirst,1\nsecond,2\n");
  EXPECT_EQ(read_table(path, ',', {"x"}, false).columns[0], (std::vector<float>{1.0f, 2.0f}));
}

struct BadCase {
  const char* name;
  const char* text;  // nullptr: the file does not exist
  std::vector<std::string> wanted;
  bool drop_invalid;
  const char* message;  // after the file's path

  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class TableErrorTest : public TableTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(TableErrorTest, OneLineNamingFileLineAndColumn) {
  const BadCase& c = GetParam();
  std::string path = std::string(::testing::TempDir()) + "/" + c.name + ".csv";
  std::filesystem::remove(path);
  if (c.text != nullptr) write(std::string(c.name) + ".csv", c.text);
  try {
    read_table(path, ',', c.wanted, c.drop_invalid);
    FAIL() << "no error for " << c.name;
  } catch (const FitError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::kData);
    std::string what = error.what();
    EXPECT_EQ(what, path + c.message);
    EXPECT_EQ(what.find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TableErrorTest,
    ::testing::Values(
        BadCase{"missing", nullptr, {"x"}, false, ": cannot open the file"},
        BadCase{"empty", "", {"x"}, false, ": empty file (no header row)"},
        BadCase{"blank_only", "\n\n", {"x"}, false, ": empty file (no header row)"},
        BadCase{"header_only", "x,y\n", {"x"}, false, ": no data rows after the header"},
        BadCase{"duplicate",
                "x,y,x\n1,2,3\n",
                {"y"},
                false,
                ":1: duplicate column name 'x' (columns 1 and 3)"},
        BadCase{"unnamed", "x,,y\n1,2,3\n", {"y"}, false, ":1: column 2 has no name"},
        BadCase{"unknown", "x,y\n1,2\n", {"z"}, false, ":1: no column named 'z'"},
        BadCase{"ragged", "x,y\n1,2\n3\n", {"x"}, false, ":3: 1 field where the header has 2"},
        BadCase{
            "long_row", "x,y\n1,2\n3,4,5\n", {"x"}, false, ":3: 3 fields where the header has 2"},
        BadCase{"text", "x,y\n1,2\n3,abc\n", {"y"}, false, ":3: column 'y': 'abc' is not a number"},
        BadCase{"trailing", "x,y\n1,2 3\n", {"y"}, false, ":2: column 'y': '2 3' is not a number"},
        BadCase{"nan",
                "x,y\n1,NaN\n",
                {"y"},
                false,
                ":2: column 'y': 'NaN' is not a finite float32 number (such rows can be dropped)"},
        BadCase{"overflow",
                "x,y\n1,2\n1e39,2\n",
                {"x"},
                false,
                ":3: column 'x': '1e39' is not a finite float32 number (such rows can be "
                "dropped)"},
        BadCase{"empty_field",
                "x,y\n,2\n",
                {"x"},
                false,
                ":2: column 'x': empty field (such rows can be dropped)"},
        BadCase{"text_even_dropping",
                "x,y\n1,2\nabc,3\n",
                {"x"},
                true,
                ":3: column 'x': 'abc' is not a number"},
        BadCase{
            "all_dropped", "x,y\ninf,2\n", {"x"}, true, ": every data row was dropped as invalid"},
        BadCase{"open_quote",
                "x,y\n1,\"2\n",
                {"x"},
                false,
                ":2: not well-formed CSV (a quote inside an unquoted field, or a quoted field "
                "that is not closed)"},
        BadCase{"stray_quote",
                "x,y\n1,2\"3\"\n",
                {"x"},
                false,
                ":2: not well-formed CSV (a quote inside an unquoted field, or a quoted field "
                "that is not closed)"}),
    [](const ::testing::TestParamInfo<BadCase>& param_info) {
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
  EXPECT_EQ(parse_float("1e-60", v), FieldValue::kNumber);
  EXPECT_EQ(v, 0.0f);
  for (const char* text : {"+", "+-1", "0x10", "1,5", "--1", "e5"}) {
    EXPECT_EQ(parse_float(text, v), FieldValue::kNotNumber) << text;
  }
}

}  // namespace
}  // namespace vintrel
