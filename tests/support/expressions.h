// Building expressions of the regression task by hand.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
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

// A task of type TaskType with default parameters, prepared for individuals as a
// population would leave them.
template <typename TaskType>
struct TaskWorld {
  template <typename... TaskArgs>
  explicit TaskWorld(TaskArgs&&... task_args)
      : task(std::forward<TaskArgs>(task_args)...), picker(&task.prepare(params)) {}
  // An individual holding exactly `expression`.
  std::unique_ptr<Individual> make(std::span<const Node> expression) {
    return std::make_unique<Individual>(params, *picker, task.primitives(), expression);
  }
  std::unique_ptr<Individual> make(std::initializer_list<Node> expression) {
    return make(std::span<const Node>(expression.begin(), expression.size()));
  }
  // A random individual grown with the current parameters.
  std::unique_ptr<Individual> grow() {
    return std::make_unique<Individual>(params, *picker, task.primitives());
  }

  TaskType task;
  RunParams params;
  PickTable* picker;  // declared after params, which prepare() fills
};

using RegressionWorld = TaskWorld<RegressionTask>;

// The nodes of the expression of `individual`, from node 0 to its length.
std::vector<Node> expression_of(const Individual& individual);
// The text that write(layout) gives.
std::string written(Individual& individual, int16_t layout);
// The raw form of the whole node buffer, the nodes behind the expression included: one
// "op operand" line per node, as read(in, 0) takes it.
std::string raw_of(const Individual& individual);

}  // namespace vintrel::testing
