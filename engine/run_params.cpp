/*
 * Gives a run its default settings, written into slots that a program may change before creating
 * the population.
 */
#include "engine/run_params.h"

namespace vintrel {

RunParams::RunParams() {
  slots.fill(0);
  slots[kMaxExprLen] = 70;
  slots[kInitDepth] = 8;
  // 40/1024 per node is about 3.9%, or some 2.7 nodes drawn in a 70-node expression.
  slots[kMutationRate] = 40;
  slots[kUnreadSlot13] = 1;
  slots[kXoverAnyNodePct] = 80;
  // These three sum to 100, so they read as percentages while the optional operators' weights stay
  // 0.
  slots[kXoverWeight] = 70;
  slots[kMutationWeight] = 20;
  slots[kCopyWeight] = 10;
  slots[kSelectionMethod] = kTournamentSelection;
  slots[kTournamentSize] = 6;
  slots[kDemeWidth] = 100;
  slots[kRescoreCopies] = 1;
  slots[kVictimTournamentSize] = 2;
  slots[kVictimAgeLimit] = 1000;
  slots[kUnreadSlot33] = 20;
}

}  // namespace vintrel
