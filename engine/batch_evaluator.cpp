#include "engine/batch_evaluator.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace vintrel {

namespace {

// Floats per cache line: columns start on line boundaries so their loops vectorise
// without a ragged head.
constexpr int kLineFloats = 16;

}  // namespace

BatchEvaluator::BatchEvaluator(int16_t max_expr_len, int block_size)
    : block_size_(block_size), max_expr_len_(max_expr_len) {
  if (max_expr_len < 1) throw std::invalid_argument("BatchEvaluator: max_expr_len is below 1");
  if (block_size < 1) throw std::invalid_argument("BatchEvaluator: block_size must be at least 1");
  stride_ = (block_size + kLineFloats - 1) / kLineFloats * kLineFloats;
  // A node's result takes the column just above the stack before its arguments are
  // released, so one column more than the deepest stack (the terminals) is enough.
  columns_ = max_expr_len + 1;
  auto floats = static_cast<size_t>(columns_) * static_cast<size_t>(stride_);
  storage_ = std::make_unique_for_overwrite<float[]>(floats + kLineFloats);
  constexpr std::uintptr_t kLineBytes = kLineFloats * sizeof(float);
  auto misalignment = reinterpret_cast<std::uintptr_t>(storage_.get()) % kLineBytes;
  float* first = storage_.get() + (kLineBytes - misalignment) % kLineBytes / sizeof(float);
  column_ = std::make_unique<float*[]>(static_cast<size_t>(columns_));
  value_ = std::make_unique<const float*[]>(static_cast<size_t>(columns_));
  // The top of the stack is used most: give it the lowest addresses.
  for (int c = 0; c < columns_; ++c) {
    column_[static_cast<size_t>(c)] = first + static_cast<ptrdiff_t>(columns_ - 1 - c) * stride_;
  }
}

bool BatchEvaluator::can_batch(const Individual& individual) const {
  const Node* nodes = individual.nodes();
  const PrimitiveSlot* primitives = individual.primitives();
  for (int16_t i = 0; i < individual.length(); ++i) {
    if (primitives[nodes[i].op]->batch_fn == nullptr) return false;
  }
  return true;
}

const float* BatchEvaluator::evaluate(const Individual& individual, int n, const void* context) {
  assert(n >= 1 && n <= block_size_);
  assert(individual.length() <= max_expr_len_);
  const Node* nodes = individual.nodes();
  const PrimitiveSlot* primitives = individual.primitives();
  float** column = column_.get();
  const float** value = value_.get();
  // The stack is column[top..columns_), its top entry first; column[0..top) are free.
  int top = columns_;
  const float* values = individual.values();
  BatchArgs args{nullptr, 0, nullptr, nullptr, n, context, 0.0f};
  for (int i = individual.length() - 1; i >= 0; --i) {
    const Primitive& p = *primitives[nodes[i].op];
    if (p.batch_fn == nullptr) return nullptr;
    args.primitive = &p;
    args.operand = nodes[i].operand;
    if (values != nullptr) args.value = values[i];
    args.in = value + top;
    args.out = column[top - 1];
    if (p.column_fn != nullptr) {
      // A terminal: its entry keeps the free column under it and points at the values.
      --top;
      value[top] = p.column_fn(args);
      continue;
    }
    p.batch_fn(args);
    // The result replaces the arguments: its column trades places with the last
    // argument's, and every argument column falls into the free part.
    std::swap(column[top - 1], column[top + p.arity - 1]);
    top += p.arity - 1;
    value[top] = column[top];
  }
  assert(top == columns_ - 1);
  return value[top];
}

}  // namespace vintrel
