// Primitive and Task: the vocabulary of expressions and the problem that scores them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/pick_table.h"

namespace vintrel {

class Individual;
class RunParams;

// The evaluation routine of a primitive. On entry the individual's ip() is the
// primitive's own node; the routine reads that node's operand if it needs it, then
// calls eval_next() once per argument, first argument first, and returns the value.
using EvalFn = float (*)(Individual& individual);

class Primitive;

// One call of a primitive's batch routine: its node's values for n cases.
struct BatchArgs {
  const Primitive* primitive;  // the node's primitive (a derived primitive reaches its own fields)
  uint8_t operand;             // the node's operand byte
  const float* const* in;      // `arity` argument columns of n values each, first argument first
  float* out;                  // n results; never aliases an argument column
  int n;                       // cases in this block, 1..block size
  const void* context;         // what the caller handed to BatchEvaluator::evaluate (for example
                        // the task's input columns for this block); the engine never reads it
  float value;  // the node's value (Individual::values); 0 when the individual keeps none
};

// A primitive's batch routine: writes out[i] for every case i < n. For each case it must
// apply the same float operations in the same order as the primitive's EvalFn does for
// that case (no reassociation, no fused multiply-add, the same comparisons), so that the
// batch path and the per-case interpreter give bit-identical results. The one freedom
// left is which NaN comes out where two NaNs meet: the compiler may swap the operands of
// a commutative operation in either path, so a NaN result may differ in sign or payload.
// It reads a case's inputs from the context, not from state the per-case path sets,
// writes nothing but `out` and allocates nothing.
using BatchFn = void (*)(const BatchArgs& args);

// A terminal's values where they already lie, for example a column of the task's data:
// returns args.n values that stay unchanged while the evaluation lasts, and writes
// nothing (args.out neither). The batch evaluator reads them in place of a copy.
using ColumnFn = const float* (*)(const BatchArgs& args);

// Size of the shared text buffer, terminator included.
constexpr int kTextBufferSize = 80;

// The text buffer of the calling thread, shared by every print text and the expression
// reader's token on that thread. Its text is valid until the next call on the same
// thread that fills it; threads never see each other's text.
char* shared_text();

// Describes one function or terminal. A concrete primitive derives from this class
// and fills the fields in its constructor; it may override print_text.
class Primitive {
 public:
  static constexpr int kNameSize = 30;

  // Copies at most 29 characters of `name`. A null `batch_fn` means no batch routine:
  // expressions with this primitive run through the per-case interpreter.
  Primitive(const char* name, int16_t arity, int16_t operand_count, int16_t weight, EvalFn eval_fn,
            BatchFn batch_fn = nullptr);
  virtual ~Primitive() = default;

  // The text of the node at `individual.ip()`: the name when operand_count is 0, else
  // "name_operand" formatted into shared_text(). The result is valid until the next
  // call on this thread that fills the buffer.
  virtual const char* print_text(const Individual& individual) const;
  // The operand byte of a node of this primitive that shows the number `value`
  // (-128..127) when read back from text: value + 128 unless a primitive says otherwise.
  virtual uint8_t operand_for_number(int16_t value) const;
  // The value a new node of this primitive gets when has_value is set: growth and
  // mutation call it just after drawing the node's operand, with the run's random source
  // installed, so the draws it makes (through rnd) are part of the run's. The base
  // returns 0 and draws nothing.
  virtual float new_value() const;

