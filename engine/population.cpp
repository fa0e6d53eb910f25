#include "engine/population.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "engine/rnd.h"
#include "platform/clock.h"

namespace vintrel {

namespace {

constexpr int16_t kMaxCapacity = 1000;

// Whether two individuals hold the same expression: nodes and node values alike.
bool same_expression(const Individual& a, const Individual& b) {
  auto length = static_cast<size_t>(a.length());
  if (a.length() != b.length() || std::memcmp(a.nodes(), b.nodes(), sizeof(Node) * length) != 0) {
    return false;
  }
  if (a.has_values() != b.has_values()) return false;
  return !a.has_values() || std::memcmp(a.values(), b.values(), sizeof(float) * length) == 0;
}

// A digest of an expression's nodes and node values, what same_expression compares, taken
// eight bytes at a time.
uint64_t expression_digest(const Individual& a) {
  uint64_t digest = 0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(a.length() + 1);
  auto mix = [&digest](const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < bytes; k += 8) {
      uint64_t word = 0;
      std::memcpy(&word, p + k, std::min<size_t>(8, bytes - k));
      digest = (digest ^ word) * 0xBF58476D1CE4E5B9ULL;
      digest ^= digest >> 31;
    }
  };
  auto length = static_cast<size_t>(a.length());
  mix(a.nodes(), sizeof(Node) * length);
  if (a.has_values()) mix(a.values(), sizeof(float) * length);
  return digest;
}

// A fitness for ranking members: a NaN (no score) below every score.
float ranked(float fitness) { return std::isnan(fitness) ? -INFINITY : fitness; }

// The median of values[0..count-1] (count >= 1), the mean of the two middle ones for an
// even count; reorders them.
float median_of(float* values, size_t count) {
  float* middle = values + count / 2;
  std::nth_element(values, middle, values + count);
  if (count % 2 != 0) return *middle;
  float lower = *std::max_element(values, middle);
  return lower + (*middle - lower) / 2;
}

}  // namespace

Population::Population(Task& task, RunParams& params, uint16_t size)
    : params_(&params), task_(&task) {
  if (size < kMinSize || size > kMaxSize) {
    throw std::invalid_argument("Population: size must be 2 to 16383");
  }
  PickTable& picker = task.prepare(params);
  start_time_ = wall_seconds();
  best_index_ = 0;
  if (params.max_expr_len() > kMaxCapacity) params.set_max_expr_len(kMaxCapacity);
  if (params.max_expr_len() < 1) throw std::invalid_argument("Population: max_expr_len is below 1");
  size_ = size;
  members_.reserve(size);
  for (uint16_t i = 0; i < size; ++i) {
    members_.push_back(std::make_unique<Individual>(params, picker, task.primitives()));
  }
  refresh_tables();
  if (params.lexicase_selection != 0) prepare_cases(0);
  seeding_ = 1;
  next_to_seed_ = 1;
  evaluate_member(0);
}

Population::Population(Task& task, RunParams& params) : params_(&params), task_(&task) {}

float Population::evaluate_member(int16_t i) {
  if (params_->lexicase_selection != 0 && !cases_ready_) prepare_cases(scored_count());
  task_->fitness(*members_[static_cast<size_t>(i)]);
  return settle_scored(i);
}

float Population::evaluate_child(int16_t i, float victim, float parent) {
  if (params_->lexicase_selection != 0 && !cases_ready_) prepare_cases(scored_count());
  task_->child_fitness(*members_[static_cast<size_t>(i)], victim, parent);
  return settle_scored(i);
}

float Population::settle_scored(int16_t i) {
  Individual& scored = *members_[static_cast<size_t>(i)];
  if (params_->lexicase_selection != 0 && !defer_cases_) {
    store_case_errors(static_cast<size_t>(i), true);
  }
  note_best(i);
  scored.set_birth(step_count_);
  refresh_member(i);
  return scored.fitness();
}

