// The names formulas give the inputs: identifiers made from the column names, so that a
// formula reads back unambiguously (in vintrel-fit's report, in Python, in SymPy).
#pragma once

#include <string>
#include <vector>

namespace vintrel {

// The formula name of each of `columns`, in order: every character other than an ASCII
// letter, digit or underscore becomes "_" (a UTF-8 sequence counts as one character); a
// name that is empty or starts with a digit gets a leading "_"; a Python keyword or an
// operator's name gets a trailing "_"; a name already taken gets "_2", "_3", ...
// appended. Names that are identifiers already stay as they are.
std::vector<std::string> formula_names(const std::vector<std::string>& columns);

}  // namespace vintrel
