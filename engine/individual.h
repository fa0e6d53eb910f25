// Individual: one evolved expression, stored as a flat prefix string of nodes, and
// its score; for tasks that ask for them, a real value beside every node.
#pragma once

#include <cassert>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>

#include "engine/task.h"

namespace vintrel {

class PickTable;
class RunParams;

// One node of an expression: which primitive, and an operand byte whose meaning is
// the primitive's business.
struct Node {
  uint8_t op;       // index into the task's primitive table
  uint8_t operand;  // 0..255

  friend bool operator==(const Node&, const Node&) = default;
};

// Result codes of Individual::read.
enum ReadResult : int16_t {
  kReadOk = 0,
  kReadNameNotFound = 2,      // a name token names no primitive
  kReadMissingExpr = 3,       // ")", the end of the input or an empty token where an
                              // expression must begin
  kReadMissingClose = 4,      // after "(" and its expression, the next non-separator is
                              // not ")" (or the input ended)
  kReadNumberRange = 5,       // a number token outside -128..127
  kReadTooManyNodes = 6,      // an expression must begin with every node of capacity used
  kReadRawShort = 7,          // raw form: the stream did not give all 2 * capacity integers
                              // (it ended, or held text that is not an int in range)
  kReadRawInvalid = 8,        // raw form: the nodes are not one complete expression from
                              // node 0 within capacity, every op naming a primitive
  kReadNumberNoTerminal = 9,  // a number token, but primitive 0 is missing or not a
                              // terminal, so a number node would lack its arguments
  kReadBadValue = 10,         // a node's value (text: after '='; raw: the third number of a
                              // node) is not a float in full, or a text token gives a value
                              // to a primitive without has_value
};

// The expression always starts at node 0 and is one complete prefix expression of at
// most capacity() nodes whose ops all name primitives of the task. Its length, found
// by counting arities, is kept by every operation that changes the expression
// (length()). The nodes behind it belong to no expression.
//
// Node values: when some primitive of the task has_value, the individual keeps one
// float per node of its buffer (values()), parallel to the nodes; otherwise it keeps
// none, allocates nothing for them and draws nothing for them. A node's value belongs to
// the node: growth and mutation set it with the node (Primitive::new_value, 0 for a
// primitive without has_value), crossover and copying move it with the node, the text
// and raw forms write it exactly and the reader restores it. Only primitives with
// has_value give their values a meaning; their routines read node_value() or
// BatchArgs::value. Anyone holding the individual may also write values through
// values() (a task fitting constants, say): that changes no node and no length.
//
// The individual owns its node buffer; the task's primitive table and picker and the
// run parameters are links, and must outlive it. It only reads the parameters.
//
// Both constructors need the task prepared for `params` first (Task::prepare: the
// picker refreshed, params.primitive_count copied), as a population does before it
// grows its members; `picker` and `primitives` are then the task's.
//
// Stack: evaluation, growth, the writer and the reader recurse once per level of the
// expression, so their depth is the expression's depth, at most its length. In an
// optimised build that costs up to about 80 bytes a level (the writer and the reader;
// evaluation under half that): under 100 KB within a population, whose cap is 1000
// nodes, but about 2.6 to 3 MB for a 32767-node chain in an individual built outside
// one, more than some threads' stacks hold.
class Individual {
 public:
  // A random expression grown within the parameters' init_depth and max_expr_len, the
  // latter also fixing capacity(). fitness and birth are 0. Throws
  // std::invalid_argument when max_expr_len is below 1, or when the picker cannot draw
  // the primitives growth needs (a terminal; a function of 1 to 6 arguments).
  Individual(const RunParams& params, PickTable& picker, const PrimitiveSlot* primitives);
  // A copy of `expression`, in a buffer of max_expr_len nodes, with `values` as its
  // nodes' values (empty: every value 0). Throws std::invalid_argument unless
  // `expression` is exactly one complete expression whose ops are below
  // params.primitive_count and which fits in max_expr_len nodes, and `values` is empty or
  // one per node of an individual that keeps values.
  Individual(const RunParams& params, PickTable& picker, const PrimitiveSlot* primitives,
             std::span<const Node> expression, std::span<const float> values = {});
  // Same capacity, expression, score, birth and links as `src`; a buffer of its own.
  Individual(const Individual& src);
  Individual& operator=(const Individual&) = delete;

  // Copies links, fitness, length and the whole node buffer (values included) of `src`
  // and sets ip to 0; capacity, birth and indent stay. Throws std::invalid_argument when
  // src's capacity differs from this one's, or one keeps values and the other not.
  virtual void copy_from(const Individual& src);
  virtual ~Individual() = default;

  // Replaces the expression with one read from `in`: from the text format when `text`
  // is non-zero, else from the raw form (see write_raw). Returns a ReadResult; on any
  // failure the expression and its values stay as they were. In the text form of an
  // individual that keeps values, a token "name=value" (or "name_operand=value") gives a
  // has_value node its value; such a node without "=" gets 0, other nodes always 0.
  virtual int16_t read(std::istream& in, int16_t text);
  // Writes the raw form of the whole buffer, the nodes behind the expression included:
  // one line per node, "op operand", then " value" when the individual keeps values,
  // the value in the shortest text that reads back as the same float.
  void write_raw(std::ostream& out) const;

