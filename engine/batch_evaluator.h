// BatchEvaluator: one expression evaluated for a block of cases at once, node by node.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/individual.h"
#include "engine/task.h"

namespace vintrel {

// Walks an expression's prefix string from its end, so that children come before their
// parent, and runs each node's batch routine once over the whole block: its argument
// columns are the values its subexpressions left on a stack of columns. A terminal with
// a column routine (Primitive::column_fn) leaves its values where they lie, unread and
// uncopied. Every buffer is allocated by the constructor; evaluate allocates nothing.
class BatchEvaluator {
 public:
  // Room for expressions of up to `max_expr_len` nodes and blocks of up to `block_size`
  // cases. Throws std::invalid_argument when either is below 1.
  BatchEvaluator(int16_t max_expr_len, int block_size);
  BatchEvaluator(const BatchEvaluator&) = delete;
  BatchEvaluator& operator=(const BatchEvaluator&) = delete;

  int block_size() const { return block_size_; }
  int16_t max_expr_len() const { return max_expr_len_; }

  // Whether every node of the expression has a batch routine.
  bool can_batch(const Individual& individual) const;
  // The expression's values for cases 0..n-1: n floats valid until the next call (the
  // evaluator's, or a column routine's when the expression is that one terminal); null
  // when a node has no batch routine (can_batch is false).
  // Requires 1 <= n <= block_size() and an expression of at most max_expr_len() nodes.
  // `context` goes to every batch routine unread. Bit-identical, case by case, to
  // Individual::evaluate when the routines keep their contract (see BatchFn).
  const float* evaluate(const Individual& individual, int n, const void* context);

 private:
  int block_size_;
  int16_t max_expr_len_;
  int columns_;
  // Columns hold `stride_` floats each, a whole number of cache lines.
  int stride_;
  std::unique_ptr<float[]> storage_;
  // Every column once, in stack order: the stack of argument values grows downward
  // from the end, so its top `arity` entries are in argument order, first argument
  // first, and the entries below the top are free columns.
  std::unique_ptr<float*[]> column_;
  // The values of each stack entry: its column, or where a column routine's lie.
  std::unique_ptr<const float*[]> value_;
};

}  // namespace vintrel
