#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/scripted.h"

namespace vintrel {
namespace {

TEST(ClockTest, ScriptedClockIsInstalledForItsScope) {
  int32_t before = wall_seconds();
  EXPECT_NEAR(before, static_cast<int32_t>(std::time(nullptr)), 2);
  {
    testing::ScriptedClock clock(100, 5);
    EXPECT_EQ(wall_seconds(), 100);
    EXPECT_EQ(wall_seconds(), 105);
    EXPECT_EQ(clock.reads, 2);
  }
  EXPECT_NEAR(wall_seconds(), static_cast<int32_t>(std::time(nullptr)), 2);
}

}  // namespace
}  // namespace vintrel
