#include "fit/search.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>
#include <string_view>

#include "fit/error.h"
#include "fit/exponential_start.h"
#include "fit/infix.h"
#include "fit/periodic_start.h"
#include "fit/rational_start.h"
#include "fit/short_start.h"
#include "fit/snap.h"
#include "platform/clock.h"

namespace vintrel {
namespace {

Metrics measure(DataTask& task, const Individual& individual, const DataView& view, double a,
                double b) {
  Metrics metrics;
  if (view.rows == 0) return metrics;
  std::vector<float> f(static_cast<size_t>(view.rows));
  task.evaluate(individual, view, f);
  std::vector<double> value(f.size());
  double mean = 0.0;
  int64_t finite = 0;
  for (size_t r = 0; r < f.size(); ++r) {
    value[r] = scaled_value(a, b, f[r]);
    if (!std::isfinite(value[r])) continue;
    mean += view.target[r];
    ++finite;
  }
  metrics.rows = view.rows;
  metrics.nonfinite = view.rows - finite;
  if (finite == 0) {
    metrics.rmse = metrics.r2 = std::numeric_limits<double>::quiet_NaN();
    return metrics;
  }
  mean /= static_cast<double>(finite);
  double squared_error = 0.0;
  double squared_spread = 0.0;
  for (size_t r = 0; r < f.size(); ++r) {
    if (!std::isfinite(value[r])) continue;
    double e = static_cast<double>(view.target[r]) - value[r];
    double d = static_cast<double>(view.target[r]) - mean;
    squared_error += e * e;
    squared_spread += d * d;
  }
  double mse = squared_error / static_cast<double>(finite);
  if (finite > 1) {
    double spread = 0.0;  // of the rows' squared errors about their mean
    for (size_t r = 0; r < f.size(); ++r) {
      if (!std::isfinite(value[r])) continue;
      double e = static_cast<double>(view.target[r]) - value[r];
      spread += (e * e - mse) * (e * e - mse);
    }
    auto n = static_cast<double>(finite);
    metrics.mse_error = std::sqrt(spread / ((n - 1.0) * n));
  }
  metrics.rmse = std::sqrt(mse);
  // R^2 of a constant target is taken as 0: there is no spread to explain.
  metrics.r2 = squared_spread > 0.0 ? 1.0 - squared_error / squared_spread : 0.0;
  return metrics;
}

}  // namespace

LengthFront::LengthFront(int16_t max_length) : entries_(static_cast<size_t>(max_length) + 1) {
  assert(max_length >= 1);
  for (Entry& entry : entries_) {
    entry.nodes.reserve(static_cast<size_t>(max_length));
    entry.values.reserve(static_cast<size_t>(max_length));
  }
}

bool LengthFront::offer(const Individual& individual, int16_t length, float score) {
  assert(length >= 1 && length <= max_length());
  Entry& entry = entries_[static_cast<size_t>(length)];
  if (!(score > entry.score)) return false;
  entry.nodes.assign(individual.nodes(), individual.nodes() + length);
  entry.values.assign(individual.values(), individual.values() + length);
  entry.score = score;
  return true;
}

void LengthFront::merge(const LengthFront& other) {
  assert(other.max_length() == max_length());
  for (size_t length = 1; length < entries_.size(); ++length) {
    const Entry& theirs = other.entries_[length];
    Entry& ours = entries_[length];
    if (theirs.score > ours.score) ours = theirs;
  }
}

std::vector<int16_t> LengthFront::front() const {
  std::vector<int16_t> lengths;
  double lowest = std::numeric_limits<double>::infinity();
  for (size_t length = 1; length < entries_.size(); ++length) {
    const Entry& entry = entries_[length];
    if (!(entry.score > DataTask::kWorstScore)) continue;
    double error = std::max(-static_cast<double>(entry.score), kExactUnexplained);
    if (error <= (1.0 - kFrontGain) * lowest) {
      lowest = error;
      lengths.push_back(static_cast<int16_t>(length));
    }
  }
  return lengths;
}

uint64_t island_generator_state(uint32_t seed, int32_t number) {
  uint64_t state = Pcg15::seeded_state(seed);
  if (number == 0) return state;
  // SplitMix64's finaliser over the seeded state and the island's number: states far
  // apart in the generator's cycle, so that no two islands share a stretch of draws.
  uint64_t z = state + 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(number);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

Island::Island(const FitData& data, const FitOptions& options, uint32_t seed, int32_t number)
    : task_(data.train(), data.operators, data.constants, static_cast<int16_t>(options.max_length)),
      random_(seed),
      front_(static_cast<int16_t>(options.max_length)) {
  random_.restore(island_generator_state(seed, number));
  params_.set_max_expr_len(static_cast<int16_t>(options.max_length));
  params_.value_mutation_weight = static_cast<int16_t>(options.value_mutation_weight);
  // Variation beside the engine's, off unless asked for (the demo never has it).
  params_.subtree_mutation_weight = static_cast<int16_t>(options.subtree_weight);
  params_.insert_mutation_weight = static_cast<int16_t>(options.insert_weight);
  params_.delete_mutation_weight = static_cast<int16_t>(options.delete_weight);
  params_.prune_mutation_weight = static_cast<int16_t>(options.prune_weight);
  params_.mutation_changes_one = options.mutation_changes ? 1 : 0;
  params_.sum_weight = static_cast<int16_t>(options.sum_weight);
  if (options.sum_weight > 0) {
    params_.sum_part = options.sum_part == "subtree" ? RunParams::kSumSubtree
                       : options.sum_part == "small" ? RunParams::kSumSmall
                                                     : RunParams::kSumWholeMate;
    params_.sum_replaces = options.sum_replace ? 1 : 0;
    // The sum's operators, as the task names its primitives; one the run lacks stays -1.
    for (int16_t id = 0; id < task_.primitive_count(); ++id) {
      std::string_view name = task_.primitives()[id]->name;
      if (name == "add") params_.sum_add_op = id;
      if (name == "sub") params_.sum_sub_op = id;
      if (name == "mul") params_.sum_mul_op = id;
    }
    params_.sum_constant_op = task_.constant_op();
  }
  if (options.selection == "lexicase" || options.selection == "lexicase-mate") {
    task_.use_cases(DataTask::kMostCases);
    params_.lexicase_selection = 1;
    params_.lexicase_pool = static_cast<int16_t>(options.lexicase_pool);
    params_.lexicase_mates_only = options.selection == "lexicase-mate" ? 1 : 0;
  }
  // Where a child goes and which member it replaces, the engine's rules unless asked for.
  if (options.replacement == "victim") params_.replacement = RunParams::kReplaceWorseVictim;
  if (options.replacement == "parent") params_.replacement = RunParams::kReplaceBelowParent;
  if (options.replacement == "crowding") params_.replacement = RunParams::kReplaceParent;
  params_.victim_worst_of_window = options.victim == "worst" ? 1 : 0;
  task_.set_local_iterations(options.local_iterations);
  // A child that came out as its parent would spend passes over the rows on a formula
  // the population has scored already: it keeps its parent's score instead.
  params_.rescore_unchanged = 0;
  task_.set_parsimony(options.parsimony);
  task_.set_exact_ties(options.exact_ties);
  task_.set_noise_ties(options.noise_ties);
  if (options.screen > 0.0) {
    task_.set_screening(options.screen, options.screen_against == "victim"
                                            ? DataTask::ScreenAgainst::kVictim
                                            : DataTask::ScreenAgainst::kParent);
    params_.screen_children = 1;
  }
  params_.reuse_duplicates = options.reuse_duplicates ? 1 : 0;
  restart_after_ = options.restart_after;
  restart_front_ = options.restart_front;
  restart_share_ = options.restart_share;
  restart_keep_ =
      static_cast<uint16_t>(std::clamp(options.restart_keep, 1, options.population - 1));
  ScopedRandomSource installed(random_);
  population_ =
      std::make_unique<Population>(task_, params_, static_cast<uint16_t>(options.population));
  Individual& first = *population_->member(0);
  offer(first);
}

void Island::plant_starts(const FitData& data, const FitOptions& options) {
  assert(population_->seeding() != 0 && population_->next_to_seed() == 1 && planted_ == 0);
  // The budget a start's share is of: the passes, else the steps (each at least one pass).
  int64_t budget = options.evaluations != 0 ? options.evaluations : options.steps;
  double rational = std::numeric_limits<double>::infinity();
  if (options.rational_start || options.power_start) {
    size_t room = population_->size() - 1u;
    RationalStart start = rational_start(task_.train(), data.operators, options.max_length,
                                         std::min(room, kPlantedModels),
                                         {options.rational_start, options.power_start});
    task_.set_evaluations(task_.evaluations() + start.passes);
    for (const PlantedModel& model : start.models) plant(model.nodes, model.values);
    rational = start.criterion;
  }
  // A later start's passes count, and its models take the places left.
  auto take_while_room = [&](const RationalStart& start) {
    task_.set_evaluations(task_.evaluations() + start.passes);
    for (const PlantedModel& model : start.models) {
      if (!plant(model.nodes, model.values)) break;
    }
  };
  double best = rational;
  if (options.periodic_start) {
    // Only fits better than the rational start's best are planted.
    RationalStart start =
        periodic_start(task_.train(), data.operators, options.max_length, kPeriodicModels,
                       std::llround(kPeriodicShare * static_cast<double>(budget)), rational);
    take_while_room(start);
    best = std::min(best, start.criterion);
  }
  if (options.exponential_start) {
    // Only fits better than the other starts' best are planted.
    RationalStart start =
        exponential_start(task_.train(), data.operators, options.max_length, kExponentialModels,
                          std::llround(kExponentialShare * static_cast<double>(budget)), best);
    take_while_room(start);
  }
  if (options.short_start > 0.0) {
    ShortLimits limits;
    limits.max_length = static_cast<int16_t>(std::min<int>(kShortLongest, options.max_length));
    limits.most_passes = std::llround(options.short_start * static_cast<double>(budget));
    limits.per_length = kShortPerLength;
    limits.exact_error = kExactUnexplained;
    ShortStart start = short_start(task_.train(), data.operators, limits);
    task_.set_evaluations(task_.evaluations() + start.passes);
    for (const ShortFormula& formula : start.formulas) {
      if (!plant(formula.nodes, formula.values)) break;
    }
  }
}

bool Island::plant(std::span<const Node> nodes, std::span<const float> values) {
  auto position = static_cast<int16_t>(planted_ + 1);
  if (position >= population_->size()) return false;
  Individual planted(params_, task_.picker(), task_.primitives(), nodes, values);
  population_->member(position)->copy_from(planted);
  population_->refresh_member(position);
  ++planted_;
  return true;
}

void Island::offer(const Individual& member) {
  // The front keeps the plain error, so that lengths compare by accuracy alone.
  auto plain = static_cast<float>(-task_.unexplained(member.fitness(), member.length()));
  front_.offer(member, member.length(),
               member.fitness() > DataTask::kWorstScore ? plain : member.fitness());
}

double Island::best_unexplained() const {
  const Individual& best = *population_->best();
  return task_.unexplained(best.fitness(), best.length());
}

void Island::step() {
  ScopedRandomSource installed(random_);
  Individual& placed = *population_->step();
  offer(placed);
  if (restart_after_ > 0) watch_stagnation();
}

uint16_t Island::regrown_count() const {
  auto count = std::lround(restart_share_ * population_->size());
  return static_cast<uint16_t>(std::clamp<long>(count, 1, population_->size() - 1));
}

void Island::watch_stagnation() {
  if (population_->seeding() != 0) return;
  double error = best_unexplained();
  // Rescoring with the constants' optimisation nudges the best down a little at a time:
  // only a clear gain counts.
  if (error < (1.0 - kFrontGain) * gain_mark_) {
    gain_mark_ = error;
    stagnant_steps_ = 0;
    return;
  }
  if (++stagnant_steps_ < restart_after_) return;
  // With the front kept, the new members start beside the best formula of every length
  // on the front: the parts of the search's best at each size, not a few near-copies of
  // one formula.
  std::vector<std::unique_ptr<Individual>> kept;
  std::vector<const Individual*> planted;
  if (restart_front_) {
    size_t room = population_->size() - restart_keep_;
    if (restart_share_ < 1.0) room = regrown_count();
    for (int16_t length : front_.front()) {
      if (kept.size() == room) break;
      const LengthFront::Entry& entry = front_.at(length);
      kept.push_back(std::make_unique<Individual>(params_, task_.picker(), task_.primitives(),
                                                  entry.nodes, entry.values));
      planted.push_back(kept.back().get());
    }
  }
  if (restart_share_ < 1.0) {
    population_->regrow_last(regrown_count(), planted);
  } else {
    population_->regrow(restart_keep_, planted);
  }
  stagnant_steps_ = 0;
  ++restarts_;
}

void run_island(Island& island, const FitOptions& options, const std::atomic<bool>* stop,
                const ProgressFn& progress, SearchResult& result) {
  // The clock is read every kClockSteps steps: often enough for a time budget in whole
  // seconds, rarely enough to cost nothing.
  constexpr int64_t kClockSteps = 64;
  int32_t start = wall_seconds();
  int32_t last_report = start;
  Progress report;
  report.step_budget = options.steps;
  report.time_budget = options.time;
  auto tell = [&](int32_t now) {
    if (!progress) return;
    report.steps = result.steps;
    report.elapsed = now - start;
    double nmse = island.best_unexplained();
    report.best_score = static_cast<float>(-nmse);
    report.train_r2 = 1.0 - nmse;
    report.train_rmse = std::sqrt(std::max(0.0, nmse * island.task().target_variance()));
    progress(report);
  };
  for (;;) {
    if (options.steps != 0 && result.steps >= options.steps) break;
    if (options.evaluations != 0 && island.task().evaluations() >= options.evaluations) break;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      result.stopped = true;
      break;
    }
    if (result.steps % kClockSteps == 0) {
      int32_t now = wall_seconds();
      if (options.time != 0 && now - start >= options.time) break;
      if (now != last_report) {
        last_report = now;
        tell(now);
      }
    }
    island.step();
    ++result.steps;
    if (options.stop_when_exact && options.migrate_every > 0 &&
        result.steps % options.migrate_every == 0 &&
        island.best_unexplained() <= island.task().error_floor()) {
      break;
    }
  }
  int32_t end = wall_seconds();
  result.elapsed = end - start;
  tell(end);
}

FittedFormula fit_formula(Island& island, const FitData& data, std::span<const Node> nodes,
                          std::span<const float> values) {
  DataTask& task = island.task();
  Individual individual(island.params(), task.picker(), task.primitives(), nodes, values);
  FittedFormula formula;
  formula.nodes.assign(nodes.begin(), nodes.end());
  formula.values.assign(individual.values(), individual.values() + individual.length());
  DataView train = data.train();
  LinearFit fit = task.linear_fit(individual, train);
  if (fit.valid) {
    formula.a = fit.a;
    formula.b = fit.b;
    // An offset below float32 rounding of the formula's values is rounding, not part of
    // the formula: sqrt(x), not sqrt(x) + 1.2499439e-08.
    std::vector<float> f(static_cast<size_t>(train.rows));
    task.evaluate(individual, train, f);
    double largest = 0.0;
    for (float v : f) largest = std::max(largest, std::fabs(fit.b * v));
    if (std::fabs(fit.a) <= 0x1p-24 * largest) formula.a = 0.0;
  } else {
    // A constant expression: the best scaling is the target's mean.
    double mean = 0.0;
    for (int64_t r = 0; r < train.rows; ++r) mean += train.target[r];
    formula.a = mean / static_cast<double>(train.rows);
    formula.b = 0.0;
  }
  return formula_with_scaling(island, data, nodes, formula.values, formula.a, formula.b);
}

FittedFormula formula_with_scaling(Island& island, const FitData& data, std::span<const Node> nodes,
                                   std::span<const float> values, double a, double b) {
  DataTask& task = island.task();
  Individual individual(island.params(), task.picker(), task.primitives(), nodes, values);
  FittedFormula formula;
  formula.nodes.assign(nodes.begin(), nodes.end());
  formula.values.assign(individual.values(), individual.values() + individual.length());
  formula.a = a;
  formula.b = b;
  formula.train = measure(task, individual, data.train(), a, b);
  formula.validation = measure(task, individual, data.validation(), a, b);
  formula.test = measure(task, individual, data.test(), a, b);
  std::ostringstream text;
  individual.write(0, text);
  formula.expression = text.str().substr(1);  // the writer leads with a blank
  Vocabulary vocabulary{data.variables, data.operators, formula.values};
  formula.infix = infix(nodes, vocabulary, a, b);
  formula.infix_full = infix(nodes, vocabulary, a, b, Digits::kFull);
  return formula;
}

ScoreHistory::ScoreHistory() { points_.reserve(kMostPoints); }

void ScoreHistory::note(int64_t steps, int64_t evaluations, float score, bool always) {
  if (!points_.empty()) {
    HistoryPoint& last = points_.back();
    assert(steps >= last.steps && evaluations >= last.evaluations);
    // Migrants arrive at the step of the island's last improvement, evaluated: a point
    // of its own then, so that the earlier one keeps its place on the evaluations.
    bool same = steps == last.steps && evaluations == last.evaluations;
    if (!(score > last.score)) {
      if (!always || same) return;
      score = std::max(score, last.score);
    }
    if (same) {
      last.score = score;
      return;
    }
  }
  if (points_.size() == kMostPoints) {
    // Keeps the first point, every second one after it and the last.
    size_t kept = 1;
    for (size_t k = 2; k + 1 < points_.size(); k += 2) points_[kept++] = points_[k];
    points_[kept++] = points_.back();
    points_.resize(kept);
  }
  points_.push_back(HistoryPoint{steps, evaluations, score});
}

void ScoreHistory::restore(const std::vector<HistoryPoint>& points) {
  assert(points.size() <= kMostPoints);
  points_.assign(points.begin(), points.end());
}

namespace {

// The unexplained share of the variance, at least kExactUnexplained.
double unexplained(const FittedFormula& f) { return std::max(1.0 - f.train.r2, kExactUnexplained); }

// Accuracy gained per added node by `f` over the front entry `before` it.
double gain_per_node(const FittedFormula& before, const FittedFormula& f) {
  return std::log(unexplained(before) / unexplained(f)) / (f.length() - before.length());
}

size_t by_score(const std::vector<FittedFormula>& front) {
  double lowest = unexplained(front[0]);
  for (const FittedFormula& f : front) lowest = std::min(lowest, unexplained(f));
  size_t chosen = front.size() - 1;
  double best = -1.0;
  for (size_t k = 0; k < front.size(); ++k) {
    if (!(unexplained(front[k]) <= kNearBest * lowest)) continue;
    // The first entry has nothing before it: it gains everything.
    double gain =
        k == 0 ? std::numeric_limits<double>::infinity() : gain_per_node(front[k - 1], front[k]);
    if (gain > best) {
      best = gain;
      chosen = k;
    }
  }
  return chosen;
}

size_t by_accuracy(const std::vector<FittedFormula>& front) {
  size_t chosen = 0;
  for (size_t k = 1; k < front.size(); ++k) {
    if (unexplained(front[k]) < unexplained(front[chosen])) chosen = k;
  }
  return chosen;
}

// The mean squared error of `f` over every training row, those the search saw and the
// validation rows together; NaN where it is not finite on every one of them.
double all_rows_mse(const FittedFormula& f) {
  if (f.train.nonfinite != 0 || f.validation.nonfinite != 0) return std::nan("");
  auto train = static_cast<double>(f.train.rows);
  auto validation = static_cast<double>(f.validation.rows);
  return (train * f.train.rmse * f.train.rmse +
          validation * f.validation.rmse * f.validation.rmse) /
         (train + validation);
}

size_t by_validation(const std::vector<FittedFormula>& front) {
  auto usable = [](const FittedFormula& f) {
    return f.validation.rows > 0 && f.validation.nonfinite == 0 && std::isfinite(f.validation.rmse);
  };
  const FittedFormula* lowest = nullptr;
  for (const FittedFormula& f : front) {
    if (usable(f) && (lowest == nullptr || f.validation.rmse < lowest->validation.rmse)) {
      lowest = &f;
    }
  }
  if (lowest == nullptr) return by_score(front);
  // The entries the validation rows cannot tell from the lowest: within kNearBestValidation
  // of its MSE or one standard error of it, or exact to rounding there as well.
  double lowest_mse = lowest->validation.rmse * lowest->validation.rmse;
  double bound =
      std::max(kNearBestValidation * lowest_mse, lowest_mse + lowest->validation.mse_error);
  auto candidate = [&](const FittedFormula& f) {
    return usable(f) && (f.validation.rmse * f.validation.rmse <= bound ||
                         1.0 - f.validation.r2 <= kExactUnexplained);
  };
  // Of those, the one of the lowest n log(MSE) + length log(n) over all n training rows
  // (the Bayesian information criterion, a node counted as a parameter): on noisy rows a
  // node must cut the error by more than the noise's share, on exact ones the error
  // decides. The MSE counts at least kExactUnexplained of the target's variance, so that
  // of fits exact to rounding the shortest wins.
  double variance = 0.0;
  for (const FittedFormula& f : front) {
    if (f.train.r2 < 1.0 && std::isfinite(f.train.rmse)) {
      variance = f.train.rmse * f.train.rmse / (1.0 - f.train.r2);
      break;
    }
  }
  size_t chosen = front.size();
  double least = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < front.size(); ++k) {
    double mse = all_rows_mse(front[k]);
    if (!candidate(front[k]) || !std::isfinite(mse)) continue;
    auto n = static_cast<double>(front[k].train.rows + front[k].validation.rows);
    double floored = std::max(mse, kExactUnexplained * variance);
    if (!(floored > 0.0)) return k;
    double criterion = n * std::log(floored) + std::log(n) * front[k].length();
    if (criterion < least) {
      least = criterion;
      chosen = k;
    }
  }
  if (chosen < front.size()) return chosen;
  for (size_t k = 0; k < front.size(); ++k) {
    if (candidate(front[k])) return k;
  }
  return by_score(front);
}

}  // namespace

