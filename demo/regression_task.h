// RegressionTask: evolve a formula of five inputs that reproduces a fixed target.
#pragma once

#include <array>

#include "engine/individual.h"
#include "engine/task.h"

namespace vintrel {

// Ten primitives, in op order: NUMBER, Add, SUB, MUL, DIV, Zupo, Kelv, Miraxe, Dobbe,
// Fulno. The score is minus the sum of squared errors against
// (Miraxe - Kelv) * Zupo + Dobbe * 2.5 over 20 cases drawn afresh at every scoring,
// so 0 is the best possible.
class RegressionTask : public Task {
 public:
  RegressionTask();
  // Scores `individual` over 20 new cases (100 draws), stores and returns the score.
  float fitness(Individual& individual) override;

  // The five inputs Zupo, Kelv, Miraxe, Dobbe, Fulno that the variables read; fitness
  // sets all five before every evaluation.
  static std::array<float, 5> inputs;
};

// An integer constant: a node with operand o stands for 127 - o (-128..127).
class NumberPrimitive : public Primitive {
 public:
  NumberPrimitive();
  // The node's value, formatted into the shared text buffer.
  const char* print_text(const Individual& individual) const override;
  // 127 - value: the operand whose node shows `value`.
  uint8_t operand_for_number(int16_t value) const override;
};

// The product, its magnitude clamped to [1e-15, 1e15] unless it is 0; the bounds are
// the floats nearest to +-1e15 and +-1e-15. Shared by MUL and DIV.
float clamp_magnitude(float value);

}  // namespace vintrel