void Population::note_best(int16_t i) {
  float f = members_[static_cast<size_t>(i)]->fitness();
  if (f > best_fitness_) {
    best_index_ = i;
    best_fitness_ = f;
  } else if (best_index_ == i) {
    // The best member's position was rescored lower: search again among the members
    // scored so far. Among equal fitnesses the lowest position wins.
    int n = seeding_ != 0 ? next_to_seed_ : size_;
    best_index_ = 0;
    best_fitness_ = members_[0]->fitness();
    for (int j = 1; j < n; ++j) {
      float candidate = members_[static_cast<size_t>(j)]->fitness();
      if (candidate > best_fitness_) {
        best_index_ = static_cast<int16_t>(j);
        best_fitness_ = candidate;
      }
    }
  }
}

void Population::refresh_member(int16_t i) {
  if (scores_.size() != size_) {
    refresh_tables();
    return;
  }
  const Individual& m = *members_[static_cast<size_t>(i)];
  scores_[static_cast<size_t>(i)] = m.fitness();
  births_[static_cast<size_t>(i)] = m.birth();
  if (!digests_.empty()) {
    unlist_twin(i);
    digests_[static_cast<size_t>(i)] = expression_digest(m);
    list_twin(i);
  }
}

void Population::refresh_tables() {
  scores_.resize(size_);
  births_.resize(size_);
  digests_.resize(params_->reuse_duplicates != 0 ? size_ : 0);
  // At most half full, so that a probe ends soon.
  size_t slots = 0;
  if (!digests_.empty()) {
    slots = 4;
    while (slots < 2 * static_cast<size_t>(size_)) slots *= 2;
  }
  twin_slots_.assign(slots, -1);
  for (size_t i = 0; i < size_; ++i) {
    scores_[i] = members_[i]->fitness();
    births_[i] = members_[i]->birth();
    if (!digests_.empty()) {
      digests_[i] = expression_digest(*members_[i]);
      list_twin(static_cast<int16_t>(i));
    }
  }
}

size_t Population::twin_home(uint64_t digest) const {
  return static_cast<size_t>(digest >> 32) & (twin_slots_.size() - 1);
}

void Population::list_twin(int16_t i) {
  size_t mask = twin_slots_.size() - 1;
  size_t slot = twin_home(digests_[static_cast<size_t>(i)]);
  while (twin_slots_[slot] >= 0) slot = (slot + 1) & mask;
  twin_slots_[slot] = i;
}

void Population::unlist_twin(int16_t i) {
  size_t mask = twin_slots_.size() - 1;
  size_t hole = twin_home(digests_[static_cast<size_t>(i)]);
  while (twin_slots_[hole] != i) hole = (hole + 1) & mask;
  // Linear probing without markers: each later entry of the run whose home is not
  // between the hole and itself moves back into the hole.
  for (size_t next = (hole + 1) & mask; twin_slots_[next] >= 0; next = (next + 1) & mask) {
    size_t home = twin_home(digests_[static_cast<size_t>(twin_slots_[next])]);
    bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    twin_slots_[hole] = twin_slots_[next];
    hole = next;
  }
  twin_slots_[hole] = -1;
}

int16_t Population::find_twin(const Individual& child) const {
  assert(!twin_slots_.empty());
  uint64_t digest = expression_digest(child);
  size_t mask = twin_slots_.size() - 1;
  // The lowest position among the twins, not the first the probes meet: the probes' order
  // follows the table's history, which a resumed run, rebuilding the table, does not
  // share, and twins differ in their births.
  int16_t lowest = -1;
  for (size_t slot = twin_home(digest); twin_slots_[slot] >= 0; slot = (slot + 1) & mask) {
    int16_t i = twin_slots_[slot];
    if ((lowest < 0 || i < lowest) && digests_[static_cast<size_t>(i)] == digest &&
        same_expression(child, *members_[static_cast<size_t>(i)])) {
      lowest = i;
    }
  }
  return lowest;
}

