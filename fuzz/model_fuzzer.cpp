// Fuzzes the model loader followed by predict: the input is a model file's text. Every
// input is either refused with one line or gives a model whose every formula predicts
// one finite-or-not value per row of a small table.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fit/error.h"
#include "fit/model.h"
#include "fuzz/fit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vintrel;
  using fuzz::require;
  const std::string& path = fuzz::scratch_path("model");
  fuzz::write_scratch(path, std::string_view(reinterpret_cast<const char*>(data), size));
  Model model;
  try {
    model = load_model(path);
  } catch (const FitError& error) {
    require(error.kind() == ErrorKind::kModel, "load_model: not a model error");
    std::string what = error.what();
    require(what.find('\n') == std::string::npos, "a message of more than one line");
    return 0;
  }
  constexpr int64_t kRows = 5;
  std::vector<std::vector<float>> columns(model.inputs.size());
  std::vector<const float*> inputs;
  for (size_t c = 0; c < columns.size(); ++c) {
    for (int64_t r = 0; r < kRows; ++r) columns[c].push_back(static_cast<float>(r) - 1.5f * c);
    inputs.push_back(columns[c].data());
  }
  require(predict(model, inputs, kRows).size() == kRows, "predict: not one value a row");
  for (const FittedFormula& formula : model.front) {
    require(predict(model, formula, inputs, kRows).size() == kRows, "a front formula's values");
  }
  return 0;
}
