// Writing an expression as a readable infix formula.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/individual.h"
#include "fit/data_task.h"

namespace vintrel {

// What the op bytes of a data task stand for: inputs 0..n-1, the constant terminal at
// op n, then the operators. Non-owning: the operators outlive it.
struct Vocabulary {
  std::vector<std::string> input_names;
  std::vector<const Operator*> operators;
};

// `expression` (one complete expression, exactly its nodes, with `values` one per node:
// a constant node shows its value) as b*f + a in infix, with the input names, usual precedence (pow
// binds tightest, then unary minus, then * and /, then + and -) and no parentheses beyond those the
// precedence needs. A factor b of 1 and a term a of 0 are left out. Numbers are shortest round-trip
// decimals; square(x) is written x^2. The protected operators are written as their plain names.
std::string infix(std::span<const Node> expression, std::span<const float> values,
                  const Vocabulary& vocabulary, double a, double b);

// The shortest decimal text that reads back as exactly `value` ("0.1", "2.5", "1e-05").
std::string format_number(double value);
std::string format_number(float value);

}  // namespace vintrel
