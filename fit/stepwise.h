// The backward step of the starts' forward stepwise selections.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace vintrel {

// After a forward step added the last of `chosen` and cut the residual by `gain` to `left`:
// the column between the first `kept` and the added one whose loss raises the residual
// least goes again while that costs under half of `gain`, at most `rounds` times, so that
// the greedy steps' early picks are not kept for good. `left_of(columns)` is the residual
// of a set of columns. Returns the residual left.
template <class LeftOf>
double drop_redundant(std::vector<int>& chosen, size_t kept, double left, double gain,
                      size_t rounds, const LeftOf& left_of) {
  for (size_t round = 0; round < rounds && chosen.size() > kept + 1; ++round) {
    size_t weakest = 0;
    double least = std::numeric_limits<double>::infinity();
    for (size_t k = kept; k + 1 < chosen.size(); ++k) {
      std::vector<int> without = chosen;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(k));
      double l = left_of(without);
      if (l < least) {
        least = l;
        weakest = k;
      }
    }
    if (!(least - left < 0.5 * gain)) break;
    chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(weakest));
    left = least;
  }
  return left;
}

}  // namespace vintrel
