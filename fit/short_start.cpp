#include "fit/short_start.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace vintrel {
namespace {

// The rows the hashes read: at most this many, evenly spaced. Fewer rows make a formula
// that equals another but for float rounding less likely to straddle a rounding step.
constexpr int64_t kHashedRows = 64;

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 29);
}

// A float with its last 12 mantissa bits rounded away (a relative step of about 5e-4),
// -0 as 0.
uint32_t rounded(float v) {
  if (v == 0.0f) return 0;
  return (std::bit_cast<uint32_t>(v) + 0x800u) & ~0xfffu;
}

bool commutative(const Operator& op) {
  return std::strcmp(op.name, "add") == 0 || std::strcmp(op.name, "mul") == 0;
}
bool never_twice(const Operator& op) {
  // sub(f, f) is 0 and div(f, f) is 1: constants, never kept.
  return std::strcmp(op.name, "sub") == 0 || std::strcmp(op.name, "div") == 0;
}

class Enumeration {
 public:
  Enumeration(const DataView& rows, std::span<const Operator* const> operators,
              const ShortLimits& limits)
      : rows_(rows),
        n_(rows.rows),
        operators_(operators),
        limits_(limits),
        by_length_(static_cast<size_t>(limits.max_length) + 1),
        best_(static_cast<size_t>(limits.max_length) + 1),
        scratch_(static_cast<size_t>(n_)) {
    for (const Operator* op : operators) {
      has_add_ = has_add_ || std::strcmp(op->name, "add") == 0;
      has_mul_ = has_mul_ || std::strcmp(op->name, "mul") == 0;
    }
    assert(rows.target != nullptr && n_ >= 2);
    for (int64_t r = 0; r < n_; ++r) target_mean_ += rows.target[r];
    target_mean_ /= static_cast<double>(n_);
    for (int64_t r = 0; r < n_; ++r) {
      double t = rows.target[r] - target_mean_;
      target_squares_ += t * t;
    }
    int64_t step = std::max<int64_t>(1, n_ / kHashedRows);
    for (int64_t r = 0; r < n_ && static_cast<int64_t>(hashed_.size()) < kHashedRows; r += step) {
      hashed_.push_back(r);
    }
    size_t most_kept =
        std::min<size_t>(static_cast<size_t>(std::max<int64_t>(limits.most_passes, 0)),
                         kMostKeptValues / static_cast<size_t>(n_));
    most_kept_ = most_kept;
    entries_.reserve(most_kept);
    values_.reserve(most_kept * static_cast<size_t>(n_));
  }

  ShortStart run() {
    auto inputs = static_cast<int16_t>(rows_.inputs.size());
    for (int16_t i = 0; i < inputs && !over_; ++i) {
      if (!room()) break;
      const float* column = rows_.inputs[static_cast<size_t>(i)];
      std::copy(column, column + n_, scratch_.begin());
      consider(Entry{i, -1, -1, 0.0f, 1, false});
    }
    for (float c : kShortConstants) {
      if (!room()) break;
      std::fill(scratch_.begin(), scratch_.end(), c);
      consider(Entry{inputs, -1, -1, c, 1, true});
    }
    if (!over_) result_.complete = 1;
    for (int16_t length = 2; length <= limits_.max_length && !over_; ++length) {
      rank(static_cast<int16_t>(length - 1));
      build(length);
      if (!over_) result_.complete = length;
    }
    result_.kept = entries_.size();
    for (const std::vector<Scored>& best : best_) {
      for (const Scored& s : best) {
        ShortFormula formula;
        write(s.index, formula);
        formula.unexplained = s.unexplained;
        result_.formulas.push_back(std::move(formula));
      }
    }
    return std::move(result_);
  }

 private:
  struct Entry {
    int16_t op;  // the data task's op byte
    int32_t left;
    int32_t right;
    float value;  // a constant's
    int16_t length;
    bool constant;
    double unexplained = 2.0;  // of its best scaling; 2 for a constant
  };
  struct Scored {
    double unexplained;
    int32_t index;
  };

  // Whether another pass and another kept formula fit the limits; ends the enumeration
  // when not.
  bool room() {
    if (result_.passes >= limits_.most_passes || entries_.size() >= most_kept_) over_ = true;
    return !over_;
  }

  const float* values_of(int32_t index) const {
    return values_.data() + static_cast<size_t>(index) * static_cast<size_t>(n_);
  }

