// A start for the search: every short formula over the inputs, the operators and a few
// round constants, built up by length from the distinct shorter ones and scored by its
// best linear scaling, before the first step; the best of each length are planted among
// the initial members, whose constants' fit and the search then take over. A short exact
// formula that the search rarely builds once long approximations fill the population is
// then there from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/individual.h"
#include "fit/data_task.h"

namespace vintrel {

// The constants a formula of the start may hold, beside the inputs.
inline constexpr float kShortConstants[] = {1.0f, 2.0f, 0.5f, -1.0f};

struct ShortLimits {
  int16_t max_length = 1;    // the longest formula built, in nodes
  int64_t most_passes = 0;   // passes over the rows the enumeration may spend
  size_t per_length = 4;     // formulas kept for planting of each length
  double exact_error = 0.0;  // a formula of at most this unexplained share ends it
};

struct ShortFormula {
  std::vector<Node> nodes;    // prefix, in the op bytes of a data task of the operators
  std::vector<float> values;  // one per node: the constants', 0 elsewhere
  double unexplained = 1.0;   // 1 - R^2 of its best a + b*f on the rows
};

struct ShortStart {
  // Of every length, its best per_length formulas whose values are no scaling a + b*f
  // of a formula before them: shortest first, best first within a length.
  std::vector<ShortFormula> formulas;
  int64_t passes = 0;    // over the rows: one per formula built, the terminals included
  size_t kept = 0;       // distinct formulas kept to build longer ones from
  int16_t reached = 0;   // the longest length of which a formula was built
  int16_t complete = 0;  // the longest length built in full
  bool exact = false;    // ended by a formula within exact_error
};

// The enumeration on `rows` (which has a target): the inputs and the constants are the
// formulas of length 1; a formula of length L is a unary operator of a kept one of L - 1
// or a binary one of two kept ones whose lengths add up to L - 1, its values computed
// from theirs (Operator::value, as the engine computes them) in one pass. A formula is
// kept unless a value is not finite, it is constant over the rows while not a constant
// itself, or a kept one has the same values (compared rounded, by a hash), and then
// scored. Operands are never both constants, a commutative operator's are taken in one
// order only, sub and div never take one formula twice, and a constant is never what
// sub takes away where there is add, nor what div divides by where there is mul. Each
// length is built in rounds over the shorter formulas ranked best first (the constants
// last): round t combines those whose worse rank is t, then applies the unary operators
// to the one of rank t. It ends after max_length,
// once most_passes are spent, once the kept formulas' values fill kMostKeptValues, or
// at an exact formula. Deterministic: no draws.
ShortStart short_start(const DataView& rows, std::span<const Operator* const> operators,
                       const ShortLimits& limits);

// What a run's start takes: formulas of up to kShortLongest nodes (fewer where the
// longest allowed is shorter), the best kShortPerLength of each length planted.
constexpr int16_t kShortLongest = 10;
constexpr size_t kShortPerLength = 4;

// The most float values the kept formulas' table holds (64 MiB).
constexpr size_t kMostKeptValues = size_t{1} << 24;

}  // namespace vintrel
