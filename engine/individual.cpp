// The individual's core: construction from nodes, copying, skipping and measuring.
#include "engine/individual.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "engine/run_params.h"

namespace vintrel {

// Takes exactly one complete prefix expression or throws. The size test comes before the copy,
// which would otherwise run past the buffer. An empty expression fails too, as checked_length
// returns -1 or at least 1.
Individual::Individual(const RunParams& params, PickTable& picker, const PrimitiveSlot* primitives,
                       std::span<const Node> expression, std::span<const float> values)
    : picker_(&picker),
      primitives_(primitives),
      params_(&params),
      capacity_(params.max_expr_len()),
      primitive_count_(params.primitive_count) {
  if (capacity_ < 1) throw std::invalid_argument("Individual: max_expr_len is below 1");
  nodes_ = std::make_unique<Node[]>(static_cast<size_t>(capacity_));
  if (expression.size() > static_cast<size_t>(capacity_)) {
    throw std::invalid_argument("Individual: expression longer than max_expr_len");
  }
  std::copy(expression.begin(), expression.end(), nodes_.get());
  // The scan covers the whole capacity, so an expression short of arguments runs on into the
  // value-initialised tail and one with surplus nodes ends early; either way the length differs
  // from the size given.
  int16_t length = checked_length(nodes_.get(), capacity_, primitives_, primitive_count_);
  if (length < 0 || static_cast<size_t>(length) != expression.size()) {
    throw std::invalid_argument("Individual: nodes are not exactly one complete expression");
  }
  length_ = length;
  allocate_values();
  // Without given values the array, if there is one, stays all zero. Values are refused when no
  // primitive has_value, since values_ is then null.
  if (!values.empty()) {
    if (values_ == nullptr || values.size() != expression.size()) {
      throw std::invalid_argument("Individual: values given that are not one per node");
    }
    std::copy(values.begin(), values.end(), values_.get());
  }
}

// The capacity and the presence of values_ must match the source before copy_from runs, or its
// checks throw. copy_from leaves birth_ alone, so it is set here.
Individual::Individual(const Individual& src)
    : birth_(src.birth_),  // a copy's score is its source's score, so its age is too
      capacity_(src.capacity_) {
  // copy_from overwrites the whole buffers: no need to clear them first.
  nodes_ = std::make_unique_for_overwrite<Node[]>(static_cast<size_t>(capacity_));
  if (src.values_)
    values_ = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(capacity_));
  copy_from(src);
}

void Individual::allocate_values() {
  for (int16_t j = 0; j < primitive_count_; ++j) {
    if (primitives_[j]->has_value) {
      values_ = std::make_unique<float[]>(static_cast<size_t>(capacity_));
      return;
    }
  }
}

// Both checks precede the first write, so a throw leaves this individual unchanged.
void Individual::copy_from(const Individual& src) {
  // The whole buffer is copied, so a smaller source would be read past its end and a
  // larger one cut short, perhaps mid-expression.
  if (src.capacity_ != capacity_) {
    throw std::invalid_argument("Individual::copy_from: the source's capacity differs");
  }
  if ((src.values_ == nullptr) != (values_ == nullptr)) {
    throw std::invalid_argument("Individual::copy_from: one keeps node values, the other not");
  }
  picker_ = src.picker_;
  params_ = src.params_;
  primitives_ = src.primitives_;
  primitive_count_ = src.primitive_count_;
  fitness_ = src.fitness_;
  length_ = src.length_;
  std::memcpy(nodes_.get(), src.nodes_.get(), static_cast<size_t>(capacity_bytes()));
  if (values_) {
    std::memcpy(values_.get(), src.values_.get(), sizeof(float) * static_cast<size_t>(capacity_));
  }
  ip_ = 0;
}

// Counts the subexpressions still owed: each node settles one and adds its arity. For Add with two
// inputs, owed goes 1, 2, 1, 0 and ip_ ends just past the third node. Nothing bounds the walk but
// a complete expression.
void Individual::skip_subtree() {
  int16_t owed = 1;
  while (owed > 0) {
    owed = static_cast<int16_t>(owed + primitives_[nodes_[ip_].op]->arity - 1);
    ++ip_;
  }
}

// Moves ip_ to the subtree's end, so a caller that needs its old position must save it.
int16_t Individual::subtree_length(int16_t start) {
  ip_ = start;
  skip_subtree();
  return static_cast<int16_t>(ip_ - start);
}

int16_t Individual::checked_length(const Node* nodes, int16_t capacity,
                                   const PrimitiveSlot* primitives, int16_t primitive_count) {
  // Wider than the node count: 32767 binary nodes would bring it to 32768, beyond int16_t.
  int32_t owed = 1;
  for (int16_t i = 0; i < capacity; ++i) {
    // Tested before op indexes the table.
    if (nodes[i].op >= primitive_count) return -1;
    owed += primitives[nodes[i].op]->arity - 1;
    if (owed == 0) return static_cast<int16_t>(i + 1);
  }
  return -1;
}

}  // namespace vintrel
