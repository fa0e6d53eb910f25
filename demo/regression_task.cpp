#include "demo/regression_task.h"

#include <cstdio>

#include "engine/rnd.h"

namespace vintrel {

std::array<float, 5> RegressionTask::inputs{};

namespace {

constexpr float kLarge = 1e15f;
constexpr float kSmall = 1e-15f;

float eval_number(Individual& individual) {
  return static_cast<float>(127 - individual.node().operand);
}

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
  return clamp_magnitude(x * y);
}

float eval_div(Individual& individual) {
  // Both arguments are evaluated even when the divisor turns out to be 0.
  float a = individual.eval_next();
  float b = individual.eval_next();
  return clamp_magnitude(b == 0.0f ? 0.0f : a / b);
}

template <int kInput>
float eval_input(Individual&) {
  return RegressionTask::inputs[kInput];
}

class AddPrimitive final : public Primitive {
 public:
  AddPrimitive() : Primitive("Add", 2, 0, 100, &eval_add) {}
};

class SubPrimitive final : public Primitive {
 public:
  SubPrimitive() : Primitive("SUB", 2, 0, 100, &eval_sub) {}
};

class MulPrimitive final : public Primitive {
 public:
  MulPrimitive() : Primitive("MUL", 2, 0, 100, &eval_mul) {}
};

class DivPrimitive final : public Primitive {
 public:
  DivPrimitive() : Primitive("DIV", 2, 0, 100, &eval_div) {}
};

// One of the five input variables, named `name`.
template <int kInput>
class InputPrimitive final : public Primitive {
 public:
  explicit InputPrimitive(const char* input_name)
      : Primitive(input_name, 0, 0, 100, &eval_input<kInput>) {}
};

}  // namespace

float clamp_magnitude(float value) {
  if (value > 0.0f) {
    if (value > kLarge) return kLarge;
    if (value < kSmall) return kSmall;
  } else if (value < 0.0f) {
    if (value < -kLarge) return -kLarge;
    if (value > -kSmall) return -kSmall;
  }
  return value;  // 0 (and NaN) pass unchanged
}

NumberPrimitive::NumberPrimitive() : Primitive("NUMBER", 0, 256, 300, &eval_number) {}

const char* NumberPrimitive::print_text(const Individual& individual) const {
  char* text = shared_text();
  std::snprintf(text, kTextBufferSize, "%d", 127 - individual.node().operand);
  return text;
}

uint8_t NumberPrimitive::operand_for_number(int16_t value) const {
  return static_cast<uint8_t>(127 - value);
}

RegressionTask::RegressionTask() {
  add_primitive(std::make_unique<NumberPrimitive>());
  add_primitive(std::make_unique<AddPrimitive>());
  add_primitive(std::make_unique<SubPrimitive>());
  add_primitive(std::make_unique<MulPrimitive>());
  add_primitive(std::make_unique<DivPrimitive>());
  add_primitive(std::make_unique<InputPrimitive<0>>("Zupo"));
  add_primitive(std::make_unique<InputPrimitive<1>>("Kelv"));
  add_primitive(std::make_unique<InputPrimitive<2>>("Miraxe"));
  add_primitive(std::make_unique<InputPrimitive<3>>("Dobbe"));
  add_primitive(std::make_unique<InputPrimitive<4>>("Fulno"));
}

float RegressionTask::fitness(Individual& individual) {
  constexpr int kCases = 20;
  float sum = 0.0f;
  for (int c = 0; c < kCases; ++c) {
    for (float& input : inputs) input = static_cast<float>(rnd(1000));
    float out = individual.evaluate();
    float target = (inputs[2] - inputs[1]) * inputs[0] + inputs[3] * 2.5f;
    float e = target - out;
    sum = sum - e * e;
  }
  individual.set_fitness(sum);
  return sum;
}

}  // namespace vintrel
