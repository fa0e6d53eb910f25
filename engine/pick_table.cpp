#include "engine/pick_table.h"

#include <stdexcept>

#include "engine/rnd.h"

namespace vintrel {

PickTable::PickTable(int16_t method, float ratio) : method_(method), ratio_(ratio) {
  // The tournament draws while its 32-bit counter, as a float, is below the ratio: above
  // 2^31 the counter would overflow before the loop ends.
  if (method == 5 && ratio > kMaxTournamentRatio) {
    throw std::invalid_argument("PickTable: a tournament's ratio must be at most 2^31 draws");
  }
  clear();
}

void PickTable::clear() {
  count_ = 0;
  low_index_ = 0;
  high_index_ = 0;
  weights_valid_ = 0;
  score_sum_ = 0.0f;
  reachable_valid_ = false;
}

void PickTable::add(float score, int16_t id) {
  if (count_ >= kCapacity) throw std::length_error("PickTable::add: table holds 200 entries");
  entries_[count_] = Entry{score, id};
  score_sum_ += score;
  if (count_ != 0) {
    // ">=" and "<=": among equal scores the entry added last wins both indices.
    if (entries_[low_index_].score >= score) low_index_ = count_;
    if (entries_[high_index_].score <= score) high_index_ = count_;
  }
  ++count_;
}

float PickTable::mean_score() const {
  return count_ > 0 ? score_sum_ / static_cast<float>(count_) : 0.0f;
}

void PickTable::assign_ranks() const {
  // Insertion ranking: entry i goes just above the highest-ranked earlier entry with a
  // strictly lower score, and everything above that moves up one. Among equal scores
  // the later entry therefore ends up lower.
  for (int i = 0; i < count_; ++i) {
    float r = -1.0f;
    for (int j = 0; j < i; ++j) {
      if (entries_[j].score < entries_[i].score && weights_[j] > r) r = weights_[j];
    }
    for (int j = 0; j < i; ++j) {
      if (weights_[j] > r) weights_[j] += 1.0f;
    }
    weights_[i] = r + 1.0f;
  }
}

void PickTable::compute_weights() const {
  weights_valid_ = 1;
  if (method_ == kTournament) return;  // the tournament uses the scores themselves
  float k = 0.0f;
  float base = 0.0f;
  switch (method_) {
    case 1:
      assign_ranks();
      k = count_ > 1 ? (ratio_ - 1.0f) / static_cast<float>(count_ - 1) : 0.0f;
      break;
    case 2: {
      base = lowest_score();
      float d = highest_score() - base;
      k = d != 0.0f ? (ratio_ - 1.0f) / d : 0.0f;
      break;
    }
    case 3: {
      base = mean_score();
      float d = highest_score() - base;
      k = d != 0.0f ? (ratio_ - 1.0f) / d : 0.0f;
      break;
    }
    default:
      break;
  }
  float total = 0.0f;
  for (int i = 0; i < count_; ++i) {
    float w;
    float score = entries_[i].score;
    switch (method_) {
      case 1:
        w = weights_[i] * k + 1.0f;
        break;
      case 2:
        w = (score - base) * k + 1.0f;
        break;
      case 3:
        w = (score - base) * k + 1.0f;
        if (w <= 0.0f) w = 0.01f;
        break;
      default:
        w = score > 0.0f ? score : 0.0f;
        break;
    }
    weights_[i] = w;
    total += w;
  }
  weight_total_ = total;
  // The running sums a spin compares its target with, added up in the order it would.
  float running = weights_[0];
  cumulative_[0] = running;
  cumulative_rises_ = true;
  for (int i = 1; i < count_; ++i) {
    running += weights_[i];
    cumulative_[i] = running;
    if (!(cumulative_[i] >= cumulative_[i - 1])) cumulative_rises_ = false;  // NaN too
  }
}

int16_t PickTable::spin(int32_t r) const {
  float target = static_cast<float>(r) * weight_total_ / 32767.0f;
  // The first entry whose cumulative weight reaches the target; the last one when
  // rounding leaves the target above the total.
  if (cumulative_rises_) {
    // The entries whose sums the target exceeds are then the ones before it: count
    // them, with no branch on the outcome of each comparison.
    int passed = 0;
    for (int i = 0; i + 1 < count_; ++i) passed += target > cumulative_[i] ? 1 : 0;
    return static_cast<int16_t>(passed);
  }
  int16_t p = 0;
  while (target > cumulative_[p] && p + 1 < count_) ++p;
  return p;
}

int16_t PickTable::pick() {
  if (count_ == 0) return -1;
  if (weights_valid_ == 0) compute_weights();
  if (method_ == kTournament) {
    int16_t w = rnd(count_);
    for (int32_t t = 1; static_cast<float>(t) < ratio_; ++t) {
      int16_t x = rnd(count_);
      if (entries_[x].score > entries_[w].score) w = x;
    }
    return entries_[w].id;
  }
  return entries_[spin(random15())].id;
}

bool PickTable::reachable(int16_t index) const {
  if (index < 0 || index >= count_) return false;
  if (method_ == kTournament) return true;  // rnd(count) yields every index below 32768
  if (weights_valid_ == 0) compute_weights();
  if (!reachable_valid_) {
    // Every spin is one of 32768 raw values: try them all.
    reachable_.fill(false);
    for (int32_t r = 0; r <= 32767; ++r) reachable_[spin(r)] = true;
    reachable_valid_ = true;
  }
  return reachable_[index];
}

}  // namespace vintrel
