// An evaluator of printed formulas for the tests, written apart from the program's
// writer: it reads the infix text as plain math (numbers, input names, + - * / ^, unary
// minus, parentheses, sqrt exp log sin cos tanh abs) and computes it in double.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vintrel::testing {

// The value of `text` on row `row` of `columns` (named as in the text). Throws
// std::invalid_argument for text that does not read, naming where.
double evaluate_formula(const std::string& text, const std::map<std::string, const float*>& columns,
                        size_t row);

}  // namespace vintrel::testing
