// The individual's core: construction from nodes, copying, skipping and measuring.
#include "engine/individual.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "engine/run_params.h"

namespace vintrel {

Individual::Individual(const RunParams& params, PickTable& picker, const PrimitiveSlot* primitives,
                       std::span<const Node> expression)
    : capacity_(params.max_expr_len()),
      picker_(&picker),
      primitives_(primitives),
      primitive_count_(params.primitive_count),
      params_(&params) {
  if (capacity_ < 1) throw std::invalid_argument("Individual: max_expr_len is below 1");
  nodes_ = std::make_unique<Node[]>(static_cast<size_t>(capacity_));
  if (expression.size() > static_cast<size_t>(capacity_)) {
    throw std::invalid_argument("Individual: expression longer than max_expr_len");
  }
  std::copy(expression.begin(), expression.end(), nodes_.get());
  int16_t length = checked_length(nodes_.get(), capacity_, primitives_, primitive_count_);
  if (length < 0 || static_cast<size_t>(length) != expression.size()) {
    throw std::invalid_argument("Individual: nodes are not exactly one complete expression");
  }
  length_ = length;
}

Individual::Individual(const Individual& src)
    : capacity_(src.capacity_),
      // A copy's score is its source's score, so its age is too.
      birth_(src.birth_) {
  // copy_from overwrites the whole buffer: no need to clear it first.
  nodes_ = std::make_unique_for_overwrite<Node[]>(static_cast<size_t>(capacity_));
  copy_from(src);
}

void Individual::copy_from(const Individual& src) {
  assert(src.capacity_ == capacity_);
  picker_ = src.picker_;
  params_ = src.params_;
  primitives_ = src.primitives_;
  primitive_count_ = src.primitive_count_;
  fitness_ = src.fitness_;
  length_ = src.length_;
  std::memcpy(nodes_.get(), src.nodes_.get(), static_cast<size_t>(capacity_bytes()));
  ip_ = 0;
}

void Individual::skip_subtree() {
  int16_t owed = 1;
  while (owed > 0) {
    owed = static_cast<int16_t>(owed + primitives_[nodes_[ip_].op]->arity - 1);
    ++ip_;
  }
}

int16_t Individual::subtree_length(int16_t start) {
  ip_ = start;
  skip_subtree();
  return static_cast<int16_t>(ip_ - start);
}

int16_t Individual::checked_length(const Node* nodes, int16_t capacity,
                                   const PrimitiveSlot* primitives, int16_t primitive_count) {
  int32_t owed = 1;
  for (int16_t i = 0; i < capacity; ++i) {
    if (nodes[i].op >= primitive_count) return -1;
    owed += primitives[nodes[i].op]->arity - 1;
    if (owed == 0) return static_cast<int16_t>(i + 1);
  }
  return -1;
}

}  // namespace vintrel
