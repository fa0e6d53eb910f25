// RunParams: every tunable number of an evolutionary run.
#pragma once

#include <array>
#include <cstdint>

namespace vintrel {

// 40 signed 16-bit slots with built-in defaults, plus the task's primitive count.
// A program may change slots (through `slots`) before it creates the population; the
// population and every individual read them through the named getters as they go.
class RunParams {
 public:
  static constexpr int kSlotCount = 40;

  // Slot numbers of the named parameters.
  enum Slot : int {
    kMaxExprLen = 4,
    kInitDepth = 5,
    kMutationRate = 7,
    kXoverAnyNodePct = 15,
    kXoverWeight = 16,
    kMutationWeight = 17,
    kCopyWeight = 19,
    kSelectionMethod = 20,
    kTournamentSize = 22,
    kDemeWidth = 23,
    kRescoreCopies = 25,
    kVictimTournamentSize = 27,
    kVictimAgeLimit = 28,
    // Nothing reads these two; they keep the defaults 1 and 20 all the same.
    kUnreadSlot13 = 13,
    kUnreadSlot33 = 33,
  };
  // The selection_method code of tournament selection, the only method there is.
  static constexpr int16_t kTournamentSelection = 5;

  // All slots 0, then the defaults; primitive_count 0.
  RunParams();
  virtual ~RunParams() = default;
  // Extension hook kept for derived parameter sets; nothing in the engine calls it.
  virtual void reserved() {}

  // Node capacity of every individual (70).
  int16_t max_expr_len() const { return slots[kMaxExprLen]; }
  // Depth bound of initial random expressions (8); 0 or less gives one node.
  int16_t init_depth() const { return slots[kInitDepth]; }
  // Chance per node, in 1024ths, that mutation replaces it (40).
  int16_t mutation_rate() const { return slots[kMutationRate]; }
  // Percent chance that crossover cuts at any node rather than at function nodes (80).
  int16_t xover_any_node_pct() const { return slots[kXoverAnyNodePct]; }
  // Relative weights of the three operators (70, 20, 10).
  int16_t xover_weight() const { return slots[kXoverWeight]; }
  int16_t mutation_weight() const { return slots[kMutationWeight]; }
  int16_t copy_weight() const { return slots[kCopyWeight]; }
  // Parent selection method (5, tournament).
  int16_t selection_method() const { return slots[kSelectionMethod]; }
  // Draws per parent tournament (6).
  int16_t tournament_size() const { return slots[kTournamentSize]; }
  // Width of the window around the victim that parents come from (100; 0 = all).
  int16_t deme_width() const { return slots[kDemeWidth]; }
  // Non-zero: a copied child is scored again (1).
  int16_t rescore_copies() const { return slots[kRescoreCopies]; }
  // Candidates drawn when choosing the member to replace (2).
  int16_t victim_tournament_size() const { return slots[kVictimTournamentSize]; }
  // Age in steps from which a first victim candidate is replaced unopposed (1000).
  int16_t victim_age_limit() const { return slots[kVictimAgeLimit]; }

  void set_max_expr_len(int16_t value) { slots[kMaxExprLen] = value; }

