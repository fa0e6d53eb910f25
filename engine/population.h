// Population: a fixed number of individuals evolved one steady-state step at a time.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/individual.h"
#include "engine/run_params.h"
#include "engine/task.h"

namespace vintrel {

// While new, each step scores one member not scored yet (the seeding phase); after
// that each step replaces one member (the victim) by a child of parents chosen by
// tournament in a window centred on the victim, and scores the child. The best member
// is tracked as scores arrive.
//
// With a RunParams::replacement rule other than the default, the child's place is the
// victim's (or, under kReplaceParent, its first parent's), and a child that scores below
// its rival is turned away once scored: the member in that place, its tables, errors on
// the cases and the recorded best are then as they were before the step, and only the
// step count and the task's evaluations have moved on.
//
// With RunParams::lexicase_selection, parents come from the same window by
// epsilon-lexicase instead (lexicase_parent; or only a crossover's mate, with
// RunParams::lexicase_mates_only), and the population keeps every scored
// member's errors on the task's cases (Task::case_errors), row by position, taken as
// each member is scored; a population made by the protected constructor works out the
// rows of its scored members afresh before its first step or scoring.
//
// Each member's fitness and birth are also kept in two tables, side by side for the
// tournaments and the victim's contest, which read only those. The population refreshes
// them whenever it scores or places a member; code that changes a member's fitness or
// birth by other means calls refresh_member.
//
// The population owns its members. The task and the parameters are links: they must
// outlive the population, and the parameters must be final before it is created
// (the slots a step reads are read afresh at every step).
class Population {
 public:
  static constexpr uint16_t kMinSize = 2;
  static constexpr uint16_t kMaxSize = 16383;
  // The starting value of best_fitness: the float with bits 0xFF7D87D7.
  static constexpr float kFloorFitness = std::bit_cast<float>(0xFF7D87D7u);

  // Prepares the task for `params` (Task::prepare), caps max_expr_len at 1000, grows
  // `size` random members and scores member 0. Throws std::invalid_argument when size
  // is outside 2..16383, max_expr_len is below 1, or the task's primitives cannot grow
  // an expression (see Individual).
  //
  // Member 0 is scored with Population::evaluate_member itself: while a base
  // constructor runs, C++ calls the base version of a virtual function, never a
  // derived override. A derived population whose evaluate_member does more (counts,
  // logs, scores differently) applies it to member 0 in its own constructor if it
  // needs to; every later scoring goes through the override.
  Population(Task& task, RunParams& params, uint16_t size);
  virtual ~Population() = default;
  Population(const Population&) = delete;
  Population& operator=(const Population&) = delete;

  // Takes one step; returns the member it placed (steady state) or scored (seeding),
  // owned by the population. A child that a replacement rule turned away is returned
  // instead, scored, from the spare storage: valid until the next step.
  virtual Individual* step();
  // Steps until, after at least one step, the wall clock reaches `deadline` (0: none),
  // `budget` steps were taken (0: none), the last member placed or scored has a fitness
  // >= `target`, or stop_requested(). Returns that last member.
  virtual Individual* run_until(int32_t deadline, int32_t budget, float target);
  // Non-zero asks run_until to stop; the base version returns the stop flag.
  virtual int16_t stop_requested();
  // Scores member `i` through the task, updates the best and stamps its birth with
  // step_count. Returns the new fitness.
  virtual float evaluate_member(int16_t i);
  // The same for a step's child at `i` through Task::child_fitness, given the scores of
  // the member it replaced and of its first parent.
  float evaluate_child(int16_t i, float victim, float parent);
  // Updates the best for member `i`'s fitness as a scoring does, without scoring it.
  void note_best(int16_t i);
  // Starts the population over but for its best `keep` members (1 <= keep < size()),
  // which move to the first positions, best first; the next planted.size() positions
  // (at most size() - keep) take copies of `planted`'s expressions, unscored, and every
  // other member is grown anew (Individual::grow_anew) and unscored. The steps that
  // follow score them one a step, as a new population's do, the planted ones first. The
  // planted individuals must be of the members' capacity. Allocates nothing. An
  // extension that only a program which asks for it uses; the demo never does.
  void regrow(uint16_t keep, std::span<const Individual* const> planted = {});
  // Starts the last `count` positions over (1 <= count < size()), the rest kept as they
  // are: the first planted.size() of them (at most count) take copies of `planted`'s
  // expressions, the others are grown anew, all unscored, and the steps that follow score
  // them one a step from position size() - count. The best is the best of the members
  // kept. Since parents come from a window around the victim, the new members breed
  // mostly among themselves while they are young. Allocates nothing; an extension the
  // demo never uses.
  void regrow_last(uint16_t count, std::span<const Individual* const> planted = {});
  // The position of the member the next steady-state step replaces.
  int16_t pick_victim();
  // Copies member `i`'s fitness and birth into the tables that tournaments and the
  // victim's contest read (all members' when the tables do not match size() yet).
  // Requires 0 <= i < size().
  void refresh_member(int16_t i);

  // The member at best_index, owned by the population. Requires a member there
  // (best_index is -1 until a population has members).
  Individual* best() { return member(best_index_); }
  const Individual* best() const { return member(best_index_); }
  // The member at position `i`, owned by the population. Requires 0 <= i < size().
  Individual* member(int16_t i) {
    assert(i >= 0 && static_cast<size_t>(i) < members_.size());
    return members_[static_cast<size_t>(i)].get();
  }
  const Individual* member(int16_t i) const {
    assert(i >= 0 && static_cast<size_t>(i) < members_.size());
    return members_[static_cast<size_t>(i)].get();
  }
  uint16_t size() const { return size_; }
  int32_t step_count() const { return step_count_; }
  int32_t start_time() const { return start_time_; }
  float best_fitness() const { return best_fitness_; }
  int16_t best_index() const { return best_index_; }
  int16_t seeding() const { return seeding_; }
  uint16_t next_to_seed() const { return next_to_seed_; }
  void set_stop_flag(int16_t flag) { stop_flag_ = flag; }

