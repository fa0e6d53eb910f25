#include "engine/task.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/individual.h"
#include "engine/run_params.h"

namespace vintrel {

char* shared_text() {
  static char buffer[kTextBufferSize];
  return buffer;
}

Primitive::Primitive(const char* name_text, int16_t arity_value, int16_t operand_count_value,
                     int16_t weight_value, EvalFn fn, BatchFn batch)
    : name{},
      arity(arity_value),
      operand_count(operand_count_value),
      weight(weight_value),
      eval_fn(fn),
      batch_fn(batch) {
  std::strncpy(name, name_text, kNameSize - 1);
}

const char* Primitive::print_text(const Individual& individual) const {
  if (operand_count == 0) return name;
  char* text = shared_text();
  std::snprintf(text, kTextBufferSize, "%s_%-d", name, individual.node().operand);
  return text;
}

uint8_t Primitive::operand_for_number(int16_t value) const {
  return static_cast<uint8_t>(value + 128);
}

Task::Task() : picker_(0, 100.0f) {}

Task::~Task() {
  for (PrimitiveSlot& primitive : primitives_) primitive.reset();
}

float Task::fitness(Individual& individual) {
  individual.set_fitness(0.0f);
  return 0.0f;
}

void Task::add_primitive(std::unique_ptr<Primitive> primitive) {
  if (primitive_count_ >= kMaxPrimitives) {
    throw std::length_error("Task::add_primitive: a task holds at most 100 primitives");
  }
  primitives_[primitive_count_] = std::move(primitive);
  ++primitive_count_;
}

PickTable* Task::refresh_picker() {
  picker_.clear();
  for (int16_t j = 0; j < primitive_count_; ++j) {
    const Primitive& p = *primitives_[j];
    auto score = static_cast<int16_t>(p.weight / static_cast<int16_t>(p.arity + 2));
    picker_.add(static_cast<float>(score), j);
  }
  return &picker_;
}

PickTable& Task::prepare(RunParams& params) {
  PickTable& picker = *refresh_picker();
  params.primitive_count = primitive_count_;
  return picker;
}

}  // namespace vintrel