int32_t Population::age(int16_t i) const {
  // Wrapping subtraction: births and step counts are 32-bit, and so is an age.
  auto born = static_cast<uint32_t>(births_[static_cast<size_t>(i)]);
  return static_cast<int32_t>(static_cast<uint32_t>(step_count_) - born);
}

int16_t Population::pick_victim() {
  auto n = static_cast<int16_t>(size_);
  int16_t v = rnd(n);
  if (params_->victim_worst_of_window != 0) return worst_in_window(v);
  int16_t k = params_->victim_tournament_size();
  if (k <= 1) return v;
  int32_t limit = params_->victim_age_limit();
  if (age(v) >= limit) return v;  // an old first candidate goes without a contest
  for (int32_t count = 1; count < k; ++count) {
    int16_t u = rnd(n);
    if (age(u) < limit) {
      v = u;  // a young candidate becomes the victim and ends the contest
      break;
    }
    if (scores_[static_cast<size_t>(u)] > scores_[static_cast<size_t>(v)]) {
      v = u;
    }
  }
  return v;
}

int16_t Population::worst_in_window(int16_t centre) const {
  const int32_t width = window_width();
  size_t worst = window_position(centre, width, 0);
  float lowest = ranked(scores_[worst]);
  for (int32_t offset = 1; offset < width; ++offset) {
    size_t candidate = window_position(centre, width, offset);
    float score = ranked(scores_[candidate]);
    if (score < lowest) {
      worst = candidate;
      lowest = score;
    }
  }
  return static_cast<int16_t>(worst);
}

int32_t Population::window_width() const {
  int32_t width = params_->deme_width();
  if (width == 0 || static_cast<uint16_t>(width) > size_) width = size_;
  return width;
}

size_t Population::window_position(int16_t victim, int32_t width, int32_t offset) const {
  // size + victim - width/2 + an offset below width lies in [size/2, 3 * size): the
  // position modulo size is that less size once or twice.
  const int32_t size = size_;
  int32_t position = size + victim - width / 2 + offset;
  if (position >= size) position -= size;
  if (position >= size) position -= size;
  return static_cast<size_t>(position);
}

size_t Population::parent_position(int16_t victim) {
  return params_->lexicase_selection != 0 ? lexicase_parent(victim) : tournament_parent(victim);
}

Individual* Population::select_parent(int16_t victim) {
  return members_[parent_position(victim)].get();
}

size_t Population::tournament_parent(int16_t victim) {
  const int32_t width = window_width();
  auto draw = [&] { return window_position(victim, width, rnd(static_cast<int16_t>(width))); };
  size_t parent = draw();
  float best = scores_[parent];
  for (int16_t t = 1; t < params_->tournament_size(); ++t) {
    size_t candidate = draw();
    float score = scores_[candidate];
    // Selects, not a branch: whether a candidate wins is a coin toss no processor can
    // predict.
    bool wins = score > best;
    parent = wins ? candidate : parent;
    best = wins ? score : best;
  }
  return parent;
}