  // --- The interpreter ---------------------------------------------------------
  // Runs the whole expression and returns its root's value; ip ends on the last node.
  float evaluate() {
    ip_ = -1;
    return eval_next();
  }
  // Advances ip to the next node and runs its primitive; ip ends on the last node of
  // that node's subexpression. Called by evaluate and once per argument by routines.
  float eval_next() {
    ++ip_;
    return primitives_[nodes_[ip_].op]->eval_fn(*this);
  }
  // Moves ip from the first node of a subexpression to just after it.
  void skip_subtree();
  // Length in nodes of the subexpression at `start`; leaves ip just after it.
  int16_t subtree_length(int16_t start);

  // --- Growth and the genetic operators -------------------------------------------
  // Appends one random subexpression at ip and leaves ip just after it. `pending`
  // counts the argument positions still to fill (this one included), `depth` the
  // levels allowed below this node, `full` non-zero for full growth. A step of building
  // an expression: it leaves length() alone (the random constructor sets it after).
  void grow(int16_t pending, int16_t depth, int16_t full);
  // A new child (owned by the caller): this individual with a random subexpression
  // replaced by one of `mate`'s, or, when that would not fit, `mate` with one of its
  // subexpressions replaced by this one's. Only the parents' ip changes. The child has
  // this individual's capacity; throws std::invalid_argument, drawing nothing, when
  // `mate`'s capacity is larger.
  std::unique_ptr<Individual> crossover(Individual& mate);
  // The same crossover, with the same draws, into `child`: an individual of this one's
  // capacity that is neither parent. The child gets this one's links and fitness, as a
  // copy would; its birth and indent stay.
  void crossover_into(Individual& mate, Individual& child);
  // A node index drawn uniformly over the whole expression.
  int16_t pick_any_point();
  // A node index drawn among function nodes; 0 for expressions under 3 nodes.
  int16_t pick_function_point();
  // Point mutation in place: each node is, with chance mutation_rate/1024, replaced by
  // a primitive of the same arity (drawn from the picker) with a fresh operand (and a
  // fresh value, when the individual keeps values). A node whose arity no drawable
  // primitive has is left as it is.
  void mutate();
  // Replaces the expression with a new random one, grown as the random constructor
  // grows it (the same draws); fitness 0, birth and capacity stay. Allocates nothing.
  void grow_anew();
  // Subtree mutation of a copy of `source` (this individual holds the same expression):
  // one subexpression, drawn uniformly over the nodes, is replaced by a new random one
  // grown as the constructor grows (ramped, full or not) to at most `depth` levels below
  // its root and within capacity(). Allocates nothing. Requires depth >= 1.
  void regrow_subtree(const Individual& source, int16_t depth);
  // Insertion in place: the subexpression at a node drawn uniformly becomes the argument,
  // at a position drawn uniformly, of a new function node (a primitive of arity >= 1
  // drawn from the picker) whose other arguments are new terminals. When the result would
  // not fit in capacity(), or the picker can draw no function, the expression stays as it
  // is. Allocates nothing.
  void insert_node();
  // Deletion in place: a function node drawn uniformly among the function nodes is
  // replaced by the subexpression of one of its arguments, drawn uniformly. An
  // expression of one terminal stays as it is. Allocates nothing.
  void delete_node();
  // Pruning in place: the subexpression at a function node drawn uniformly among the
  // function nodes (the root of a one-terminal expression) is replaced by a new terminal
  // drawn from the picker. Allocates nothing.
  void prune_to_leaf();
  // The sum in place (RunParams::sum_weight): this expression e becomes add(e, mul(c, s)),
  // or sub(e, mul(c, s)) where the task has no add, s the part of `mate` sum_part names
  // and c a node of sum_constant_op valued 0; with sum_replaces, mul(c, s) takes the
  // place of one of e's terms instead. When the result would not fit in capacity(), an
  // operator it needs is missing, or the individual keeps no values, the expression stays
  // as it is. `mate` may hold this very expression, not this storage. Allocates nothing.
  void add_term(Individual& mate);

  // --- Text -----------------------------------------------------------------------
  // Writes the expression to `out`: layout 0 on one line, 1 as an indented tree,
  // 2 as an indented tree without parentheses; other values as layout 1. A node whose
  // primitive has_value, in an individual that keeps values, is written
  // "text=value", the value in the shortest text that reads back as the same float.
  void write(int16_t layout, std::ostream& out);
  // The lowest primitive index whose name equals `name` ignoring the case of A..Z,
  // or -1.
  int16_t find_primitive(const char* name) const;
  // Whether `a` and `b` are equal when the case of the letters A..Z is ignored.
  static bool names_equal(const char* a, const char* b);
  // Where the operand suffix of the name token `token` begins: the index of its last
  // "_" when a digit follows it and the digits there give 0..255 (stored in
  // `operand`); -1 when the whole token is the name.
  static int operand_suffix(const char* token, int32_t& operand);
  // Whether `c` (a byte as unsigned char, or the end of the input) ends a name token in
  // the text form: white space, ':', '(', ')', a zero byte.
  static bool ends_token(int c);

