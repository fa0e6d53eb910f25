// The choice of instruction-set level: by the processor, or forced by VINTREL_SIMD.
#include "engine/simd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vintrel {
namespace {

SimdLevel widest_supported() {
  auto widest = SimdLevel::kBaseline;
  for (int l = 0; l < kSimdLevels; ++l) {
    if (simd_level_supported(static_cast<SimdLevel>(l))) widest = static_cast<SimdLevel>(l);
  }
  return widest;
}

TEST(SimdTest, ARequestNamesASupportedLevelOrGetsTheWidest) {
  EXPECT_TRUE(simd_level_supported(SimdLevel::kBaseline));
  SimdLevel widest = widest_supported();
  struct Case {
    const char* request;
    SimdLevel expected;
  };
  auto if_supported = [&](SimdLevel level) { return simd_level_supported(level) ? level : widest; };
  for (Case c :
       {Case{nullptr, widest}, Case{"", widest}, Case{"sse9", widest}, Case{"AVX2", widest},
        Case{"baseline", SimdLevel::kBaseline}, Case{"avx2", if_supported(SimdLevel::kAvx2)},
        Case{"avx512", if_supported(SimdLevel::kAvx512)}}) {
    EXPECT_EQ(choose_simd_level(c.request), c.expected)
        << (c.request != nullptr ? c.request : "(none)");
  }
  for (int l = 0; l < kSimdLevels; ++l) {
    auto level = static_cast<SimdLevel>(l);
    if (simd_level_supported(level)) {
      EXPECT_EQ(choose_simd_level(simd_level_name(level)), level);
    }
    EXPECT_TRUE(!simd_level_supported(level) || simd_level_built(level));
  }
}

// Run under each VINTREL_SIMD by the build's test list, so that the other tests run
// there at the level they are said to.
TEST(SimdTest, TheLevelInUseIsTheOneAskedFor) {
  const char* request = std::getenv("VINTREL_SIMD");
  if (request == nullptr) {
    EXPECT_EQ(simd_level(), widest_supported());
    return;
  }
  if (std::string(simd_level_name(choose_simd_level(request))) != request) {
    GTEST_SKIP() << "this processor or build has no " << request;
  }
  EXPECT_STREQ(simd_level_name(simd_level()), request);
}

}  // namespace
}  // namespace vintrel
