// Fits y = 2a + 1 through the installed fitting library and prints the formula found.
#include <iostream>
#include <vector>

#include "fit/column_data.h"
#include "fit/search.h"

int main() {
  std::vector<std::vector<float>> columns(2);
  for (int i = 0; i < 40; ++i) {
    // Quarters are exact in float, so the targets carry no rounding: i = 39 gives a = 9.75 and y =
    // 20.5.
    columns[0].push_back(static_cast<float>(i) * 0.25f);
    columns[1].push_back(2.0f * columns[0].back() + 1.0f);
  }
  vintrel::FitOptions options;
  options.population = 100;
  options.steps = 2000;
  options.seed_given = true;
  // The target's column comes last, after the input's; `columns` is given up here.
  vintrel::FitData data = vintrel::fit_data_from_columns({"a"}, "y", std::move(columns), options);
  vintrel::SearchResult result = vintrel::run_search(data, options, nullptr, {});
  std::cout << "fit: y = " << result.best.infix << "\n";
  // A NaN R^2 fails this comparison too, so it exits with 1.
  return result.best.train.r2 > 0.9999 ? 0 : 1;
}
