// The search for a formula: islands, the length front and the search loop.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/individual.h"
#include "engine/population.h"
#include "engine/run_params.h"
#include "fit/data_task.h"
#include "fit/fit_data.h"
#include "fit/options.h"
#include "platform/random.h"

namespace vintrel {

// Errors are compared as the unexplained share of the variance, 1 - R^2, counted as at
// least kExactUnexplained: below that a formula is exact within float32 rounding, so a
// longer formula that only fits the rounding better does not displace a short exact one.
constexpr double kExactUnexplained = 1e-9;
// A longer formula enters the front only when it lowers the error of every shorter one
// by at least this share.
constexpr double kFrontGain = 1e-3;

// The best expression of every length offered, and the front drawn from it.
class LengthFront {
 public:
  struct Entry {
    std::vector<Node> nodes;    // empty: no expression of this length offered yet
    std::vector<float> values;  // one per node: the constants' values, 0 elsewhere
    float score = DataTask::kWorstScore;
  };

  // Room for lengths 1..max_length; allocates every entry's buffer now.
  explicit LengthFront(int16_t max_length);
  // Keeps `individual` (of `length` nodes, scored `score`) when it beats the best of its
  // length strictly. Allocates nothing. Returns whether it was kept.
  bool offer(const Individual& individual, int16_t length, float score);
  // Offers every entry of `other` (of the same max_length).
  void merge(const LengthFront& other);
  // The entry of `length` (1..max_length).
  const Entry& at(int16_t length) const { return entries_[static_cast<size_t>(length)]; }
  int16_t max_length() const { return static_cast<int16_t>(entries_.size() - 1); }
  // The lengths whose best lowers the error (max(-score, kExactUnexplained)) of the best
  // of every shorter length by kFrontGain of it, shortest first: the accuracy-versus-length
  // front.
  std::vector<int16_t> front() const;

 private:
  std::vector<Entry> entries_;  // indexed by length; entry 0 unused
};

struct IslandState;

// The generator state island `number` of a run seeded with `seed` starts from: island 0's
// is Pcg15's own seeding of `seed`, the others' are drawn apart from it by a 64-bit mix.
uint64_t island_generator_state(uint32_t seed, int32_t number);

// One population evolving on its own view of the shared data, with its own generator,
// which is installed (ScopedRandomSource) while the island grows or steps, so that any
// thread may run it, and several islands may run at once.
class Island {
 public:
  // A population of options.population members, with options.max_length, grown on
  // data.train() from the generator state island_generator_state(seed, number). The data
  // outlives the island.
  Island(const FitData& data, const FitOptions& options, uint32_t seed, int32_t number = 0);
  Island(const Island&) = delete;
  Island& operator=(const Island&) = delete;

  // With options.rational_start or options.power_start, the start's models ranked together
  // (fit/rational_start.h, fit/power_start.h), with options.periodic_start, after them, the
  // periodic fits that beat their best (fit/periodic_start.h), with
  // options.exponential_start the exponential fits that beat all of those
  // (fit/exponential_start.h), and with options.short_start, last, the short formulas of
  // fit/short_start.h take the places after member 0, to be scored first, and the passes
  // spent finding them count in the task's evaluations. For a new island only, before its
  // first step: a resumed one has its members already.
  void plant_starts(const FitData& data, const FitOptions& options);

  // Takes one step and offers the member it placed or scored to the front.
  void step();

  // The unexplained share of the variance of the population's best member, its length
  // unpriced (DataTask::unexplained).
  double best_unexplained() const;

  Population& population() { return *population_; }
  const Population& population() const { return *population_; }
  DataTask& task() { return task_; }
  RunParams& params() { return params_; }
  // The front of the plain errors of every member placed or scored (see offer).
  const LengthFront& front() const { return front_; }
  Pcg15& random() { return random_; }

  // The whole island, to be saved: members, counters, generator, front (fit/checkpoint.cpp).
  IslandState save() const;
  // Puts the island in `state`, saved from an island of the same data and options.
  // Throws std::invalid_argument when the state does not fit those.
  void restore(const IslandState& state);

 private:
  // Offers `member` to the front with its plain error.
  void offer(const Individual& member);
  // Puts the expression in the next place after member 0 and those planted before it,
  // unscored, as the grown member it replaces was; false, planting nothing, when every
  // place is taken.
  bool plant(std::span<const Node> nodes, std::span<const float> values);
  // Counts a step towards a restart, and regrows the population when it is due.
  void watch_stagnation();
  // The members a restart of restart_share_ below 1 grows anew.
  uint16_t regrown_count() const;

