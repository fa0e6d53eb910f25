// The data of a fit from columns already in memory, for hosts that hold their data
// themselves (the Python binding) rather than in a file.
#pragma once

#include <string>
#include <vector>

#include "fit/search.h"

namespace vintrel {

// A fit's data from `columns`: the inputs in the order of `input_names`, then the
// target, all of one length. Every row trains, in the order given; there are no test
// rows. The operators are those `options.ops` names. Throws a data FitError for
// what a fit cannot use: no input, columns of unequal lengths, a value that is NaN or
// infinite, fewer than 2 rows, a target of one value, an unknown or repeated operator,
// or more inputs and operators than a task holds.
FitData fit_data_from_columns(std::vector<std::string> input_names, std::string target_name,
                              std::vector<std::vector<float>> columns, const FitOptions& options);

}  // namespace vintrel