  char name[kNameSize];
  int16_t arity;          // number of arguments, 0 for a terminal
  int16_t operand_count;  // distinct operand values a new node gets; 0: always 0
  int16_t weight;         // relative frequency in random growth and mutation
  EvalFn eval_fn;
  BatchFn batch_fn;  // null: no batch routine; fixed once the primitive is added to a task
  // Null, or (for a terminal with a batch routine) its values in place; the batch
  // evaluator then calls this instead of batch_fn. Fixed once the primitive is added.
  ColumnFn column_fn = nullptr;
  // Whether the nodes of this primitive carry a real value of their own (for example a
  // fitted constant): see Individual::values. Set by the derived constructor, fixed once
  // the primitive is added to a task. A task with no such primitive keeps no values at
  // all, and its individuals, draws and text are as if values did not exist.
  bool has_value = false;
};

// A primitive's place in a task: the index is the op byte of its nodes.
using PrimitiveSlot = std::unique_ptr<Primitive>;

// The base of a problem: a table of primitives, a picker that draws them by weight,
// and a virtual fitness. A concrete task registers its primitives in its constructor
// and overrides fitness.
class Task {
 public:
  static constexpr int kMaxPrimitives = 100;
  // The most arguments a primitive can take: a node and its arguments must fit in the
  // longest expression an individual holds, 32767 nodes.
  static constexpr int16_t kMaxArity = 32766;

  // Empty table; the picker (method 0, ratio 100) stays empty until refresh_picker().
  Task();
  // Destroys the primitives in table order, then the picker.
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Scores `individual`: stores the score in its fitness and returns it. The base
  // version scores 0.
  virtual float fitness(Individual& individual);
  // Scores `child`, the new member of a step (RunParams::screen_children), as fitness()
  // does; `victim` is the score of the member it replaces and `parent` that of its first
  // parent, against which a task may screen it and spend less on a child far behind. The
  // base calls fitness().
  virtual float child_fitness(Individual& child, float victim, float parent);
  // The value mutation of a step (RunParams::value_mutation_weight): changes some node
  // values of `child`, a fresh copy of its parent, and nothing else. The base changes
  // nothing.
  virtual void mutate_values(Individual& child);
  // The number of cases a member's errors are kept on for lexicase selection
  // (RunParams::lexicase_selection); the base has none (0).
  virtual int case_count() const;
  // Writes `individual`'s error on each of the case_count() cases into `out` (that many
  // values; lower is better, +infinity the worst). With `just_scored`, `individual` is the
  // one fitness() scored last, unchanged since, and the task may give what that scoring
  // found; without, it works them out afresh. The same member gives the same errors
  // either way. The base writes nothing.
  virtual void case_errors(const Individual& individual, bool just_scored, std::span<float> out);

  // Appends `primitive` (owned from now on); its index is the next op byte.
  // Throws std::length_error when the task already holds kMaxPrimitives, and
  // std::invalid_argument, saying why, for a primitive no run can work with: a null
  // one, an arity below 0 or above kMaxArity, or a name whose text (the name, or
  // "name_operand" with operands) would not read back as this primitive: empty,
  // starting like a number ("3y", "-y"), holding a separator or parenthesis, ending
  // in an operand suffix ("x_1") without operands, holding '=' when it has_value (the
  // text form writes the value after '='), or equal to an earlier name when case is
  // ignored; or a column routine on a primitive with arguments or without a batch
  // routine.
  void add_primitive(std::unique_ptr<Primitive> primitive);
  // Refills the picker with one entry per primitive, score = weight / (arity + 2) in
  // 16-bit integer division, and returns it (owned by the task).
  PickTable* refresh_picker();
  // Readies the task and `params` for building individuals: refreshes the picker and
  // copies primitive_count() into params.primitive_count. Call it once the primitives
  // are registered and before the first individual is built; a population does it in
  // its constructor. Returns the refreshed picker (owned by the task).
  PickTable& prepare(RunParams& params);

  // The primitive table, indexed by op byte; owned by the task.
  const PrimitiveSlot* primitives() const { return primitives_.data(); }
  int16_t primitive_count() const { return primitive_count_; }
  // Whether every primitive added so far has a batch routine, so that every expression
  // of the task can be batch-evaluated without looking at its nodes.
  bool every_primitive_batches() const { return every_primitive_batches_; }
  PickTable& picker() { return picker_; }

 private:
  PickTable picker_;
  std::array<PrimitiveSlot, kMaxPrimitives> primitives_;
  int16_t primitive_count_ = 0;
  bool every_primitive_batches_ = true;
};

}  // namespace vintrel
