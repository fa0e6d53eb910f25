// The report of a fit as one self-contained HTML page: the chosen formula, the front,
// predicted against observed values, residuals, the search's history and the run's facts.
// The plots are inline SVG drawn here; the page loads nothing and runs no script. The
// page is also well-formed XML (docs/report.md).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fit/model.h"
#include "fit/search.h"

namespace vintrel {

// Rows drawn per set (training, test) in the plots of predictions.
constexpr int64_t kReportSampleRows = 2000;

// The rows of a set of `rows` that the plots draw: every row when there are at most
// kReportSampleRows, else kReportSampleRows rows evenly spaced, row floor(k * rows /
// kReportSampleRows) for k = 0, 1, ...
std::vector<int64_t> sampled_rows(int64_t rows);

// A label and its text, for the report's table of the run.
using ReportFact = std::pair<std::string, std::string>;

// The report of `model` on `data` (the rows it was fitted and tested on, with the
// model's inputs and target in order). `facts` are added to the model's own in the
// run's table (timings, where the data came from). Allocates freely; pure.
std::string report_html(const Model& model, const FitData& data,
                        const std::vector<ReportFact>& facts);

// The formula text `infix` as HTML: inputs in italics, * as a centred dot, minus
// signs, ^ as superscripts.
std::string typeset_formula(const std::string& infix, const std::vector<std::string>& inputs);

}  // namespace vintrel
