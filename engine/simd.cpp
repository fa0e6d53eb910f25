/*
 * Settles which compiled variant of the batch routines a process runs. A level counts only if this
 * build holds code for it and the processor has its instructions; the widest such level is the
 * default, and the VINTREL_SIMD environment variable can name a narrower one.
 */
#include "engine/simd.h"

#include <cstdlib>
#include <cstring>

namespace vintrel {

namespace {

constexpr std::array<const char*, kSimdLevels> kNames = {"baseline", "avx2", "avx512"};

}  // namespace

bool simd_level_built(SimdLevel level) {
  return level == SimdLevel::kBaseline || VINTREL_SIMD_LEVELS != 0;
}

bool simd_level_supported(SimdLevel level) {
  if (!simd_level_built(level)) return false;
#if VINTREL_SIMD_LEVELS
  __builtin_cpu_init();  // for a call from a static initialiser
  switch (level) {
    case SimdLevel::kBaseline:
      return true;
    case SimdLevel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case SimdLevel::kAvx512:
      // The AVX-512 variants are compiled with these four subsets enabled and may use instructions
      // from each, so a processor lacking one of them must not get this level.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  }
#endif
  return level == SimdLevel::kBaseline;
}

SimdLevel choose_simd_level(const char* request) {
  auto widest = SimdLevel::kBaseline;
  // Level 0 needs no test, being the starting value. With AVX2 but not AVX-512, l = 2 fails, l = 1
  // succeeds and the search stops.
  for (int l = kSimdLevels - 1; l > 0; --l) {
    if (simd_level_supported(static_cast<SimdLevel>(l))) {
      widest = static_cast<SimdLevel>(l);
      break;
    }
  }
  if (request == nullptr) return widest;
  for (int l = 0; l < kSimdLevels; ++l) {
    auto level = static_cast<SimdLevel>(l);
    if (std::strcmp(request, kNames[static_cast<size_t>(l)]) == 0 && simd_level_supported(level)) {
      return level;
    }
  }
  return widest;
}

SimdLevel simd_level() {
  // The static is initialised once, even when several threads arrive together, so later changes to
  // the variable have no effect.
  static const SimdLevel chosen = choose_simd_level(std::getenv("VINTREL_SIMD"));
  return chosen;
}

const char* simd_level_name(SimdLevel level) { return kNames[static_cast<size_t>(level)]; }

}  // namespace vintrel