  std::array<int16_t, kSlotCount> slots{};
  // Number of primitives of the task; written by the population's constructor.
  int16_t primitive_count = 0;
  // Relative weight, beside the three operators', of the fourth: a copy whose node
  // values the task perturbs (Task::mutate_values). 0, the default, never draws it and
  // leaves every step's draws as they are without it.
  int16_t value_mutation_weight = 0;
  // Non-zero, the default: a child of crossover, mutation or the value mutation that
  // came out equal to its first parent (the same nodes and node values) is scored like
  // any other. 0: it keeps that parent's score and birth unscored, as a copy does where
  // copies are not rescored. Copies follow rescore_copies().
  int16_t rescore_unchanged = 1;
  // Relative weight, beside those four, of a fifth: a copy with one subexpression, drawn
  // uniformly, replaced by a new random one of at most subtree_depth levels below its root
  // (Individual::regrow_subtree). 0, the default, never draws it.
  int16_t subtree_mutation_weight = 0;
  int16_t subtree_depth = 4;
  // Relative weights, beside those five, of the structural mutations of a copy: a new
  // function node above a subexpression (Individual::insert_node), a function node
  // replaced by one of its arguments (delete_node), a function node's subexpression
  // replaced by a new terminal (prune_to_leaf). 0, the default, never draws them.
  int16_t insert_mutation_weight = 0;
  int16_t delete_mutation_weight = 0;
  int16_t prune_mutation_weight = 0;
  // Relative weight, beside all those, of the sum (Individual::add_term): a copy of the
  // first parent e becomes e + c * s, s from a second parent chosen as a crossover's mate
  // is, c a new node of the constant primitive sum_constant_op at value 0, so that the
  // child starts out computing what e does and a task that fits its constants sets c.
  // 0, the default, never draws it. The engine knows no operators by name: the task's
  // program names add, sub and mul (-1 where the task lacks one); without mul, the
  // constant, or both add and sub, the child stays a copy.
  int16_t sum_weight = 0;
  // Which part of the mate s is (a SumPart), and, non-zero, that c * s replaces one of
  // e's terms (the arguments of the chain of add and sub nodes from e's root, drawn
  // uniformly) rather than joining them; an e that is one term is joined all the same.
  enum SumPart : int16_t {
    kSumWholeMate = 0,  // the whole mate
    kSumSubtree = 1,    // the subexpression at a node drawn uniformly over the mate's nodes
    kSumSmall = 2,      // the shorter of two such subexpressions
  };
  int16_t sum_part = kSumWholeMate;
  int16_t sum_replaces = 0;
  int16_t sum_add_op = -1;
  int16_t sum_sub_op = -1;
  int16_t sum_mul_op = -1;
  int16_t sum_constant_op = -1;
  // Non-zero: a point mutation that drew no node redraws one node drawn uniformly (up to
  // 8 times, until it differs), so that a mutated child differs from its parent. 0, the default,
  // leaves mutation's draws as they are.
  int16_t mutation_changes_one = 0;
  // Non-zero: every parent is chosen by epsilon-lexicase selection over the members of the
  // window a tournament draws from, on the task's cases (Task::case_count, which must be
  // above 0), instead of by tournament. 0, the default, leaves selection and its draws as
  // they are without it.
  int16_t lexicase_selection = 0;
  // With lexicase_selection, the candidates: non-zero, that many draws from the window, as
  // a tournament's (a member drawn twice counts twice in the last draw among those left);
  // 0, the default, every member of the window. A few candidates make a selection cheap:
  // each case taken reads and ranks only their errors.
  int16_t lexicase_pool = 0;
  // With lexicase_selection, non-zero: only a crossover's mate (the parent whose
  // subexpression goes into the child) is chosen by lexicase, and the first parent of
  // every child by tournament. 0, the default: every parent by lexicase.
  int16_t lexicase_mates_only = 0;
  // Where a scored child goes (a Replacement). kReplaceVictim, the default, places it over
  // the victim whatever it scores; the others turn a child away that scores below its
  // rival (the victim, or its first parent), and the rival stays. They draw nothing.
  enum Replacement : int16_t {
    kReplaceVictim = 0,       // the child replaces the victim
    kReplaceWorseVictim = 1,  // ... only when it scores at least the victim's fitness
    kReplaceBelowParent = 2,  // ... only when it scores at least its first parent's
    kReplaceParent = 3,       // it replaces its first parent when it scores at least as well
  };
  int16_t replacement = kReplaceVictim;
  // Non-zero: the victim is the lowest-scoring member (a NaN score counted as -infinity, the
  // first in the window's order of equals) of the window around a position drawn uniformly,
  // instead of by the victim tournament. 0, the default, leaves the tournament and its
  // draws as they are.
  int16_t victim_worst_of_window = 0;
  // Non-zero: a steady-state child is scored by Task::child_fitness, given the scores of
  // the member it replaces and of its first parent, so that the task can spend less on a
  // child far behind them. 0, the default, scores it by Task::fitness.
  int16_t screen_children = 0;
  // Non-zero: a child that would be scored but holds the same expression (nodes and node
  // values) as a member takes that member's score and birth without a scoring, as a copy
  // of it would where copies are not rescored. 0, the default, scores it.
  int16_t reuse_duplicates = 0;
};

}  // namespace vintrel
