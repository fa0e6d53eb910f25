/*
 * Checks that a scripted clock replaces real time for wall_seconds() only within its own scope and
 * on its own thread.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "tests/support/scripted.h"

namespace vintrel {
namespace {

TEST(ClockTest, ScriptedClockIsInstalledForItsScope) {
  int32_t before = wall_seconds();
  EXPECT_NEAR(before, static_cast<int32_t>(std::time(nullptr)), 2);
  {
    testing::ScriptedClock clock(100, 5);
    EXPECT_EQ(wall_seconds(), 100);
    // The first read returned the start value 100, and the second adds the step of 5.
    EXPECT_EQ(wall_seconds(), 105);
    EXPECT_EQ(clock.reads, 2);
  }
  EXPECT_NEAR(wall_seconds(), static_cast<int32_t>(std::time(nullptr)), 2);
}

TEST(ClockTest, AClockInstalledOnOneThreadIsNotSeenOnAnother) {
  testing::ScriptedClock here(100);
  int32_t there = 0;
  int32_t there_scripted = 0;
  std::jthread([&] {
    there = wall_seconds();
    testing::ScriptedClock own(7);
    there_scripted = wall_seconds();
  }).join();
  // Read before own existed, so it shows real time although here was installed.
  EXPECT_NEAR(there, static_cast<int32_t>(std::time(nullptr)), 2);
  EXPECT_EQ(there_scripted, 7);
  EXPECT_EQ(wall_seconds(), 100);
  EXPECT_EQ(here.reads, 1);
}

}  // namespace
}  // namespace vintrel