  // A level in rounds by rank: round t takes every pair of parts whose worse rank is t
  // (of every binary operator and every split of the length), then the unary operators
  // of the formula of rank t one shorter. A level cut short has then combined the best
  // parts of every size with each other.
  void build(int16_t length) {
    auto inputs = static_cast<int16_t>(rows_.inputs.size());
    size_t rounds = 0;
    for (int16_t l = 1; l < length; ++l) {
      rounds = std::max(rounds, by_length_[static_cast<size_t>(l)].size());
    }
    const std::vector<int32_t>& shorter = by_length_[static_cast<size_t>(length - 1)];
    for (size_t t = 0; t < rounds && !over_; ++t) {
      for (int arity : {2, 1}) {
        for (size_t k = 0; k < operators_.size() && !over_; ++k) {
          const Operator& op = *operators_[k];
          if (op.arity != arity) continue;
          auto code = static_cast<int16_t>(inputs + 1 + static_cast<int16_t>(k));
          if (arity == 2) {
            binary_round(op, code, length, t);
          } else if (t < shorter.size() && !entries_[static_cast<size_t>(shorter[t])].constant) {
            if (!room()) break;
            const float* x = values_of(shorter[t]);
            compute(op, x, x);
            consider(Entry{code, shorter[t], -1, 0.0f, length, false});
          }
        }
      }
    }
  }

  // The pairs of round t for the binary `op`.
  void binary_round(const Operator& op, int16_t code, int16_t length, size_t t) {
    // f - c is f + (-c), and f / c is f * (1/c) for the start's constants.
    bool constant_right = !(std::strcmp(op.name, "sub") == 0 && has_add_) &&
                          !(std::strcmp(op.name, "div") == 0 && has_mul_);
    auto pair = [&](int32_t a, int32_t b) {
      if (a == b && never_twice(op)) return;
      bool a_constant = entries_[static_cast<size_t>(a)].constant;
      bool b_constant = entries_[static_cast<size_t>(b)].constant;
      if ((a_constant && b_constant) || (b_constant && !constant_right)) return;
      if (!room()) return;
      compute(op, values_of(a), values_of(b));
      consider(Entry{code, a, b, 0.0f, length, false});
    };
    for (int16_t left = 1; left <= length - 2 && !over_; ++left) {
      auto right = static_cast<int16_t>(length - 1 - left);
      if (commutative(op) && left > right) break;
      const std::vector<int32_t>& lefts = by_length_[static_cast<size_t>(left)];
      const std::vector<int32_t>& rights = by_length_[static_cast<size_t>(right)];
      if (commutative(op) && left == right) {
        // One order only: the pairs (i, t) with i <= t.
        for (size_t i = 0; t < rights.size() && i <= t && !over_; ++i) pair(lefts[i], rights[t]);
        continue;
      }
      for (size_t j = 0; t < lefts.size() && j <= t && j < rights.size() && !over_; ++j) {
        pair(lefts[t], rights[j]);
      }
      for (size_t i = 0; t < rights.size() && i < t && i < lefts.size() && !over_; ++i) {
        pair(lefts[i], rights[t]);
      }
    }
  }

  // The formulas of `length` best first (the constants last), so that a level cut short
  // has combined the better parts.
  void rank(int16_t length) {
    std::vector<int32_t>& kept = by_length_[static_cast<size_t>(length)];
    std::stable_sort(kept.begin(), kept.end(), [this](int32_t a, int32_t b) {
      return entries_[static_cast<size_t>(a)].unexplained <
             entries_[static_cast<size_t>(b)].unexplained;
    });
  }

  // The operator over the rows into scratch_, block by block as the task evaluates;
  // stops at the first block with a value that is not finite.
  void compute(const Operator& op, const float* x, const float* y) {
    finite_ = true;
    for (int64_t begin = 0; begin < n_ && finite_; begin += DataTask::kBlockRows) {
      int64_t end = std::min<int64_t>(n_, begin + DataTask::kBlockRows);
      for (int64_t r = begin; r < end; ++r) {
        float v = op.value(x[r], y[r]);
        scratch_[static_cast<size_t>(r)] = v;
        finite_ = finite_ && std::isfinite(v);
      }
    }
  }

