// PickTable: draws an id at random from a fixed table of (score, id) entries.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

namespace vintrel {

// Entries are drawn either by a roulette spin over weights derived from the scores
// (methods 0 to 3) or by a tournament on the scores (method 5):
//   0  weight = score, or 0 for a score of 0 or less;
//   1  linear in rank: the lowest score weighs 1, the highest `ratio`;
//   2  linear in score: the lowest score weighs 1, the highest `ratio`;
//   3  linear in distance from the mean: the mean weighs 1, the highest score
//      `ratio`; weights of 0 or less become 0.01;
//   5  tournament of `ratio` draws (rounded up, at least 1); the earlier draw wins ties.
// Any other method code spins over method 0's weights.
//
// Call order: clear(), add() for every entry, then any number of pick() calls. The
// weights are computed at the first pick after a clear and cached until the next.
// All arithmetic on scores and weights is single precision.
class PickTable {
 public:
  static constexpr int kCapacity = 200;
  // The method code of the tournament on the scores.
  static constexpr int16_t kTournament = 5;
  // The largest ratio method 5 takes: 2^31 draws.
  static constexpr float kMaxTournamentRatio = 2147483648.0f;

  // A cleared table using `method` with its parameter `ratio`. Throws
  // std::invalid_argument for method 5 with a ratio above kMaxTournamentRatio
  // (infinity included); a NaN ratio, like any ratio up to 1, means one draw.
  PickTable(int16_t method, float ratio);

  // Empties the table and marks the weights stale; method and ratio stay.
  void clear();
  // Appends (score, id). Throws std::length_error when the table already holds
  // kCapacity entries. Among equal scores the entry added last becomes the lowest
  // (or highest).
  void add(float score, int16_t id);
  // Returns the id of an entry drawn at random, or -1 (drawing nothing) when the table
  // is empty. Roulette methods take one raw 15-bit value; the tournament takes
  // `ratio` rnd(count) draws.
  int16_t pick();
  // Whether pick() can ever return entry `index` (0 <= index < count()) with the
  // current entries. Draws nothing; works out the weights if they are stale (a cache,
  // which is why it is const).
  bool reachable(int16_t index) const;

  float highest_score() const { return entries_[high_index_].score; }
  float lowest_score() const { return entries_[low_index_].score; }
  // Mean of the scores added since the last clear, 0 for an empty table.
  float mean_score() const;

  int16_t count() const { return count_; }
  int16_t method() const { return method_; }
  float ratio() const { return ratio_; }
  // The accessors of entry `index` require 0 <= index < count().
  int16_t id(int16_t index) const {
    assert(index >= 0 && index < count_);
    return entries_[index].id;
  }
  float score(int16_t index) const {
    assert(index >= 0 && index < count_);
    return entries_[index].score;
  }
  // The cached weight of entry `index`; meaningful once a pick has computed them.
  float weight(int16_t index) const {
    assert(index >= 0 && index < count_);
    return weights_[index];
  }
  float weight_total() const { return weight_total_; }
  int16_t low_index() const { return low_index_; }
  int16_t high_index() const { return high_index_; }

 private:
  struct Entry {
    float score;
    int16_t id;
  };

  void compute_weights() const;
  void assign_ranks() const;
  // The entry that a roulette spin with raw value `r` stops at.
  int16_t spin(int32_t r) const;

  std::array<Entry, kCapacity> entries_{};
  // The weights and what follows from them are a cache of the entries.
  mutable std::array<float, kCapacity> weights_{};
  mutable int16_t weights_valid_ = 0;
  int16_t count_ = 0;
  int16_t method_;
  int16_t low_index_ = 0;
  int16_t high_index_ = 0;
  float score_sum_ = 0.0f;
  mutable float weight_total_ = 0.0f;
  // cumulative_[i]: weights_[0] + ... + weights_[i], summed left to right.
  mutable std::array<float, kCapacity> cumulative_{};
  // Whether the sums never fall (no negative or NaN weight): then the entries a spin
  // passes are always the first few.
  mutable bool cumulative_rises_ = false;
  float ratio_;
  // Which entries a pick can return; worked out on demand, cleared with the weights.
  mutable std::array<bool, kCapacity> reachable_{};
  mutable bool reachable_valid_ = false;
};

}  // namespace vintrel