 protected:
  // No members, size 0, best_index -1; neither the task nor the parameters are touched.
  // Protected, since stepping a population without members is undefined: a derived
  // population that uses it provides members_, size_, seeding_ and next_to_seed_
  // before the first step.
  Population(Task& task, RunParams& params);

  // A parent: the fittest of tournament_size draws from the window around `victim`, or
  // with lexicase_selection the member lexicase_parent chooses.
  Individual* select_parent(int16_t victim);
  // The position of a parent chosen by epsilon-lexicase among the window around `victim`
  // (or among RunParams::lexicase_pool draws from it, drawn first): the cases are taken
  // in an order drawn as it goes (one draw per case taken); on each, the candidates left
  // keep those whose error is at most the lowest finite one plus epsilon, the median
  // absolute deviation of their finite errors (0 where those are all equal); a case no
  // candidate has a finite error on keeps them all. It ends when one is left, or with a
  // draw among those left once every case is taken or they all have the same errors on
  // every case (by a 64-bit digest of them, taken as they are stored). Allocates nothing.
  // Requires the errors of every member in the window.
  size_t lexicase_parent(int16_t victim);
  // Member `i`'s error on case `c`: the errors are kept case by case, so that a
  // selection reads the window's errors on a case side by side.
  float& case_error(size_t i, size_t c) { return case_errors_[c * size_ + i]; }
  // The position of the parent select_parent gives.
  size_t parent_position(int16_t victim);
  // Members scored so far: those before next_to_seed() while seeding, else all.
  int scored_count() const { return seeding_ != 0 ? next_to_seed_ : size_; }
  // With reuse_duplicates: the lowest position of a member holding `child`'s expression,
  // or -1.
  int16_t find_twin(const Individual& child) const;
  // The twin table's first slot to probe for `digest`.
  size_t twin_home(uint64_t digest) const;
  // Enters member `i` under its digest in the twin table, or takes it out.
  void list_twin(int16_t i);
  void unlist_twin(int16_t i);
  // After member `i` was scored: its case errors (a step's child's only once it keeps its
  // place, see defer_cases_), the best, its birth and its table entries; returns its
  // fitness.
  float settle_scored(int16_t i);
  // Member `i`'s errors from the task into its place (see Task::case_errors).
  void store_case_errors(size_t i, bool just_scored);
  // The position of a parent drawn by tournament.
  size_t tournament_parent(int16_t victim);
  // The position `offset` (0..width-1) places into the window of `width` around `victim`.
  size_t window_position(int16_t victim, int32_t width, int32_t offset) const;
  // The victim under RunParams::victim_worst_of_window: the lowest-scoring member of the
  // window around `centre`.
  int16_t worst_in_window(int16_t centre) const;
  // The window's width as the parameters set it, at most size().
  int32_t window_width() const;
  // Steps since member `i` was last scored, in signed 32-bit arithmetic.
  int32_t age(int16_t i) const;
  // Positions first.. take copies of `planted`, the rest up to size() are grown anew, all
  // unscored and born now; seeding starts at `first`.
  void grow_from(size_t first, std::span<const Individual* const> planted);
  // Sizes the tables to size() and fills them from every member.
  void refresh_tables();
  // With lexicase_selection, and once only: sizes the case rows and the selection's
  // scratch, and works out the rows of members 0..scored-1 afresh. Throws
  // std::invalid_argument when the task has no cases.
  void prepare_cases(int scored);
  // Storage for the next child, of `parent`'s capacity: the last victim, or a new
  // individual when there is none that fits. Owned by the population.
  Individual& spare_for(const Individual& parent);

  std::vector<std::unique_ptr<Individual>> members_;
  // The last victim, kept so that a step allocates nothing.
  std::unique_ptr<Individual> spare_;
  // Members' fitnesses and births by position (see refresh_member).
  std::vector<float> scores_;
  std::vector<int32_t> births_;
  // With reuse_duplicates, each member's expression digest by position, kept with the
  // tables and rebuilt with them (so from the members alone on a resumption).
  std::vector<uint64_t> digests_;
  // Positions of the members by digest: open addressing, linear probing, -1 for a free
  // slot, a power of two at least twice size() in all.
  std::vector<int16_t> twin_slots_;
  RunParams* params_;
  Task* task_;
  uint16_t size_ = 0;
  int32_t step_count_ = 0;
  int32_t start_time_ = 0;
  int16_t stop_flag_ = 0;
  float best_fitness_ = kFloorFitness;
  int16_t best_index_ = -1;
  int16_t seeding_ = 0;
  uint16_t next_to_seed_ = 0;
  // Lexicase selection's state: the members' errors on the cases, and scratch for one selection.
  bool cases_ready_ = false;
  int case_count_ = 0;
  std::vector<float> case_errors_;
  std::vector<uint64_t> case_digests_;  // of each member's errors, by position
  std::vector<int16_t> case_order_;
  std::vector<size_t> pool_;
  std::vector<float> case_scratch_;
  // While a step's child is scored: its errors stay in the task until it has its place.
  bool defer_cases_ = false;
};

}  // namespace vintrel
