// A first-order bound of the float32 rounding an expression of a data task carries.
#pragma once

#include <span>
#include <vector>

#include "engine/individual.h"
#include "engine/run_params.h"
#include "fit/data_task.h"

namespace vintrel::testing {

// Per row of `view`: a few float32 steps (2^-20) of every value the expression computes,
// each carried to the root through the local derivatives of the nodes above it (those
// the constants' optimiser uses). The expression is `nodes` with `values`, one per node.
std::vector<double> rounding_bound(DataTask& task, const RunParams& params,
                                   std::span<const Node> nodes, std::span<const float> values,
                                   const DataView& view);

}  // namespace vintrel::testing