size_t Population::lexicase_parent(int16_t victim) {
  assert(cases_ready_ && case_count_ > 0);
  const int32_t width = window_width();
  size_t left = 0;
  if (params_->lexicase_pool > 0) {
    for (int16_t k = 0; k < params_->lexicase_pool; ++k) {
      pool_[left++] = window_position(victim, width, rnd(static_cast<int16_t>(width)));
    }
  } else {
    for (int32_t offset = 0; offset < width; ++offset) {
      pool_[left++] = window_position(victim, width, offset);
    }
  }
  std::iota(case_order_.begin(), case_order_.end(), int16_t{0});
  float* finite = case_scratch_.data();
  // Those left with the same errors on every case stay together on any case: the draw
  // among them is all that is left to do. Clones are common in a steady-state population.
  auto alike = [&] {
    uint64_t digest = case_digests_[pool_[0]];
    for (size_t j = 1; j < left; ++j) {
      if (case_digests_[pool_[j]] != digest) return false;
    }
    return true;
  };
  for (auto cases = static_cast<int16_t>(case_count_); cases > 0 && left > 1 && !alike(); --cases) {
    // The next case, drawn among those not taken yet.
    int16_t pick = rnd(cases);
    auto c = static_cast<size_t>(case_order_[static_cast<size_t>(pick)]);
    case_order_[static_cast<size_t>(pick)] = case_order_[static_cast<size_t>(cases - 1)];
    size_t count = 0;
    float lowest = INFINITY;
    float highest = -INFINITY;
    for (size_t j = 0; j < left; ++j) {
      float e = case_error(pool_[j], c);
      if (!std::isfinite(e)) continue;
      finite[count++] = e;
      lowest = std::min(lowest, e);
      highest = std::max(highest, e);
    }
    if (count == 0) continue;  // nobody is finite here: the case tells them not apart
    float limit = lowest;      // and where all finite errors are equal, epsilon is 0
    if (highest > lowest) {
      float median = median_of(finite, count);
      for (size_t j = 0; j < count; ++j) finite[j] = std::fabs(finite[j] - median);
      limit = lowest + median_of(finite, count);
    }
    size_t kept = 0;
    for (size_t j = 0; j < left; ++j) {
      float e = case_error(pool_[j], c);
      if (std::isfinite(e) && e <= limit) pool_[kept++] = pool_[j];
    }
    left = kept;
  }
  return left == 1 ? pool_[0] : pool_[static_cast<size_t>(rnd(static_cast<int16_t>(left)))];
}

void Population::prepare_cases(int scored) {
  if (cases_ready_) return;
  case_count_ = task_->case_count();
  if (case_count_ < 1 || case_count_ > INT16_MAX) {
    throw std::invalid_argument(
        "Population: lexicase selection needs a task with 1 to 32767 cases");
  }
  auto cases = static_cast<size_t>(case_count_);
  case_errors_.assign(cases * size_, INFINITY);
  case_digests_.assign(size_, 0);
  case_order_.resize(cases);
  size_t candidates =
      std::max<size_t>(size_, static_cast<size_t>(std::max<int16_t>(params_->lexicase_pool, 0)));
  pool_.resize(candidates);
  case_scratch_.resize(std::max(cases, candidates));
  cases_ready_ = true;
  for (int i = 0; i < scored; ++i) store_case_errors(static_cast<size_t>(i), false);
}

void Population::store_case_errors(size_t i, bool just_scored) {
  auto cases = static_cast<size_t>(case_count_);
  task_->case_errors(*members_[i], just_scored, std::span<float>(case_scratch_.data(), cases));
  // FNV-1a over the errors' bits.
  uint64_t digest = 0xCBF29CE484222325ULL;
  for (size_t c = 0; c < cases; ++c) {
    case_error(i, c) = case_scratch_[c];
    digest = (digest ^ std::bit_cast<uint32_t>(case_scratch_[c])) * 0x100000001B3ULL;
  }
  case_digests_[i] = digest;
}

