/*
 * Checks what a freshly built RunParams holds and that its getters and setters work straight on
 * the slots array. Defaults are read through the getters first, then the remaining slots are read
 * by index.
 */
#include "engine/run_params.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vintrel {
namespace {

TEST(RunParamsTest, DefaultsAndEveryOtherSlotZero) {
  RunParams params;
  EXPECT_EQ(params.max_expr_len(), 70);
  EXPECT_EQ(params.init_depth(), 8);
  EXPECT_EQ(params.mutation_rate(), 40);
  EXPECT_EQ(params.xover_any_node_pct(), 80);
  EXPECT_EQ(params.xover_weight(), 70);
  EXPECT_EQ(params.mutation_weight(), 20);
  EXPECT_EQ(params.copy_weight(), 10);
  EXPECT_EQ(params.selection_method(), 5);
  EXPECT_EQ(params.tournament_size(), 6);
  EXPECT_EQ(params.deme_width(), 100);
  EXPECT_EQ(params.rescore_copies(), 1);
  EXPECT_EQ(params.victim_tournament_size(), 2);
  EXPECT_EQ(params.victim_age_limit(), 1000);
  EXPECT_EQ(params.primitive_count, 0);
  EXPECT_EQ(params.value_mutation_weight, 0);
  EXPECT_EQ(params.rescore_unchanged, 1);

  // These are the slots behind the 13 getters checked above, such as slot 4 for max_expr_len; the
  // loop skips them.
  const int named[] = {4, 5, 7, 15, 16, 17, 19, 20, 22, 23, 25, 27, 28};
  for (int slot = 0; slot < RunParams::kSlotCount; ++slot) {
    if (std::find(std::begin(named), std::end(named), slot) != std::end(named)) continue;
    // Two slots outside that list also start nonzero: 13 holds 1 and 33 holds 20.
    int16_t expected = slot == 13 ? 1 : slot == 33 ? 20 : 0;
    EXPECT_EQ(params.slots[slot], expected) << "slot " << slot;
  }
}

TEST(RunParamsTest, GettersReadTheirSlots) {
  RunParams params;
  params.set_max_expr_len(1200);
  // Written past the setters, so a negative width shows that the getter neither clamps nor
  // corrects.
  params.slots[RunParams::kDemeWidth] = -3;
  EXPECT_EQ(params.slots[4], 1200);
  EXPECT_EQ(params.max_expr_len(), 1200);
  EXPECT_EQ(params.deme_width(), -3);
}

}  // namespace
}  // namespace vintrel
