#include "demo/regression_task.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/rnd.h"

namespace vintrel {

constinit thread_local std::array<float, 5> RegressionTask::inputs{};

namespace {

constexpr float kLarge = 1e15f;
constexpr float kSmall = 1e-15f;

// The clamp of MUL and DIV as selects with every comparison made, so that the batch
// loops vectorise; each condition excludes the others, so their order does not matter.
inline float clamp_value(float value) {
  float r = value;
  r = value > kLarge ? kLarge : r;
  r = ((value > 0.0f) & (value < kSmall)) ? kSmall : r;
  r = value < -kLarge ? -kLarge : r;
  r = ((value < 0.0f) & (value > -kSmall)) ? -kSmall : r;
  return r;  // 0 (and NaN) pass unchanged
}

// The quotient, or 0 for a zero divisor. The division always runs and a zero divisor
// masks its bits away: written as a choice, the compiler turns it into a branch around
// the division (which might trap), and a branch keeps the batch loop from vectorising.
inline float quotient(float a, float b) {
  float q = a / b;
  uint32_t keep = -static_cast<uint32_t>(b != 0.0f);  // all ones, or 0 giving +0.0
  return std::bit_cast<float>(std::bit_cast<uint32_t>(q) & keep);
}

float number_value(uint8_t operand) { return static_cast<float>(127 - operand); }

float eval_number(Individual& individual) { return number_value(individual.node().operand); }

// Each operator evaluates its first argument, then its second.
float eval_add(Individual& individual) {
  float x = individual.eval_next();
  float y = individual.eval_next();
  return x + y;
}

float eval_sub(Individual& individual) {
  float x = individual.eval_next();
  float y = individual.eval_next();
  return x - y;
}

float eval_mul(Individual& individual) {
  float x = individual.eval_next();
  float y = individual.eval_next();
  return clamp_value(x * y);
}

float eval_div(Individual& individual) {
  // Both arguments are evaluated even when the divisor turns out to be 0.
  float a = individual.eval_next();
  float b = individual.eval_next();
  return clamp_value(quotient(a, b));
}

template <int kInput>
float eval_input(Individual&) {
  return RegressionTask::inputs[kInput];
}

// The batch routines: the same operations as the routines above, case by case, each
// compiled for every instruction-set level (engine/simd.h).
//
// Fitness hands them blocks of kCases cases; each routine has a copy of its loop for
// that length, which the compiler unrolls completely, beside the loop for any length.
constexpr int kFitnessBlock = RegressionTask::kCases;

template <int kLength>
[[gnu::always_inline]] inline void fill(float* out, float value, int n) {
  for (int i = 0; i < (kLength > 0 ? kLength : n); ++i) out[i] = value;
}

[[gnu::always_inline]] inline void number_body(const BatchArgs& args) {
  float value = number_value(args.operand);
  if (args.n == kFitnessBlock) {
    fill<kFitnessBlock>(args.out, value, args.n);
  } else {
    fill<0>(args.out, value, args.n);
  }
}

// One loop of `op` over two argument columns and a result column that do not overlap:
// kLength cases, or n when kLength is 0.
template <int kLength, typename Op>
[[gnu::always_inline]] inline void binary_loop(const float* __restrict x, const float* __restrict y,
                                               float* __restrict out, int n, Op op) {
  for (int i = 0; i < (kLength > 0 ? kLength : n); ++i) out[i] = op(x[i], y[i]);
}

template <typename Op>
[[gnu::always_inline]] inline void binary(const BatchArgs& args, Op op) {
  if (args.n == kFitnessBlock) {
    binary_loop<kFitnessBlock>(args.in[0], args.in[1], args.out, args.n, op);
  } else {
    binary_loop<0>(args.in[0], args.in[1], args.out, args.n, op);
  }
}

[[gnu::always_inline]] inline void add_body(const BatchArgs& args) {
  binary(args, [](float x, float y) { return x + y; });
}

[[gnu::always_inline]] inline void sub_body(const BatchArgs& args) {
  binary(args, [](float x, float y) { return x - y; });
}

[[gnu::always_inline]] inline void mul_body(const BatchArgs& args) {
  binary(args, [](float x, float y) { return clamp_value(x * y); });
}

[[gnu::always_inline]] inline void div_body(const BatchArgs& args) {
  binary(args, [](float a, float b) { return clamp_value(quotient(a, b)); });
}

constexpr BatchVariants kBatchNumber = batch_variants<number_body>;
constexpr BatchVariants kBatchAdd = batch_variants<add_body>;
constexpr BatchVariants kBatchSub = batch_variants<sub_body>;
constexpr BatchVariants kBatchMul = batch_variants<mul_body>;
constexpr BatchVariants kBatchDiv = batch_variants<div_body>;

// The inputs are read where fitness dealt them; the copy is for other callers.
template <int kInput>
const float* input_column(const BatchArgs& args) {
  return (*static_cast<const InputColumns*>(args.context))[kInput];
}

template <int kInput>
void batch_input(const BatchArgs& args) {
  std::memcpy(args.out, input_column<kInput>(args), sizeof(float) * static_cast<size_t>(args.n));
}

class AddPrimitive final : public Primitive {
 public:
  explicit AddPrimitive(SimdLevel level)
      : Primitive("Add", 2, 0, 100, &eval_add, for_level(kBatchAdd, level)) {}
};

class SubPrimitive final : public Primitive {
 public:
  explicit SubPrimitive(SimdLevel level)
      : Primitive("SUB", 2, 0, 100, &eval_sub, for_level(kBatchSub, level)) {}
};

class MulPrimitive final : public Primitive {
 public:
  explicit MulPrimitive(SimdLevel level)
      : Primitive("MUL", 2, 0, 100, &eval_mul, for_level(kBatchMul, level)) {}
};

class DivPrimitive final : public Primitive {
 public:
  explicit DivPrimitive(SimdLevel level)
      : Primitive("DIV", 2, 0, 100, &eval_div, for_level(kBatchDiv, level)) {}
};

// One of the five input variables, named `name`.
template <int kInput>
class InputPrimitive final : public Primitive {
 public:
  explicit InputPrimitive(const char* input_name)
      : Primitive(input_name, 0, 0, 100, &eval_input<kInput>, &batch_input<kInput>) {
    column_fn = &input_column<kInput>;
  }
};

}  // namespace

float clamp_magnitude(float value) { return clamp_value(value); }

NumberPrimitive::NumberPrimitive(SimdLevel level)
    : Primitive("NUMBER", 0, 256, 300, &eval_number, for_level(kBatchNumber, level)) {}

const char* NumberPrimitive::print_text(const Individual& individual) const {
  char* text = shared_text();
  std::snprintf(text, kTextBufferSize, "%d", 127 - individual.node().operand);
  return text;
}

uint8_t NumberPrimitive::operand_for_number(int16_t value) const {
  return static_cast<uint8_t>(127 - value);
}

RegressionTask::RegressionTask(SimdLevel level) {
  add_primitive(std::make_unique<NumberPrimitive>(level));
  add_primitive(std::make_unique<AddPrimitive>(level));
  add_primitive(std::make_unique<SubPrimitive>(level));
  add_primitive(std::make_unique<MulPrimitive>(level));
  add_primitive(std::make_unique<DivPrimitive>(level));
  add_primitive(std::make_unique<InputPrimitive<0>>("Zupo"));
  add_primitive(std::make_unique<InputPrimitive<1>>("Kelv"));
  add_primitive(std::make_unique<InputPrimitive<2>>("Miraxe"));
  add_primitive(std::make_unique<InputPrimitive<3>>("Dobbe"));
  add_primitive(std::make_unique<InputPrimitive<4>>("Fulno"));
}

namespace {

float target_of(float zupo, float kelv, float miraxe, float dobbe) {
  return (miraxe - kelv) * zupo + dobbe * 2.5f;
}

}  // namespace

float RegressionTask::fitness(Individual& individual) {
  if (batch_ == nullptr || batch_->max_expr_len() < individual.capacity()) {
    batch_ = std::make_unique<BatchEvaluator>(individual.capacity(), kCases);
  }
  float sum = 0.0f;
  // The individual's own table decides: it may be another task's than this one.
  bool batches = (individual.primitives() == primitives() && every_primitive_batches()) ||
                 batch_->can_batch(individual);
  if (!batches) {
    // The thread-local inputs are written and read whole, never through a reference:
    // GCC 12's null check under UBSan misreads references to thread-local objects.
    for (int c = 0; c < kCases; ++c) {
      std::array<float, kInputs> drawn;
      for (float& input : drawn) input = static_cast<float>(rnd(1000));
      inputs = drawn;
      float out = individual.evaluate();
      float e = target_of(drawn[0], drawn[1], drawn[2], drawn[3]) - out;
      sum = sum - e * e;
    }
    individual.set_fitness(sum);
    return sum;
  }
  // Five draws of rnd(1000) per case, case by case: all 100 raw values in one run, then
  // dealt into the columns.
  std::array<int32_t, kCases * kInputs> raw;
  random15_fill(raw);
  for (size_t c = 0; c < kCases; ++c) {
    for (size_t k = 0; k < kInputs; ++k) {
      columns_[k][c] = static_cast<float>(scale_draw(raw[c * kInputs + k], 1000));
    }
  }
  InputColumns context;
  for (int k = 0; k < kInputs; ++k)
    context[static_cast<size_t>(k)] = columns_[static_cast<size_t>(k)].data();
  const float* out = batch_->evaluate(individual, kCases, &context);
  assert(out != nullptr);
  // The squared errors case by case in one loop over the columns, then their sum in
  // case order.
  const auto& [zupo, kelv, miraxe, dobbe, fulno] = columns_;
  std::array<float, kCases> squared;
  for (size_t c = 0; c < kCases; ++c) {
    float e = target_of(zupo[c], kelv[c], miraxe[c], dobbe[c]) - out[c];
    squared[c] = e * e;
  }
  for (float s : squared) sum = sum - s;
  std::array<float, kInputs> last;
  for (size_t k = 0; k < kInputs; ++k) last[k] = columns_[k][kCases - 1];
  inputs = last;
  individual.set_fitness(sum);
  return sum;
}

}  // namespace vintrel
