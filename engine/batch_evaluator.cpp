#include "engine/batch_evaluator.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vintrel {

namespace {

// Floats per cache line: columns start on line boundaries so their loops vectorise
// without a ragged head.
constexpr int kLineFloats = 16;

// The expression's length when every node has a batch routine, else -1.
int16_t batch_length(const Individual& individual) {
  const Node* nodes = individual.nodes();
  const PrimitiveSlot* primitives = individual.primitives();
  int32_t owed = 1;
  for (int16_t i = 0; i < individual.capacity(); ++i) {
    const Primitive& p = *primitives[nodes[i].op];
    if (p.batch_fn == nullptr) return -1;
    owed += p.arity - 1;
    if (owed == 0) return static_cast<int16_t>(i + 1);
  }
  return -1;
}

}  // namespace

BatchEvaluator::BatchEvaluator(int16_t max_expr_len, int block_size)
    : block_size_(block_size), max_expr_len_(max_expr_len) {
  if (max_expr_len < 1) throw std::invalid_argument("BatchEvaluator: max_expr_len is below 1");
  if (block_size < 1) throw std::invalid_argument("BatchEvaluator: block_size must be at least 1");
  stride_ = (block_size + kLineFloats - 1) / kLineFloats * kLineFloats;
  // Each node's result takes a column before its arguments' columns are released, so
  // at most one column more than the deepest stack is ever in use.
  int columns = max_expr_len + 1;
  auto floats = static_cast<size_t>(columns) * static_cast<size_t>(stride_);
  storage_ = std::make_unique_for_overwrite<float[]>(floats + kLineFloats);
  auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
  constexpr std::uintptr_t kLineBytes = kLineFloats * sizeof(float);
  float* first =
      storage_.get() + ((kLineBytes - address % kLineBytes) % kLineBytes) / sizeof(float);
  stack_ = std::make_unique<float*[]>(static_cast<size_t>(columns));
  spare_ = std::make_unique<float*[]>(static_cast<size_t>(columns));
  // Handed out from the end of spare_: the lowest addresses go first.
  for (int c = 0; c < columns; ++c) {
    spare_[static_cast<size_t>(columns - 1 - c)] = first + static_cast<ptrdiff_t>(c) * stride_;
  }
  spare_count_ = columns;
}

bool BatchEvaluator::can_batch(const Individual& individual) const {
  return batch_length(individual) > 0;
}

const float* BatchEvaluator::evaluate(const Individual& individual, int n, const void* context) {
  assert(n >= 1 && n <= block_size_);
  int16_t length = batch_length(individual);
  assert(length > 0 && length <= max_expr_len_);
  const Node* nodes = individual.nodes();
  const PrimitiveSlot* primitives = individual.primitives();
  int top = max_expr_len_ + 1;  // stack_[top..) is the stack; empty
  BatchArgs args{nullptr, 0, nullptr, nullptr, n, context};
  for (int i = length - 1; i >= 0; --i) {
    const Primitive& p = *primitives[nodes[i].op];
    float* out = spare_[static_cast<size_t>(--spare_count_)];
    args.primitive = &p;
    args.operand = nodes[i].operand;
    args.in = stack_.get() + top;
    args.out = out;
    p.batch_fn(args);
    // The argument columns go back to the spares; the result takes their place.
    for (int a = 0; a < p.arity; ++a) {
      spare_[static_cast<size_t>(spare_count_++)] = stack_[static_cast<size_t>(top + a)];
    }
    top += p.arity;
    stack_[static_cast<size_t>(--top)] = out;
  }
  assert(top == max_expr_len_);
  // The result's column is spare again but untouched until the next call.
  float* result = stack_[static_cast<size_t>(top)];
  spare_[static_cast<size_t>(spare_count_++)] = result;
  return result;
}

}  // namespace vintrel