Individual* Population::step() {
  // A derived population that filled in its members itself has no tables yet.
  if (scores_.size() != size_ || (params_->reuse_duplicates != 0) != (digests_.size() == size_)) {
    refresh_tables();
  }
  if (params_->lexicase_selection != 0 && !cases_ready_) prepare_cases(scored_count());
  // Wrapping, as ages are: a run may go on past 2^31 steps.
  step_count_ = static_cast<int32_t>(static_cast<uint32_t>(step_count_) + 1u);
  if (seeding_ != 0) {
    uint16_t p = next_to_seed_;
    evaluate_member(static_cast<int16_t>(p));
    next_to_seed_ = static_cast<uint16_t>(p + 1);
    if (next_to_seed_ >= size_) seeding_ = 0;
    return member(static_cast<int16_t>(p));
  }

  int16_t v = pick_victim();
  int16_t xover = params_->xover_weight();
  int16_t mutation = params_->mutation_weight();
  int16_t copy = params_->copy_weight();
  int16_t values = params_->value_mutation_weight;
  int16_t subtree = params_->subtree_mutation_weight;
  int16_t insert = params_->insert_mutation_weight;
  int16_t removal = params_->delete_mutation_weight;
  int16_t prune = params_->prune_mutation_weight;
  // The structural mutations' share comes last, so that the others' draws stay without it.
  auto structural = static_cast<int16_t>(xover + mutation + copy + values + subtree);
  // The sum's share comes after theirs, for the same reason.
  const int16_t sum = params_->sum_weight;
  const auto summed = static_cast<int16_t>(structural + insert + removal + prune);
  int16_t r = rnd(static_cast<int16_t>(summed + sum));
  // Every parent choice is a tournament: it is the only selection method there is.
  // The child is built in the spare, never in the victim, so a victim that was a
  // parent is intact while the child is built.
  bool scored = true;
  bool copied = false;
  size_t first = params_->lexicase_mates_only != 0 ? tournament_parent(v) : parent_position(v);
  Individual* parent1 = members_[first].get();
  // The child's place: the victim's, or under crowding its first parent's.
  const int16_t rule = params_->replacement;
  const auto place = rule == RunParams::kReplaceParent ? static_cast<int16_t>(first) : v;
  const auto at = static_cast<size_t>(place);
  // Read before the place's storage goes: the scores a screened child is measured by, and
  // under a replacement rule the score the child has to reach.
  float victim_score = scores_[at];
  float parent_score = scores_[first];
  const float rival = rule == RunParams::kReplaceWorseVictim ? victim_score : parent_score;
  Individual& child = spare_for(*parent1);
  if (r < xover) {
    Individual* parent2 = select_parent(v);
    parent1->crossover_into(*parent2, child);
  } else {
    child.copy_from(*parent1);
    if (r < xover + mutation) {
      child.mutate();
    } else if (sum > 0 && r >= summed) {
      // The term's parent is chosen as a crossover's mate is.
      child.add_term(*select_parent(v));
    } else if (prune > 0 && r >= structural + insert + removal) {
      child.prune_to_leaf();
    } else if (removal > 0 && r >= structural + insert) {
      child.delete_node();
    } else if (insert > 0 && r >= structural) {
      child.insert_node();
    } else if (subtree > 0 && r >= xover + mutation + copy + values) {
      child.regrow_subtree(*parent1, params_->subtree_depth);
    } else if (values > 0 && r >= xover + mutation + copy) {
      task_->mutate_values(child);
    } else {
      scored = params_->rescore_copies() != 0;
      copied = true;
    }
  }
  // Unlike an unscored copy's, the score an unchanged child keeps counts for the best.
  bool unchanged =
      scored && !copied && params_->rescore_unchanged == 0 && same_expression(child, *parent1);
  // A child that is a member's twin takes what scoring the member gave.
  int16_t twin = scored && !unchanged && params_->reuse_duplicates != 0 ? find_twin(child) : -1;
  float twin_fitness = twin >= 0 ? members_[static_cast<size_t>(twin)]->fitness() : 0.0f;
  // As a copy of its first parent, the child has that parent's birth until scored.
  child.set_birth(twin >= 0 ? members_[static_cast<size_t>(twin)]->birth() : parent1->birth());
  const bool lexicase = params_->lexicase_selection != 0;
  const int16_t best_before = best_index_;
  const float best_fitness_before = best_fitness_;
  // The place's storage becomes the next spare.
  std::swap(members_[at], spare_);
  // Scoring refreshes the member's entries in the tables; an unscored copy needs it here.
  if (twin >= 0) {
    member(place)->set_fitness(twin_fitness);
    note_best(place);
    refresh_member(place);
  } else if (unchanged) {
    note_best(place);
    refresh_member(place);
  } else if (scored) {
    // The child's errors go into the place's row only once it keeps the place, so that
    // one turned away leaves the row as it was.
    defer_cases_ = lexicase;
    if (params_->screen_children != 0) {
      evaluate_child(place, victim_score, parent_score);
    } else {
      evaluate_member(place);
    }
    defer_cases_ = false;
  } else {
    refresh_member(place);
  }
  const bool kept = rule == RunParams::kReplaceVictim || members_[at]->fitness() >= rival;
  if (kept && lexicase) {
    // An unscored child has its first parent's expression (or its twin's), and so its
    // errors on the cases; a scored one has those its scoring left in the task.
    size_t same = twin >= 0 ? static_cast<size_t>(twin) : first;
    if (unchanged || !scored || twin >= 0) {
      if (same != at) {
        for (size_t c = 0; c < static_cast<size_t>(case_count_); ++c)
          case_error(at, c) = case_error(same, c);
        case_digests_[at] = case_digests_[same];
      }
    } else {
      store_case_errors(at, true);
    }
  }
  if (kept) return member(place);
  // Turned away (a NaN score too): the member it would have replaced goes back, as it was.
  std::swap(members_[at], spare_);
  best_index_ = best_before;
  best_fitness_ = best_fitness_before;
  refresh_member(place);
  return spare_.get();
}