  // Counts the pass that made scratch_, and keeps and scores `entry` when it is new.
  void consider(Entry entry) {
    ++result_.passes;
    result_.reached = std::max(result_.reached, entry.length);
    if (entry.length == 1) {
      finite_ =
          std::all_of(scratch_.begin(), scratch_.end(), [](float v) { return std::isfinite(v); });
    }
    if (!finite_) return;
    auto [lo, hi] = std::minmax_element(scratch_.begin(), scratch_.end());
    bool flat = *hi - *lo <= 1e-6f * std::max(std::fabs(*hi), std::fabs(*lo));
    if (flat != entry.constant) return;
    uint64_t h = 0;
    for (int64_t r : hashed_) h = mix(h, rounded(scratch_[static_cast<size_t>(r)]));
    if (!seen_.insert(h).second) return;
    auto index = static_cast<int32_t>(entries_.size());
    entries_.push_back(entry);
    values_.insert(values_.end(), scratch_.begin(), scratch_.end());
    by_length_[static_cast<size_t>(entry.length)].push_back(index);
    if (!entry.constant) score(index, entry.length);
  }

  // The unexplained share of the best a + b*f for scratch_'s values, and a place among
  // the best of their length unless they are a scaling of a formula scored before.
  void score(int32_t index, int16_t length) {
    double mean = 0.0;
    for (float v : scratch_) mean += v;
    mean /= static_cast<double>(n_);
    double squares = 0.0;
    double product = 0.0;
    for (int64_t r = 0; r < n_; ++r) {
      double d = scratch_[static_cast<size_t>(r)] - mean;
      squares += d * d;
      product += d * (rows_.target[r] - target_mean_);
    }
    if (!(squares > 0.0)) return;
    double unexplained =
        target_squares_ > 0.0 ? 1.0 - product * product / (squares * target_squares_) : 1.0;
    unexplained = std::clamp(unexplained, 0.0, 1.0);
    entries_[static_cast<size_t>(index)].unexplained = unexplained;
    // The class of a + b*f: the standardised values, their sign made that of the first
    // one clear of 0.
    double spread = std::sqrt(squares / static_cast<double>(n_));
    double sign = 1.0;
    for (int64_t r : hashed_) {
      double z = (scratch_[static_cast<size_t>(r)] - mean) / spread;
      if (std::fabs(z) > 1e-2) {
        sign = z > 0.0 ? 1.0 : -1.0;
        break;
      }
    }
    uint64_t h = 0;
    for (int64_t r : hashed_) {
      double z = sign * (scratch_[static_cast<size_t>(r)] - mean) / spread;
      h = mix(h, static_cast<uint64_t>(std::llround(z * 256.0)));
    }
    if (!classes_.insert(h).second) return;
    std::vector<Scored>& best = best_[static_cast<size_t>(length)];
    Scored s{unexplained, index};
    auto place = std::upper_bound(
        best.begin(), best.end(), s,
        [](const Scored& a, const Scored& b) { return a.unexplained < b.unexplained; });
    if (static_cast<size_t>(place - best.begin()) < limits_.per_length) {
      best.insert(place, s);
      if (best.size() > limits_.per_length) best.pop_back();
    }
    if (unexplained <= limits_.exact_error) {
      result_.exact = true;
      over_ = true;
    }
  }

  void write(int32_t index, ShortFormula& formula) const {
    const Entry& e = entries_[static_cast<size_t>(index)];
    formula.nodes.push_back(Node{static_cast<uint8_t>(e.op), 0});
    formula.values.push_back(e.value);
    if (e.left >= 0) write(e.left, formula);
    if (e.right >= 0) write(e.right, formula);
  }

  const DataView& rows_;
  int64_t n_;
  std::span<const Operator* const> operators_;
  ShortLimits limits_;
  double target_mean_ = 0.0;
  double target_squares_ = 0.0;  // of the target about its mean
  std::vector<int64_t> hashed_;  // the rows the hashes read
  size_t most_kept_ = 0;
  std::vector<Entry> entries_;
  std::vector<float> values_;  // n_ per entry, in entry order
  std::vector<std::vector<int32_t>> by_length_;
  std::unordered_set<uint64_t> seen_;      // the kept formulas' values
  std::unordered_set<uint64_t> classes_;   // the scored formulas' scalings
  std::vector<std::vector<Scored>> best_;  // by length, lowest unexplained first
  std::vector<float> scratch_;
  bool has_add_ = false;
  bool has_mul_ = false;
  bool finite_ = true;
  bool over_ = false;
  ShortStart result_;
};

}  // namespace

ShortStart short_start(const DataView& rows, std::span<const Operator* const> operators,
                       const ShortLimits& limits) {
  if (limits.max_length < 1 || limits.most_passes <= 0) return {};
  return Enumeration(rows, operators, limits).run();
}

}  // namespace vintrel