  DataTask task_;
  RunParams params_;
  Pcg15 random_;
  std::unique_ptr<Population> population_;
  LengthFront front_;
  int64_t restart_after_ = 0;  // FitOptions::restart_after
  uint16_t restart_keep_ = 0;
  bool restart_front_ = false;  // FitOptions::restart_front
  double restart_share_ = 1.0;
  // The best's error at its last gain, and the steps since (seeding steps not counted).
  double gain_mark_ = std::numeric_limits<double>::infinity();
  int64_t stagnant_steps_ = 0;
  int64_t restarts_ = 0;
  uint16_t planted_ = 0;  // members planted at the start (plant)
};

// What the search reports while it runs.
struct Progress {
  int64_t steps = 0;
  int32_t elapsed = 0;                       // whole seconds by the clock seam
  int64_t step_budget = 0;                   // 0: none
  int32_t time_budget = 0;                   // 0: none
  float best_score = DataTask::kWorstScore;  // minus (1 - training R^2)
  double train_rmse = 0.0;                   // of the best member
  double train_r2 = 0.0;
};
using ProgressFn = std::function<void(const Progress&)>;

// An expression with its scaling and its errors.
struct Metrics {
  double rmse = 0.0;  // over the rows where the formula is finite
  double r2 = 0.0;
  int64_t rows = 0;       // 0: not measured (no test rows)
  int64_t nonfinite = 0;  // rows where the formula is a NaN or an infinity
  // The standard error of the mean squared error (rmse^2) over those rows, from the
  // spread of the rows' squared errors; 0 with fewer than 2 rows.
  double mse_error = 0.0;
};
// The value of a scaled expression on one row: a + b*f, in double. A factor b of 0 is a
// constant formula, a, whatever f is.
inline double scaled_value(double a, double b, float f) {
  return b == 0.0 ? a : a + b * static_cast<double>(f);
}

struct FittedFormula {
  std::vector<Node> nodes;
  std::vector<float> values;  // one per node, as the individual keeps them
  std::string expression;     // engine text form (layout 0)
  std::string infix;          // with a and b folded in, simplified, numbers for people
  std::string infix_full;     // the same with every number at full precision
  double a = 0.0;
  double b = 1.0;
  Metrics train;       // on the rows the search trained on
  Metrics validation;  // on the validation rows (none: rows 0)
  Metrics test;
  // The drop of log(training error) per node over the front entry before it (0 for the
  // first), error as 1 - R^2 at least kExactUnexplained.
  double score = 0.0;
  int16_t length() const { return static_cast<int16_t>(nodes.size()); }
};

// The rules choosing the formula to report from a front (shortest first, non-empty):
//   kScore: among the entries whose training error is within kNearBest of the lowest,
//           the one of the highest score (most accuracy gained per added node);
//   kAccuracy: the lowest training error (the shortest among equals);
//   kValidation: among the entries finite on every validation row whose validation MSE
//           is within kNearBestValidation or one standard error of the lowest (or exact
//           to rounding there), the lowest n log(MSE) + length log(n) over all n training
//           rows; kScore without validation rows.
enum class Select { kScore, kAccuracy, kValidation };
constexpr double kNearBest = 1.5;
constexpr double kNearBestValidation = 1.05;
// The rule of its name ("score", "accuracy", "validation"); throws a usage FitError for
// any other.
Select select_named(const std::string& name);
size_t chosen_formula(const std::vector<FittedFormula>& front, Select rule);

// The best score of one island over its steps, kept at no more than kMostPoints points so
// that a long run's history stays small: each point is a step count, the island's
// evaluation count then, and the best score the island had reached by then.
struct HistoryPoint {
  int64_t steps = 0;
  int64_t evaluations = kUnknown;  // DataTask::evaluations() of the island
  float score = DataTask::kWorstScore;
  // The evaluations of a point kept before the counts were (an older checkpoint's).
  static constexpr int64_t kUnknown = -1;
};
class ScoreHistory {
 public:
  static constexpr size_t kMostPoints = 200;

  // Room for kMostPoints points; allocates now, never later.
  ScoreHistory();
  // Records that the best score was `score` after `steps` steps and `evaluations`
  // evaluations (never fewer than at the last point). A score that does not beat the last
  // one is not kept unless `always`. When the history is full, every second point between
  // the first and the last goes first.
  void note(int64_t steps, int64_t evaluations, float score, bool always = false);
  // Starts over from `points` (a saved history, at most kMostPoints, steps ascending).
  void restore(const std::vector<HistoryPoint>& points);
  const std::vector<HistoryPoint>& points() const { return points_; }

 private:
  std::vector<HistoryPoint> points_;
};

struct SearchResult {
  FittedFormula best;
  std::vector<FittedFormula> front;  // shortest first
  int64_t steps = 0;
  int64_t evaluations = 0;  // passes over the training rows: every island's scoring, the snap's
  int32_t elapsed = 0;
  bool stopped = false;  // ended by the stop flag rather than a budget
  // Per island, in ring order: the best training score over the steps (may be empty).
  std::vector<std::vector<HistoryPoint>> history;
};

// Steps `island` until the step budget, the evaluation budget or the time budget (by the
// clock seam) is spent, or `stop` (may be null) is set: it is checked every step. `progress` (may
// be empty) is called about once a second of the clock and at the end.
void run_island(Island& island, const FitOptions& options, const std::atomic<bool>* stop,
                const ProgressFn& progress, SearchResult& result);

// The expression `nodes` scaled and measured on the data: a and b by least squares on
// the training rows, then RMSE and R^2 on the training and the test rows.
FittedFormula fit_formula(Island& island, const FitData& data, std::span<const Node> nodes,
                          std::span<const float> values);

// The expression `nodes` with its constants `values` scaled as a + b*f, measured on the
// training, validation and test rows and written out.
FittedFormula formula_with_scaling(Island& island, const FitData& data, std::span<const Node> nodes,
                                   std::span<const float> values, double a, double b);

// The result of a search from its gathered `front`: every front entry fitted (and, with
// `snap`, its constants made simple where that costs no accuracy: fit/snap.h), and the
// best chosen among them; `island` (any island of the run) evaluates, and gives its best
// member when the front is empty. Its evaluations are the snap's passes over the
// training rows, to which the caller adds the search's; steps and times are left to it.
SearchResult result_from_front(Island& island, const FitData& data, const LengthFront& front,
                               Select rule, bool snap);

// The whole search on one island: grows it, runs it, and fits the best expression and
// the front. `options.seed` must be final.
SearchResult run_search(const FitData& data, const FitOptions& options,
                        const std::atomic<bool>* stop, const ProgressFn& progress);

}  // namespace vintrel
