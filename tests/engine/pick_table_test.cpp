#include "engine/pick_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

using testing::raw_for;
using testing::ScriptedRandom;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A table filled with `scores`, entry i having id 10 + i.
PickTable filled(int16_t method, float ratio, const std::vector<float>& scores) {
  PickTable table(method, ratio);
  for (size_t i = 0; i < scores.size(); ++i) table.add(scores[i], static_cast<int16_t>(10 + i));
  return table;
}

TEST(PickTableTest, WeightsOfEveryMethod) {
  struct Case {
    const char* what;
    int16_t method;
    float ratio;
    std::vector<float> scores;
    std::vector<float> weights;
  };
  const Case cases[] = {
      {"score itself, 0 for non-positive", 0, 100.0f, {0, 300, -5}, {0, 300, 0}},
      {"rank, later of equal scores lower", 1, 3.0f, {5, 5}, {3, 1}},
      {"rank, insertion in the middle", 1, 5.0f, {10, 30, 20}, {1, 5, 3}},
      {"rank, one entry weighs 1", 1, 7.0f, {42}, {1}},
      {"linear, equal scores weigh 1", 2, 4.0f, {7, 7, 7}, {1, 1, 1}},
      {"linear, lowest 1 and highest ratio", 2, 3.0f, {0, 10, 20}, {1, 2, 3}},
      {"distance from mean, floored at 0.01", 3, 2.0f, {0, 10, 20}, {0.01f, 1, 2}},
      {"distance from mean, all equal", 3, 2.0f, {4, 4}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PickTable table = filled(c.method, c.ratio, c.scores);
    ScriptedRandom random({0});
    table.pick();
    float total = 0;
    for (size_t i = 0; i < c.weights.size(); ++i) {
      EXPECT_EQ(table.weight(static_cast<int16_t>(i)), c.weights[i]) << "entry " << i;
      total += c.weights[i];
    }
    EXPECT_EQ(table.weight_total(), total);
  }
}

TEST(PickTableTest, TiesGoToTheEntryAddedLast) {
  PickTable twice = filled(0, 1, {5, 5});
  EXPECT_EQ(twice.low_index(), 1);
  EXPECT_EQ(twice.high_index(), 1);
  PickTable mixed = filled(0, 1, {3, 1, 1, 4, 4, 2});
  EXPECT_EQ(mixed.low_index(), 2);
  EXPECT_EQ(mixed.high_index(), 4);
  EXPECT_EQ(mixed.lowest_score(), 1);
  EXPECT_EQ(mixed.highest_score(), 4);
  EXPECT_FLOAT_EQ(mixed.mean_score(), 15.0f / 6);
  EXPECT_EQ(PickTable(0, 1).mean_score(), 0);
}

TEST(PickTableTest, RouletteStopsAtTheFirstEntryReachingTheTarget) {
  // Weights 100 and 32667 sum to 32767, so the target is the raw value itself.
  struct Case {
    std::vector<float> scores;
    int32_t raw;
    int16_t id;
    int16_t method = 0;
    float ratio = 100;
  };
  // Method 2 with ratio -9 weighs a 0 as 1 and a 1 as -9: the running sums of the last
  // table rise to 3, fall to -6 and rise again to 3, the total. The spin stops where a
  // sum first reaches the target, whatever later sums do.
  const std::vector<float> dip = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {{100, 32667}, 0, 10},   {{100, 32667}, 100, 10},  // target equal to the sum: stays
      {{100, 32667}, 101, 11}, {{100, 32667}, 32767, 11},
      {{0, 300, -5}, 0, 10},  // target 0 is not above the running sum 0
      {{0, 300, -5}, 1, 11},   {{0, 300, -5}, 32767, 11},
      {{1, 1}, 16383, 10},     {{1, 1}, 16384, 11},
      {dip, 0, 10, 2, -9},     {dip, 27306, 12, 2, -9},  // target 2.5
      {dip, 32767, 12, 2, -9},
  };
  for (const Case& c : cases) {
    PickTable table = filled(c.method, c.ratio, c.scores);
    ScriptedRandom random({c.raw});
    EXPECT_EQ(table.pick(), c.id) << "raw " << c.raw << " over " << c.scores.size();
    EXPECT_EQ(random.consumed(), 1);
  }
}

