// RegressionTask: evolve a formula of five inputs that reproduces a fixed target.
#pragma once

#include <array>
#include <memory>

#include "engine/batch_evaluator.h"
#include "engine/individual.h"
#include "engine/simd.h"
#include "engine/task.h"

namespace vintrel {

// Ten primitives, in op order: NUMBER, Add, SUB, MUL, DIV, Zupo, Kelv, Miraxe, Dobbe,
// Fulno. The score is minus the sum of squared errors against
// (Miraxe - Kelv) * Zupo + Dobbe * 2.5 over 20 cases drawn afresh at every scoring,
// so 0 is the best possible.
//
// Every primitive has a batch routine. An expression made of them only is run once for
// all 20 cases by a BatchEvaluator; one that holds a primitive without a batch routine
// (a derived task may add such) runs case by case through the interpreter.
class RegressionTask : public Task {
 public:
  static constexpr int kCases = 20;
  static constexpr int kInputs = 5;

  // The batch routines are those of `level`, which the processor must support.
  explicit RegressionTask(SimdLevel level = simd_level());
  // Scores `individual` over 20 new cases (100 draws: five per case, Zupo to Fulno,
  // case by case), stores and returns the score. Allocates only the first time it
  // meets an individual of a larger capacity than before.
  float fitness(Individual& individual) override;

  // The five inputs Zupo, Kelv, Miraxe, Dobbe, Fulno that the variables read in the
  // interpreter. The per-case path sets all five before every case; the batch path
  // leaves them holding the last case's. One set per thread, so that tasks scored on
  // different threads do not race; on one thread, every scoring sets them afresh.
  static constinit thread_local std::array<float, kInputs> inputs;

 private:
  std::unique_ptr<BatchEvaluator> batch_;
  // The drawn inputs as columns, one per variable, one value per case.
  alignas(64) std::array<std::array<float, kCases>, kInputs> columns_{};
};

// What the variables' batch routines read from their context: one column per input,
// Zupo first, each holding the block's n values.
using InputColumns = std::array<const float*, RegressionTask::kInputs>;

// An integer constant: a node with operand o stands for 127 - o (-128..127).
class NumberPrimitive : public Primitive {
 public:
  explicit NumberPrimitive(SimdLevel level = simd_level());
  // The node's value, formatted into the shared text buffer.
  const char* print_text(const Individual& individual) const override;
  // 127 - value: the operand whose node shows `value`.
  uint8_t operand_for_number(int16_t value) const override;
};

// The product, its magnitude clamped to [1e-15, 1e15] unless it is 0; the bounds are
// the floats nearest to +-1e15 and +-1e-15. Shared by MUL and DIV.
float clamp_magnitude(float value);

}  // namespace vintrel
