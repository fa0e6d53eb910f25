// The expression writer: prefix text in three layouts, and the raw form.
#include <charconv>
#include <ostream>

#include "engine/individual.h"

namespace vintrel {
namespace {

// `value` in the shortest text that reads back as the same float.
void put_value(std::ostream& out, float value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.write(text, end - text);
}

}  // namespace

void Individual::write_raw(std::ostream& out) const {
  for (int16_t i = 0; i < capacity_; ++i) {
    out << static_cast<int>(nodes_[i].op) << ' ' << static_cast<int>(nodes_[i].operand);
    if (values_) {
      out.put(' ');
      put_value(out, values_[i]);
    }
    out.put('\n');
  }
}

void Individual::write(int16_t layout, std::ostream& out) {
  ip_ = -1;
  indent_ = 0;
  write_subtree(out, layout);
}

void Individual::write_subtree(std::ostream& out, int16_t layout) {
  ++ip_;
  const Primitive& primitive = *primitives_[nodes_[ip_].op];
  int16_t arity = primitive.arity;
  if (layout != 0) {
    out.put('\r');
    out.put('\n');
    for (int16_t i = 0; i < indent_; ++i) out << " : ";
  } else {
    out.put(' ');
  }
  // A has_value node's value goes out right after its text, in the same token.
  auto value = [&] {
    if (values_ && primitive.has_value) {
      out.put('=');
      put_value(out, values_[ip_]);
    }
  };
  if (arity == 0) {
    // Print texts may share one buffer: each goes out before the next is asked for.
    out << primitive.print_text(*this);
    value();
    return;
  }
  if (layout != 2) out.put('(');
  out << primitive.print_text(*this);
  value();
  ++indent_;
  for (int16_t i = 0; i < arity; ++i) write_subtree(out, layout);
  --indent_;
  if (layout != 2) out << ")";
}

}  // namespace vintrel
