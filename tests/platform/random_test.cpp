#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "engine/rnd.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using testing::ScriptedRandom;

TEST(RndTest, TruncatesTheScaledDrawTowardZero) {
  struct Case {
    int32_t raw;
    int16_t n;
    int16_t expected;
  };
  const Case cases[] = {
      {0, 10, 0},
      {32767, 10, 9},
      {3276, 10, 0},
      {3277, 10, 1},
      {16383, 2, 0},
      {16384, 2, 1},
      {32767, 1, 0},
      {32767, 0, 0},
      {32767, 32767, 32766},  // r * n reaches 2^30: no 16-bit overflow
      {32767, 1000, 999},
      {16384, -10, -5},
      {32767, -10, -9},
      {1, -10, 0},
      {32767, -32768, -32767},
  };
  for (const Case& c : cases) {
    ScriptedRandom random({c.raw});
    EXPECT_EQ(rnd(c.n), c.expected) << "raw " << c.raw << ", n " << c.n;
  }
}

TEST(RndTest, ConsumesExactlyOneValueForEveryN) {
  ScriptedRandom random({5, 6, 7});
  rnd(0);
  rnd(1);
  rnd(100);
  EXPECT_EQ(random.consumed(), 3);
  EXPECT_TRUE(random.exhausted());
}

// Runs of draws give what as many single draws give, from the built-in generator and
// from an installed source, and leave the generator where the single draws leave it.
TEST(RandomSourceTest, FillGivesAsManySingleDrawsInOrder) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{99}, size_t{100}}) {
    std::vector<int32_t> filled(count);
    std::vector<int32_t> single(count);
    seed_random(11);
    random15_fill(filled);
    int32_t after_fill = random15();
    seed_random(11);
    for (int32_t& value : single) value = random15();
    EXPECT_EQ(filled, single) << count << " draws";
    EXPECT_EQ(after_fill, random15()) << count << " draws";

    ScriptedRandom scripted({32767, 0, 16384}, 3);
    Pcg15 fallback(3);
    random15_fill(filled);
    EXPECT_EQ(scripted.consumed(), static_cast<int64_t>(count));
    const int32_t head[] = {32767, 0, 16384};
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(filled[i], i < 3 ? head[i] : fallback.next()) << "draw " << i << " of " << count;
    }
  }
}

TEST(RandomSourceTest, ScopedSourceRestoresThePreviousOne) {
  seed_random(42);
  int32_t first = random15();
  {
    ScriptedRandom outer({1});
    {
      ScriptedRandom inner({2});
      EXPECT_EQ(random15(), 2);
    }
    EXPECT_EQ(random15(), 1);
  }
  seed_random(42);
  EXPECT_EQ(random15(), first);
}

TEST(Pcg15Test, SeedKeepsOnlyTheLow16Bits) {
  Pcg15 a(7);
  Pcg15 b(7 + 65536 * 3);
  Pcg15 c(8);
  bool differs_from_c = false;
  for (int i = 0; i < 100; ++i) {
    int32_t x = a.next();
    EXPECT_EQ(x, b.next());
    differs_from_c |= x != c.next();
  }
  EXPECT_TRUE(differs_from_c);
}

TEST(Pcg15Test, RestoringASavedStateContinuesTheSequence) {
  Pcg15 original(99);
  for (int i = 0; i < 37; ++i) original.next();
  Pcg15 copy(5);
  copy.restore(original.state());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(copy.next(), original.next()) << "draw " << i;
  EXPECT_EQ(copy.state(), original.state());
}

TEST(Pcg15Test, EveryBitIsBalancedAndValuesStayIn15Bits) {
  // A fixed seed makes this deterministic; a generator whose low bits cycle (a small
  // LCG) would fail the balance of bit 0 or the alternation check.
  Pcg15 generator(1234);
  constexpr int kDraws = 1 << 16;
  std::array<int, 15> ones{};
  int bit0_flips = 0;
  int32_t previous = 0;
  for (int i = 0; i < kDraws; ++i) {
    int32_t x = generator.next();
    ASSERT_GE(x, 0);
    ASSERT_LE(x, 32767);
    for (int b = 0; b < 15; ++b) ones[b] += (x >> b) & 1;
    bit0_flips += (x ^ previous) & 1;
    previous = x;
  }
  for (int b = 0; b < 15; ++b) {
    EXPECT_NEAR(ones[b], kDraws / 2, kDraws / 50) << "bit " << b;
  }
  EXPECT_NEAR(bit0_flips, kDraws / 2, kDraws / 50);
}

// What another thread sees while this one has a scripted source installed, and the
// other way round: each thread its own source and its own built-in generator.
TEST(RandomSourceTest, SourcesAndSeedsStayOnTheirThread) {
  Pcg15 fresh(1);
  int32_t fresh_first = fresh.next();
  ScriptedRandom here({9, 9});
  int32_t there_first = -1;
  int32_t there_scripted = -1;
  std::jthread([&] {
    there_first = random15();  // a new thread's generator starts from seed 1
    ScriptedRandom there({3});
    there_scripted = random15();
    seed_random(5);
  }).join();
  EXPECT_EQ(there_first, fresh_first);
  EXPECT_EQ(there_scripted, 3);
  EXPECT_EQ(random15(), 9);
  EXPECT_EQ(here.consumed(), 1);
  {
    ScriptedRandom nested({4});  // nesting still works on this thread
    EXPECT_EQ(random15(), 4);
  }
  EXPECT_EQ(random15(), 9);
  EXPECT_TRUE(here.exhausted());
}

TEST(RandomSourceTest, SeedingAnotherThreadLeavesThisThreadsGenerator) {
  seed_random(42);
  Pcg15 seeded(42);
  std::jthread([] {
    seed_random(5);
    random15();
  }).join();
  EXPECT_EQ(random15(), seeded.next());
  EXPECT_EQ(random15(), seeded.next());
}

}  // namespace
}  // namespace vintrel