Select select_named(const std::string& name) {
  if (name == "score") return Select::kScore;
  if (name == "accuracy") return Select::kAccuracy;
  if (name == "validation") return Select::kValidation;
  throw FitError(ErrorKind::kUsage,
                 "--select: '" + name + "' is not a rule (score, accuracy or validation)");
}

size_t chosen_formula(const std::vector<FittedFormula>& front, Select rule) {
  assert(!front.empty());
  switch (rule) {
    case Select::kScore:
      return by_score(front);
    case Select::kAccuracy:
      return by_accuracy(front);
    case Select::kValidation:
      return by_validation(front);
  }
  return by_score(front);
}

SearchResult run_search(const FitData& data, const FitOptions& options,
                        const std::atomic<bool>* stop, const ProgressFn& progress) {
  Island island(data, options, options.seed);
  island.plant_starts(data, options);
  SearchResult result;
  run_island(island, options, stop, progress, result);
  SearchResult found =
      result_from_front(island, data, island.front(), select_named(options.select), options.snap);
  found.steps = result.steps;
  found.evaluations += island.task().evaluations();
  found.elapsed = result.elapsed;
  found.stopped = result.stopped;
  return found;
}

SearchResult result_from_front(Island& island, const FitData& data, const LengthFront& front,
                               Select rule, bool snap) {
  SearchResult result;
  for (int16_t length : front.front()) {
    const LengthFront::Entry& entry = front.at(length);
    result.front.push_back(fit_formula(island, data, entry.nodes, entry.values));
  }
  if (!result.front.empty()) {
    // The choice is made on the formulas as the search found them, so that snapping
    // changes the reported formula's constants, never which formula it is: on a few noisy
    // rows, the constants of a long formula fitted on and snapped can make it look better
    // on the validation rows than it is.
    size_t chosen = chosen_formula(result.front, rule);
    if (snap) {
      for (FittedFormula& f : result.front) {
        SnapCount count;
        f = snap_formula(island, data, f, &count);
        result.evaluations += count.passes;
      }
    }
    for (size_t k = 1; k < result.front.size(); ++k) {
      result.front[k].score = gain_per_node(result.front[k - 1], result.front[k]);
    }
    result.best = result.front[chosen];
  } else {
    // Nothing varied over the training rows (every input is constant there): the best
    // member, constant, scaled to the target's mean.
    const Individual& best = *island.population().best();
    std::vector<Node> nodes(best.nodes(), best.nodes() + best.length());
    std::vector<float> values(best.values(), best.values() + best.length());
    result.best = fit_formula(island, data, nodes, values);
  }
  return result;
}

}  // namespace vintrel