  // --- State ----------------------------------------------------------------------
  int16_t ip() const { return ip_; }
  void set_ip(int16_t ip) { ip_ = ip; }
  // The node at ip: what an evaluation routine or print text looks at. Requires
  // 0 <= ip < capacity().
  const Node& node() const {
    assert(ip_ >= 0 && ip_ < capacity_);
    return nodes_[ip_];
  }
  const Node* nodes() const { return nodes_.get(); }
  // Writes through this pointer must keep the expression's length (for example replace
  // a node by one of the same arity, or change nodes behind the expression).
  Node* nodes() { return nodes_.get(); }
  // Whether the individual keeps a value per node: whether some primitive of its task
  // has_value.
  bool has_values() const { return values_ != nullptr; }
  // The nodes' values, capacity() floats parallel to nodes(); null when has_values() is
  // false. Writes may change any value at any time (see the class comment).
  const float* values() const { return values_.get(); }
  float* values() { return values_.get(); }
  // The value of the node at ip. Requires has_values() and 0 <= ip < capacity().
  float node_value() const {
    assert(values_ != nullptr && ip_ >= 0 && ip_ < capacity_);
    return values_[ip_];
  }
  // Bytes of the buffers the individual owns: nodes, and values when it keeps them.
  int storage_bytes() const {
    return capacity_bytes() + (values_ ? capacity_ * static_cast<int>(sizeof(float)) : 0);
  }
  // The expression's length in nodes, as subtree_length(0) counts it, without the walk.
  int16_t length() const { return length_; }
  int16_t capacity() const { return capacity_; }
  int capacity_bytes() const { return 2 * capacity_; }
  float fitness() const { return fitness_; }
  void set_fitness(float fitness) { fitness_ = fitness; }
  int32_t birth() const { return birth_; }
  void set_birth(int32_t birth) { birth_ = birth; }
  int16_t indent() const { return indent_; }
  const PrimitiveSlot* primitives() const { return primitives_; }
  // Requires 0 <= index < primitive_count().
  const Primitive& primitive(int16_t index) const {
    assert(index >= 0 && index < primitive_count_);
    return *primitives_[index];
  }
  int16_t primitive_count() const { return primitive_count_; }
  PickTable* picker() const { return picker_; }
  const RunParams* params() const { return params_; }

  // The length of the expression when `nodes[0..capacity)` holds one complete
  // expression whose ops are below `primitive_count`; -1 otherwise. Reads nothing past
  // `capacity` nodes.
  static int16_t checked_length(const Node* nodes, int16_t capacity,
                                const PrimitiveSlot* primitives, int16_t primitive_count);

 private:
  // The crossover's draws and splice into `child`, which already holds a copy of this
  // individual.
  void splice_into(Individual& mate, Individual& child);
  // Writes the subexpression at ip + 1 and leaves ip on its last node.
  void write_subtree(std::ostream& out, int16_t layout);
  // Parses one expression from `in` into `buffer` (and `values`, null when the
  // individual keeps none) from index ip on (ip advances one per node). Returns a
  // ReadResult.
  int16_t parse_expr(std::istream& in, Node* buffer, float* values);
  int16_t read_raw(std::istream& in);
  int16_t read_text(std::istream& in);
  // Stores (op, operand) at ip, the next node of a growing or mutating expression, and
  // its new value when the individual keeps values.
  void store_node(int16_t op);
  // Allocates the value buffer when some primitive of the task has_value.
  void allocate_values();
  // Whether the picker can draw some primitive of `arity` at all.
  bool arity_drawable(int16_t arity) const;
  // Replaces the node at ip by a primitive of `arity` drawn from the picker (with a fresh
  // operand and value); leaves it when no primitive of that arity can be drawn.
  void redraw_node(int16_t arity);
  // A primitive drawn from the picker, redrawn until it is a function (`function`) or a
  // terminal; -1 when the picker can draw none such.
  int16_t draw_kind(bool function);
  // Moves `count` nodes (and their values) from index `from` to index `to`, overlapping
  // or not; sets no length.
  void move_nodes(int16_t from, int16_t count, int16_t to);

  // Pointers first, then the 32-bit and the 16-bit fields, so that the value buffer's
  // pointer fits where padding was and a member is no larger than before it.
  std::unique_ptr<Node[]> nodes_;
  std::unique_ptr<float[]> values_;  // null: the task keeps no values
  PickTable* picker_ = nullptr;
  const PrimitiveSlot* primitives_ = nullptr;
  const RunParams* params_ = nullptr;
  float fitness_ = 0.0f;
  int32_t birth_ = 0;
  int16_t ip_ = 0;
  int16_t capacity_ = 0;
  int16_t length_ = 0;
  int16_t indent_ = 0;
  int16_t primitive_count_ = 0;
};

}  // namespace vintrel