TEST(PickTableTest, ReachableTellsWhichEntriesASpinCanReturn) {
  PickTable roulette = filled(0, 100, {0, 300, -5});
  EXPECT_TRUE(roulette.reachable(0));  // only through the raw value 0
  EXPECT_TRUE(roulette.reachable(1));
  EXPECT_FALSE(roulette.reachable(2));
  EXPECT_FALSE(roulette.reachable(3));
  PickTable tournament = filled(5, 2, {0, -5});
  EXPECT_TRUE(tournament.reachable(1));
}

TEST(PickTableTest, TournamentDrawsRatioRoundedUpAndKeepsTheEarlierOfTies) {
  const std::vector<float> scores = {1, 5, 5, 2};
  auto draw = [](int16_t index) { return raw_for(index, 4); };
  struct Case {
    float ratio;
    std::vector<int32_t> draws;
    int16_t id;
  };
  const Case cases[] = {
      {3.0f, {draw(1), draw(2), draw(3)}, 11},  // the tie with entry 2 does not displace 1
      {3.0f, {draw(0), draw(3), draw(2)}, 12},  // strictly higher scores displace
      {2.5f, {draw(3), draw(0), draw(1)}, 11},  // 2.5 draws round up to 3
      {1.0f, {draw(2)}, 12},
      {0.5f, {draw(0)}, 10},  // at least one draw
      {-kInf, {draw(1)}, 11},
      {kNaN, {draw(3)}, 13},
  };
  for (const Case& c : cases) {
    PickTable table = filled(5, c.ratio, scores);
    ScriptedRandom random(c.draws);
    EXPECT_EQ(table.pick(), c.id) << "ratio " << c.ratio;
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(c.draws.size())) << "ratio " << c.ratio;
  }
}

TEST(PickTableTest, TournamentRefusesARatioItsCounterCannotReach) {
  struct Case {
    int16_t method;
    float ratio;
    bool refused;
  };
  const Case cases[] = {
      {5, kInf, true},
      {5, std::nextafter(PickTable::kMaxTournamentRatio, kInf), true},
      {5, 1e30f, true},
      {5, PickTable::kMaxTournamentRatio, false},  // the counter reaches it below INT32_MAX
      {5, kNaN, false},
      {0, kInf, false},  // the roulette methods never count up to the ratio
      {3, kInf, false},
  };
  for (const Case& c : cases) {
    if (c.refused) {
      EXPECT_THROW(PickTable(c.method, c.ratio), std::invalid_argument) << c.ratio;
    } else {
      EXPECT_NO_THROW(PickTable(c.method, c.ratio)) << c.ratio;
    }
  }
}

TEST(PickTableTest, ClearMakesTheNextPickRecomputeTheWeights) {
  PickTable table = filled(0, 100, {10, 0});
  ScriptedRandom random({32767, 32767});
  EXPECT_EQ(table.pick(), 10);
  table.clear();
  table.add(0, 20);
  table.add(10, 21);
  EXPECT_EQ(table.pick(), 21);
  EXPECT_EQ(table.weight(0), 0);
  EXPECT_EQ(table.weight_total(), 10);
}

TEST(PickTableTest, EmptyTablePicksNothingAndFullTableRefusesMore) {
  PickTable table(0, 100);
  ScriptedRandom random;
  EXPECT_EQ(table.pick(), -1);
  EXPECT_EQ(random.consumed(), 0);
  for (int i = 0; i < PickTable::kCapacity; ++i) table.add(1, static_cast<int16_t>(i));
  EXPECT_THAT([&] { table.add(1, 200); },
              ThrowsMessage<std::length_error>(HasSubstr("table holds 200 entries")));
  EXPECT_EQ(table.count(), PickTable::kCapacity);
}

}  // namespace
}  // namespace vintrel
