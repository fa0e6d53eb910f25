/*
 * Supplies the behaviour a primitive or task has unless it overrides it, and guards the primitive
 * table. add_primitive makes its checks before it stores anything, so a refusal leaves the table
 * as it was, and the slot a primitive lands in is the op byte of its nodes. Once the table is
 * filled, prepare rebuilds the weighted picker from it and passes the count to the run's
 * parameters; a primitive added after that is missing from both until prepare runs again.
 */
#include "engine/task.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/individual.h"
#include "engine/run_params.h"

namespace vintrel {

char* shared_text() {
  // One per thread: expressions are written on several threads at once.
  thread_local char buffer[kTextBufferSize];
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
  // strncpy adds no terminator when it cuts a long name. The array starts zeroed and its last byte
  // is never written, so the name is terminated either way.
  std::strncpy(name, name_text, kNameSize - 1);
}

const char* Primitive::print_text(const Individual& individual) const {
  if (operand_count == 0) return name;
  char* text = shared_text();
  std::snprintf(text, kTextBufferSize, "%s_%-d", name, individual.node().operand);
  return text;
}

uint8_t Primitive::operand_for_number(int16_t value) const {
  // Shifts the signed range onto a byte: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
  // Numbers outside that range wrap modulo 256.
  return static_cast<uint8_t>(value + 128);
}

float Primitive::new_value() const { return 0.0f; }

Task::Task() : picker_(0, 100.0f) {}

Task::~Task() {
  // An array would destroy its elements last to first; resetting them by hand gives table order.
  for (PrimitiveSlot& primitive : primitives_) primitive.reset();
}

float Task::fitness(Individual& individual) {
  individual.set_fitness(0.0f);
  return 0.0f;
}

// The call is virtual, so a task that overrides only fitness() has its children scored by that
// override.
float Task::child_fitness(Individual& child, float, float) { return fitness(child); }

void Task::mutate_values(Individual&) {}

int Task::case_count() const { return 0; }

void Task::case_errors(const Individual&, bool, std::span<float>) {}

namespace {

[[noreturn]] void refuse(const std::string& why) {
  throw std::invalid_argument("Task::add_primitive: " + why);
}

}  // namespace

void Task::add_primitive(std::unique_ptr<Primitive> primitive) {
  // Checked before the slot is written, since primitive_count_ is also the index of the next free
  // slot.
  if (primitive_count_ >= kMaxPrimitives) {
    throw std::length_error("Task::add_primitive: a task holds at most 100 primitives");
  }
  if (!primitive) refuse("no primitive");
  const int16_t arity = primitive->arity;
  if (arity < 0) refuse("arity " + std::to_string(arity) + " is negative");
  if (arity > kMaxArity) {
    refuse("arity " + std::to_string(arity) + " exceeds the " + std::to_string(kMaxArity) +
           " arguments an expression can hold");
  }
  // Every name must come back from the text the writer gives its nodes.
  const char* name = primitive->name;
  const std::string quoted = '"' + std::string(name) + '"';
  if (*name == '\0') refuse("an empty name cannot be read back");
  if ((*name >= '0' && *name <= '9') || *name == '-') {
    refuse("name " + quoted + " reads back as a number");
  }
  for (const char* c = name; *c != '\0'; ++c) {
    if (Individual::ends_token(static_cast<unsigned char>(*c)))
      refuse("name " + quoted + " holds a character that ends a name");
  }
  if (primitive->has_value && std::strchr(name, '=') != nullptr) {
    refuse("name " + quoted + " holds '=', which begins the value of a node that has one");
  }
  int32_t operand = 0;
  int suffix = Individual::operand_suffix(name, operand);
  if (suffix >= 0 && primitive->operand_count == 0) {
    refuse("name " + quoted + " reads back as \"" + std::string(name, static_cast<size_t>(suffix)) +
           "\" with operand " + std::to_string(operand));
  }
  for (int16_t j = 0; j < primitive_count_; ++j) {
    if (Individual::names_equal(name, primitives_[j]->name)) {
      refuse("name " + quoted + " reads back as the earlier primitive \"" + primitives_[j]->name +
             "\" (names compare without case)");
    }
  }
  if (primitive->column_fn != nullptr &&
      (primitive->arity != 0 || primitive->batch_fn == nullptr)) {
    refuse("a column routine on " + quoted + ", which is not a terminal with a batch routine");
  }
  // Goes from true to false and never back: primitives are not removed, so one without a batch
  // routine settles it for the task.
  if (primitive->batch_fn == nullptr) every_primitive_batches_ = false;
  primitives_[primitive_count_] = std::move(primitive);
  ++primitive_count_;
}

PickTable* Task::refresh_picker() {
  // Without this, a second refresh would add each primitive again beside its old entry.
  picker_.clear();
  for (int16_t j = 0; j < primitive_count_; ++j) {
    const Primitive& p = *primitives_[j];
    // In 32 bits, where arity + 2 fits a 16-bit value this is the 16-bit division.
    auto score = static_cast<int16_t>(p.weight / (p.arity + 2));
    // The division drops the remainder: weight 100 scores 50 for a terminal, 33 with one argument
    // and 25 with two. A weight smaller than arity + 2, such as 3 with two arguments, scores 0.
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
