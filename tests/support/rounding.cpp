/*
 * Evaluates each subtree as an individual of its own, from the last node back to the root, and
 * keeps its values and error bounds per row. A node's bound is its own rounding plus its
 * arguments' bounds scaled by the local derivatives. The root's row of bounds is the result, so
 * the expression needs at least one node.
 */
#include "tests/support/rounding.h"

#include <cmath>

#include "fit/constant_fit.h"

namespace vintrel::testing {

std::vector<double> rounding_bound(DataTask& task, const RunParams& params,
                                   std::span<const Node> nodes, std::span<const float> values,
                                   const DataView& view) {
  auto rows = static_cast<size_t>(view.rows);
  Individual whole(params, task.picker(), task.primitives(), nodes, values);
  std::vector<std::vector<float>> node_rows(nodes.size(), std::vector<float>(rows));
  std::vector<std::vector<double>> carried(nodes.size(), std::vector<double>(rows, 0.0));
  // In prefix order arguments have higher indices than their parent, so counting down finds their
  // rows already filled.
  for (auto i = static_cast<int16_t>(nodes.size() - 1); i >= 0; --i) {
    auto length = static_cast<size_t>(whole.subtree_length(i));
    Individual part(params, task.picker(), task.primitives(),
                    nodes.subspan(static_cast<size_t>(i), length),
                    values.subspan(static_cast<size_t>(i), length));
    std::vector<float>& own = node_rows[static_cast<size_t>(i)];
    task.evaluate(part, view, own);
    const Primitive& p = *task.primitives()[nodes[static_cast<size_t>(i)].op];
    auto first = static_cast<size_t>(i + 1);
    // The second argument starts where the first one's subtree ends: for node 0 with a three-node
    // first argument, at 1 + 3 = 4. With one argument it repeats the first, keeping the index
    // below valid.
    size_t second =
        p.arity > 1 ? first + static_cast<size_t>(whole.subtree_length(static_cast<int16_t>(first)))
                    : first;
    for (size_t r = 0; r < rows; ++r) {
      double bound = 0x1p-20 * std::fabs(own[r]);
      if (p.arity > 0) {
        double da = 0.0;
        double db = 0.0;
        local_derivatives(p, node_rows[first][r], node_rows[second][r], own[r], da, db);
        bound += std::fabs(da) * carried[first][r];
        if (p.arity > 1) bound += std::fabs(db) * carried[second][r];
      }
      carried[static_cast<size_t>(i)][r] = bound;
    }
  }
  return carried[0];
}

}  // namespace vintrel::testing
