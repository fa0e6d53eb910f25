// Random growth, crossover and mutation, the structural mutations among them.
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "engine/individual.h"
#include "engine/pick_table.h"
#include "engine/rnd.h"
#include "engine/run_params.h"

namespace vintrel {
namespace {

// Growth accepts any function primitive once the budget reaches this many nodes.
constexpr int16_t kAnyFunctionBudget = 6;

// Failed redraws after which mutation checks that its arity can be drawn at all. Valid
// runs almost never get this far, and the check draws nothing.
constexpr int kRedrawsBeforeCheck = 64;

// Draws a mutation that must change a node makes before it settles for an unchanged one.
constexpr int kRedrawsToChange = 8;

// Whether the picker can ever draw a primitive whose arity satisfies `accept`.
template <typename Accept>
bool can_draw(const PickTable& picker, const PrimitiveSlot* primitives, Accept accept) {
  for (int16_t i = 0; i < picker.count(); ++i) {
    if (accept(primitives[picker.id(i)]->arity) && picker.reachable(i)) return true;
  }
  return false;
}

}  // namespace

Individual::Individual(const RunParams& params, PickTable& picker, const PrimitiveSlot* primitives)
    : picker_(&picker), primitives_(primitives), params_(&params) {
  int16_t init_depth = params.init_depth();
  capacity_ = params.max_expr_len();
  if (capacity_ < 1) throw std::invalid_argument("Individual: max_expr_len is below 1");
  nodes_ = std::make_unique<Node[]>(static_cast<size_t>(capacity_));
  ip_ = 0;
  primitive_count_ = params.primitive_count;
  allocate_values();
  fitness_ = 0.0f;
  birth_ = 0;
  if (init_depth <= 0) {
    if (primitive_count_ < 1 || primitives_[0]->arity != 0) {
      throw std::invalid_argument("Individual: init_depth <= 0 needs primitive 0 to be a terminal");
    }
    nodes_[0] = Node{0, 0};
    if (values_) values_[0] = primitives_[0]->has_value ? primitives_[0]->new_value() : 0.0f;
    length_ = 1;
    return;
  }
  // Growth can only finish if the picker can draw a terminal, and, where the function
  // rule can meet a budget of 6 or more, a function primitive that fits it.
  if (!can_draw(picker, primitives_, [](int16_t arity) { return arity == 0; })) {
    throw std::invalid_argument("Individual: the picker can draw no terminal");
  }
  if (capacity_ > kAnyFunctionBudget && !can_draw(picker, primitives_, [](int16_t arity) {
        return arity >= 1 && arity <= kAnyFunctionBudget;
      })) {
    throw std::invalid_argument("Individual: the picker can draw no function of 1 to 6 arguments");
  }
  grow_anew();
}

void Individual::grow_anew() {
  int16_t init_depth = params_->init_depth();
  fitness_ = 0.0f;
  ip_ = 0;
  if (init_depth <= 0) {
    nodes_[0] = Node{0, 0};
    if (values_) values_[0] = primitives_[0]->has_value ? primitives_[0]->new_value() : 0.0f;
    length_ = 1;
    return;
  }
  int16_t full = rnd(2);
  auto depth = static_cast<int16_t>(rnd(static_cast<int16_t>(init_depth - 1)) + 1);
  grow(1, depth, full);
  length_ = ip_;  // growth stops just after the expression's last node
}

void Individual::store_node(int16_t op) {
  nodes_[ip_].op = static_cast<uint8_t>(op);
  nodes_[ip_].operand = static_cast<uint8_t>(rnd(primitives_[op]->operand_count));
  if (values_) values_[ip_] = primitives_[op]->has_value ? primitives_[op]->new_value() : 0.0f;
}

void Individual::grow(int16_t pending, int16_t depth, int16_t full) {
  auto budget = static_cast<int16_t>(capacity_ - (ip_ + pending));
  int16_t f = picker_->pick();
  bool terminal_rule;
  if (budget <= 0 || depth == 0) {
    terminal_rule = true;
  } else if (full != 0 || ip_ == 0) {
    terminal_rule = false;
  } else {
    terminal_rule = rnd(2) != 0;
  }
  if (terminal_rule) {
    while (primitives_[f]->arity != 0) f = picker_->pick();
  } else if (budget < kAnyFunctionBudget) {
    while (primitives_[f]->arity > budget) f = picker_->pick();
  } else {
    // Above 6 arguments the budget itself bounds the arity, so that no expression can
    // outgrow its buffer; for arities up to 6 the bound never bites.
    while (primitives_[f]->arity < 1 || primitives_[f]->arity > budget) f = picker_->pick();
  }
  store_node(f);
  ++ip_;
  int16_t k = primitives_[f]->arity;
  pending = static_cast<int16_t>(pending + k - 1);
  for (int16_t i = 0; i < k; ++i) {
    grow(pending, static_cast<int16_t>(depth - 1), full);
    --pending;
  }
}

int16_t Individual::pick_any_point() { return rnd(length_); }

int16_t Individual::pick_function_point() {
  if (length_ < 3) return 0;
  int16_t p;
  do {
    p = rnd(length_);
  } while (primitives_[nodes_[p].op]->arity < 1);
  return p;
}

std::unique_ptr<Individual> Individual::crossover(Individual& mate) {
  // The child has this parent's capacity. The fallback child, the mate with one of its
  // subexpressions replaced, is shorter than the mate, so it fits whenever the mate's
  // capacity does; a larger mate's may not.
  if (mate.capacity_ > capacity_) {
    throw std::invalid_argument("Individual::crossover: the mate's capacity exceeds the child's");
  }
  auto child = std::make_unique<Individual>(*this);
  splice_into(mate, *child);
  return child;
}

void Individual::crossover_into(Individual& mate, Individual& child) {
  assert(&child != this && &child != &mate && child.capacity_ == capacity_);
  child.copy_from(*this);
  splice_into(mate, child);
}

void Individual::splice_into(Individual& mate, Individual& child) {
  int16_t length1 = length_;
  int16_t length2 = mate.length_;
  int16_t p;
  int16_t q;
  if (rnd(101) <= params_->xover_any_node_pct()) {
    p = pick_any_point();
    q = mate.pick_any_point();
  } else {
    p = pick_function_point();
    q = mate.pick_function_point();
  }
  int16_t s1 = subtree_length(p);
  int16_t s2 = mate.subtree_length(q);

  // Splices `middle` (m nodes at mid) between the first `head` nodes and the rest of
  // `outer` (from tail_from to tail_end) into the child's buffer; the child's length
  // follows from the pieces.
  auto pieces = [](auto* out, const auto* outer, int16_t head, const auto* inner, int16_t mid,
                   int16_t m, int16_t tail_from, int16_t tail_end) {
    std::memcpy(out, outer, sizeof(*out) * static_cast<size_t>(head));
    std::memcpy(out + head, inner + mid, sizeof(*out) * static_cast<size_t>(m));
    std::memcpy(out + head + m, outer + tail_from,
                sizeof(*out) * static_cast<size_t>(tail_end - tail_from));
  };
  // The values, when kept, follow their nodes piece for piece.
  auto splice = [&child, &pieces](const Individual& outer, int16_t head, const Individual& inner,
                                  int16_t mid, int16_t m, int16_t tail_from, int16_t tail_end) {
    pieces(child.nodes_.get(), outer.nodes_.get(), head, inner.nodes_.get(), mid, m, tail_from,
           tail_end);
    if (child.values_) {
      assert(outer.values_ && inner.values_);
      pieces(child.values_.get(), outer.values_.get(), head, inner.values_.get(), mid, m, tail_from,
             tail_end);
    }
    child.length_ = static_cast<int16_t>(head + m + tail_end - tail_from);
  };
  if (length1 - s1 + s2 <= capacity_) {
    splice(*this, p, mate, q, s2, static_cast<int16_t>(p + s1), length1);
  } else {
    splice(mate, q, *this, p, s1, static_cast<int16_t>(q + s2), length2);
  }
}

bool Individual::arity_drawable(int16_t arity) const {
  return can_draw(*picker_, primitives_, [arity](int16_t a) { return a == arity; });
}

void Individual::mutate() {
  int16_t rate = params_->mutation_rate();
  // A node changes only for one of the same arity: the length stays.
  bool changed = false;
  for (ip_ = 0; ip_ < length_; ++ip_) {
    if (rnd(1024) >= rate) continue;
    int16_t arity = primitives_[nodes_[ip_].op]->arity;
    // An empty picker answers -1; so does the check when no primitive of this arity
    // can ever be drawn. Either way the node stays as it is.
    redraw_node(arity);
    changed = true;
  }
  if (changed || params_->mutation_changes_one == 0 || length_ == 0) return;
  ip_ = rnd(length_);
  const Node before = nodes_[ip_];
  int16_t arity = primitives_[before.op]->arity;
  // A node may draw itself again; a few more draws make a change all but sure (a node
  // with a value has a fresh one anyway).
  for (int tries = 0; tries < kRedrawsToChange; ++tries) {
    redraw_node(arity);
    const Node after = nodes_[ip_];
    if (after.op != before.op || after.operand != before.operand ||
        primitives_[after.op]->has_value) {
      break;
    }
  }
}

void Individual::redraw_node(int16_t arity) {
  int16_t f = picker_->pick();
  for (int redraws = 1; f >= 0 && primitives_[f]->arity != arity; ++redraws) {
    if (redraws % kRedrawsBeforeCheck == 0 && !arity_drawable(arity)) {
      f = -1;
      break;
    }
    f = picker_->pick();
  }
  if (f >= 0) store_node(f);
}

void Individual::regrow_subtree(const Individual& source, int16_t depth) {
  assert(depth >= 1 && source.length_ == length_ && source.capacity_ == capacity_);
  int16_t p = rnd(length_);
  int16_t s = subtree_length(p);
  auto tail = static_cast<int16_t>(length_ - (p + s));
  // Growth bounds itself by capacity_: the tail's room is held back while it grows.
  int16_t capacity = capacity_;
  capacity_ = static_cast<int16_t>(capacity_ - tail);
  ip_ = p;
  int16_t full = rnd(2);
  grow(1, static_cast<int16_t>(rnd(depth) + 1), full);
  capacity_ = capacity;
  auto from = static_cast<size_t>(p + s);
  std::memcpy(nodes_.get() + ip_, source.nodes_.get() + from,
              sizeof(Node) * static_cast<size_t>(tail));
  if (values_) {
    std::memcpy(values_.get() + ip_, source.values_.get() + from,
                sizeof(float) * static_cast<size_t>(tail));
  }
  length_ = static_cast<int16_t>(ip_ + tail);
}

int16_t Individual::draw_kind(bool function) {
  auto wanted = [function](int16_t arity) { return function ? arity >= 1 : arity == 0; };
  int16_t f = picker_->pick();
  for (int redraws = 1; f >= 0 && !wanted(primitives_[f]->arity); ++redraws) {
    if (redraws % kRedrawsBeforeCheck == 0 && !can_draw(*picker_, primitives_, wanted)) return -1;
    f = picker_->pick();
  }
  return f;
}

void Individual::move_nodes(int16_t from, int16_t count, int16_t to) {
  std::memmove(nodes_.get() + to, nodes_.get() + from, sizeof(Node) * static_cast<size_t>(count));
  if (values_) {
    std::memmove(values_.get() + to, values_.get() + from,
                 sizeof(float) * static_cast<size_t>(count));
  }
}

void Individual::insert_node() {
  int16_t p = rnd(length_);
  int16_t f = draw_kind(true);
  if (f < 0) return;
  int16_t k = primitives_[f]->arity;
  if (length_ + k > capacity_) return;
  int16_t side = rnd(k);
  // The first new terminal is drawn before anything moves: a picker that can draw none
  // leaves the expression whole. Once one was drawn, the others' draws end too.
  int16_t leaf = -1;
  if (k > 1) {
    leaf = draw_kind(false);
    if (leaf < 0) return;
  }
  int16_t s = subtree_length(p);
  auto end = static_cast<int16_t>(p + s);
  // head, f, `side` terminals, the subexpression, k - 1 - side terminals, tail.
  move_nodes(end, static_cast<int16_t>(length_ - end), static_cast<int16_t>(end + k));
  move_nodes(p, s, static_cast<int16_t>(p + 1 + side));
  length_ = static_cast<int16_t>(length_ + k);
  ip_ = p;
  store_node(f);
  for (int16_t i = 1; i < k; ++i) {
    ip_ = static_cast<int16_t>(i <= side ? p + i : p + s + i);
    if (leaf < 0) leaf = draw_kind(false);
    assert(leaf >= 0);
    store_node(leaf);
    leaf = -1;
  }
}

void Individual::delete_node() {
  int16_t p = pick_function_point();
  int16_t k = primitives_[nodes_[p].op]->arity;
  if (k == 0) return;
  int16_t a = rnd(k);
  auto start = static_cast<int16_t>(p + 1);
  for (int16_t i = 0; i < a; ++i) start = static_cast<int16_t>(start + subtree_length(start));
  int16_t s = subtree_length(start);
  auto end = static_cast<int16_t>(p + subtree_length(p));
  move_nodes(start, s, p);
  move_nodes(end, static_cast<int16_t>(length_ - end), static_cast<int16_t>(p + s));
  length_ = static_cast<int16_t>(length_ - (end - p) + s);
}

void Individual::prune_to_leaf() {
  int16_t p = pick_function_point();
  int16_t f = draw_kind(false);
  if (f < 0) return;
  auto end = static_cast<int16_t>(p + subtree_length(p));
  move_nodes(end, static_cast<int16_t>(length_ - end), static_cast<int16_t>(p + 1));
  length_ = static_cast<int16_t>(length_ - (end - p) + 1);
  ip_ = p;
  store_node(f);
}

void Individual::add_term(Individual& mate) {
  assert(&mate != this && mate.capacity_ <= capacity_);
  const RunParams& p = *params_;
  const int16_t join = p.sum_add_op >= 0 ? p.sum_add_op : p.sum_sub_op;
  auto arity = [this](int16_t op) { return op < 0 ? -1 : primitives_[op]->arity; };
  if (arity(join) != 2 || arity(p.sum_mul_op) != 2 || arity(p.sum_constant_op) != 0 ||
      !primitives_[p.sum_constant_op]->has_value || !values_ || !mate.values_) {
    return;
  }
  int16_t q = 0;
  if (p.sum_part == RunParams::kSumSubtree) {
    q = mate.pick_any_point();
  } else if (p.sum_part == RunParams::kSumSmall) {
    q = mate.pick_any_point();
    int16_t other = mate.pick_any_point();
    if (mate.subtree_length(other) < mate.subtree_length(q)) q = other;
  }
  const int16_t s = mate.subtree_length(q);
  // The place of mul(c, s): a new root's second argument, or where a term of e was.
  int16_t at = length_;
  int16_t removed = 0;
  auto chain = [&p](int16_t op) { return op == p.sum_add_op || op == p.sum_sub_op; };
  if (p.sum_replaces != 0 && chain(nodes_[0].op)) {
    // The terms in prefix order, counted, then the one drawn found by a second walk.
    int16_t count = 0;
    int16_t wanted = -1;
    auto walk = [&](auto& self, int16_t node) -> void {
      if (!chain(nodes_[node].op)) {
        if (count++ == wanted) at = node;
        return;
      }
      auto second = static_cast<int16_t>(node + 1 + subtree_length(static_cast<int16_t>(node + 1)));
      self(self, static_cast<int16_t>(node + 1));
      self(self, second);
    };
    walk(walk, 0);
    wanted = rnd(count);
    count = 0;
    walk(walk, 0);
    removed = subtree_length(at);
  }
  const int16_t grown = at == length_ ? 3 : 2;  // the join, mul and c; or mul and c
  if (length_ - removed + grown + s > capacity_) return;
  auto place = [this](int16_t i, int16_t op) {
    nodes_[i] = Node{static_cast<uint8_t>(op), 0};
    values_[i] = 0.0f;
  };
  if (at == length_) {
    move_nodes(0, length_, 1);
    place(0, join);
    at = static_cast<int16_t>(length_ + 1);
  } else {
    auto end = static_cast<int16_t>(at + removed);
    move_nodes(end, static_cast<int16_t>(length_ - end), static_cast<int16_t>(at + 2 + s));
  }
  place(at, p.sum_mul_op);
  place(static_cast<int16_t>(at + 1), p.sum_constant_op);
  std::memcpy(nodes_.get() + at + 2, mate.nodes_.get() + q, sizeof(Node) * static_cast<size_t>(s));
  std::memcpy(values_.get() + at + 2, mate.values_.get() + q,
              sizeof(float) * static_cast<size_t>(s));
  length_ = static_cast<int16_t>(length_ - removed + grown + s);
}

}  // namespace vintrel
