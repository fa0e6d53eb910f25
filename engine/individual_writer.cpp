// The expression writer: prefix text in three layouts.
#include <ostream>

#include "engine/individual.h"

namespace vintrel {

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
  if (arity == 0) {
    // Print texts may share one buffer: each goes out before the next is asked for.
    out << primitive.print_text(*this);
    return;
  }
  if (layout != 2) out.put('(');
  out << primitive.print_text(*this);
  ++indent_;
  for (int16_t i = 0; i < arity; ++i) write_subtree(out, layout);
  --indent_;
  if (layout != 2) out << ")";
}

}  // namespace vintrel
