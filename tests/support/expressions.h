// Building expressions of the regression task by hand.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "demo/regression_task.h"
#include "engine/individual.h"
#include "engine/run_params.h"

namespace vintrel::testing {

// The regression task's op bytes.
enum RegressionOp : uint8_t {
  kNumber = 0,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kZupo,
  kKelv,
  kMiraxe,
  kDobbe,
  kFulno
};

// A NUMBER node showing `value` (-128..127).
Node number(int value);
// A node of any other primitive.
Node node(uint8_t op, uint8_t operand = 0);

// A regression task with default parameters, its picker refreshed and its primitive
// count copied, as a population would leave them.
struct RegressionWorld {
  RegressionWorld();
  // An individual holding exactly `expression`.
  std::unique_ptr<Individual> make(std::initializer_list<Node> expression);
  std::unique_ptr<Individual> make(const std::vector<Node>& expression);
  // A random individual grown with the current parameters.
  std::unique_ptr<Individual> grow();

  RegressionTask task;
  RunParams params;
  PickTable* picker;
};

// The nodes of the expression of `individual`, from node 0 to its length.
std::vector<Node> expression_of(Individual& individual);
// The text that write(layout) gives.
std::string written(Individual& individual, int16_t layout);

}  // namespace vintrel::testing
