// Writing an expression as a readable infix formula that computes what the expression
// computes.
#pragma once

#include <cassert>
#include <span>
#include <string>
#include <vector>

#include "engine/individual.h"
#include "fit/data_task.h"

namespace vintrel {

// What the op bytes of a data task stand for: inputs 0..n-1, the constant terminal at
// op n, then the operators, and the values of the expression's nodes. Non-owning: the
// operators and the values outlive it.
struct Vocabulary {
  std::vector<std::string> input_names;
  std::vector<const Operator*> operators;
  // The node values of the expression being written, one per node (Individual::values).
  std::span<const float> values;

  // The value of the constant node at `index` of an expression (op byte n).
  float constant([[maybe_unused]] std::span<const Node> expression, size_t index) const {
    assert(values.size() == expression.size());
    return values[index];
  }
};

// How numbers are written: kShort with the fewest digits that give back the same float32
// value (3.5, -2, 0.5714286), for people; kFull with the fewest that give back the same
// double, for files.
enum class Digits { kShort, kFull };

// `expression` (one complete expression, exactly its nodes) scaled as a + b*f, written
// in infix over the input names with the plain functions sqrt, exp, log, sin, cos, tanh,
// abs and the operators + - * / ^ (^ binds tightest and to the right, then unary minus,
// then * and /, then + and -), with no parentheses beyond those that precedence needs.
// The guarded forms are written as what they compute (sqrtabs(u) as sqrt(abs(u))).
//
// The formula is simplified on the way: constant subexpressions are folded; *1, +0 and
// double negation go; the constant factors of a product and the constant terms of a sum
// are collected, equal terms of a sum and equal factors of a product merged (x - x is 0,
// x*x is x^2); a constant factor of a sum is distributed into it where that writes fewer
// numbers. Divisions are kept as they are (x/x is not 1 where x is 0). The result computes
// the same values as the expression, within the rounding of float32 arithmetic.
std::string infix(std::span<const Node> expression, const Vocabulary& vocabulary, double a,
                  double b, Digits digits = Digits::kShort);

// The shortest decimal text that reads back as exactly `value` ("0.1", "2.5", "1e-05").
std::string format_number(double value);
std::string format_number(float value);

}  // namespace vintrel
