// The split of a table's rows into training, validation and test rows.
#include "fit/fit_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vintrel {
namespace {

// Rows in file order: x = 0, 1, ..., rows-1 and y = 2x.
Table ordered_table(int rows) {
  Table table;
  table.names = {"x", "y"};
  table.columns.assign(2, std::vector<float>());
  for (int r = 0; r < rows; ++r) {
    table.columns[0].push_back(static_cast<float>(r));
    table.columns[1].push_back(2.0f * static_cast<float>(r));
  }
  table.rows_read = rows;
  return table;
}

// A file sorted by its input must not lose one end of its range to the validation rows,
// with or without a test file; and no row is lost or changed on the way.
TEST(SplitRowsTest, ValidationRowsAreDrawnFromAcrossASortedFile) {
  for (bool test_file : {false, true}) {
    SCOPED_TRACE(test_file ? "with a test file" : "test rows set aside");
    FitOptions options;
    options.seed = 3;
    options.test_fraction = 0.2;
    FitData data;
    data.input_names = {"x"};
    Table test = test_file ? ordered_table(10) : Table{};
    split_rows(data, ordered_table(100), std::move(test), "sorted.csv", options);

    std::vector<float> x = data.columns[0];
    std::vector<float> y = data.columns[1];
    for (size_t r = 0; r < x.size(); ++r) EXPECT_EQ(y[r], 2.0f * x[r]) << "row " << r;
    std::sort(x.begin(), x.end());
    for (size_t r = 0; r < x.size(); ++r) ASSERT_EQ(x[r], static_cast<float>(r));

    ASSERT_EQ(data.train_rows, test_file ? 100 : 80);
    ASSERT_EQ(data.validation_rows, data.train_rows / 4);
    DataView validation = data.validation();
    DataView searched = data.train();
    auto lowest = [](const DataView& view) {
      return *std::min_element(view.inputs[0], view.inputs[0] + view.rows);
    };
    auto highest = [](const DataView& view) {
      return *std::max_element(view.inputs[0], view.inputs[0] + view.rows);
    };
    // In file order the validation rows would be the top quarter of the training rows.
    EXPECT_LT(lowest(validation), 50.0f);
    EXPECT_GT(highest(searched), 90.0f);
  }
}

}  // namespace
}  // namespace vintrel