Individual& Population::spare_for(const Individual& parent) {
  // Only a plain individual of the parent's capacity can take a copy of it; anything
  // else (a derived population's own kind) goes, and a copy takes its place.
  const Individual* spare = spare_.get();
  if (spare == nullptr || typeid(*spare) != typeid(Individual) ||
      spare->capacity() != parent.capacity()) {
    spare_ = std::make_unique<Individual>(parent);
  }
  return *spare_;
}

Individual* Population::run_until(int32_t deadline, int32_t budget, float target) {
  Individual* last = step();
  for (int64_t n = 1;; ++n) {
    if (deadline != 0 && wall_seconds() >= deadline) break;
    if (budget != 0 && n >= budget) break;
    if (last->fitness() >= target) break;
    if (stop_requested() != 0) break;
    last = step();
  }
  return last;
}

void Population::regrow(uint16_t keep, std::span<const Individual* const> planted) {
  assert(keep >= 1 && keep < size_ && planted.size() <= static_cast<size_t>(size_ - keep));
  // A selection of the best few, in place: keep is small beside the population.
  for (size_t k = 0; k < keep; ++k) {
    size_t best = k;
    for (size_t i = k + 1; i < size_; ++i) {
      if (ranked(members_[i]->fitness()) > ranked(members_[best]->fitness())) best = i;
    }
    std::swap(members_[k], members_[best]);
    if (cases_ready_) {
      for (size_t c = 0; c < static_cast<size_t>(case_count_); ++c) {
        std::swap(case_error(k, c), case_error(best, c));
      }
      std::swap(case_digests_[k], case_digests_[best]);
    }
  }
  grow_from(keep, planted);
  best_index_ = 0;
  best_fitness_ = members_[0]->fitness();
}

void Population::regrow_last(uint16_t count, std::span<const Individual* const> planted) {
  assert(count >= 1 && count < size_ && planted.size() <= count);
  const size_t first = size_ - count;
  grow_from(first, planted);
  best_index_ = 0;
  best_fitness_ = ranked(members_[0]->fitness());
  for (size_t i = 1; i < first; ++i) {
    float f = ranked(members_[i]->fitness());
    if (f > best_fitness_) {
      best_index_ = static_cast<int16_t>(i);
      best_fitness_ = f;
    }
  }
  best_fitness_ = members_[static_cast<size_t>(best_index_)]->fitness();
}

void Population::grow_from(size_t first, std::span<const Individual* const> planted) {
  for (size_t i = first; i < size_; ++i) {
    Individual& fresh = *members_[i];
    size_t k = i - first;
    if (k < planted.size()) {
      fresh.copy_from(*planted[k]);
    } else {
      fresh.grow_anew();
    }
    // Unscored until its seeding step: below every score, so that nothing picks it first.
    fresh.set_fitness(kFloorFitness);
    fresh.set_birth(step_count_);
  }
  seeding_ = 1;
  next_to_seed_ = static_cast<uint16_t>(first);
  refresh_tables();
}

int16_t Population::stop_requested() { return stop_flag_; }

}  // namespace vintrel
