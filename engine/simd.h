// Instruction-set levels of the batch routines: one build carries each routine compiled
// for every level, and the level the processor offers is chosen once, at first use.
#pragma once

#include <array>
#include <cstdint>

#include "engine/task.h"

namespace vintrel {

// The levels, narrowest first. kBaseline is what the build targets (SSE2 on x86-64);
// the wider ones exist only on x86-64 outside Windows (elsewhere every level runs the
// baseline code). No level fuses multiplies and adds, and every one does the same
// operations in the same order, so all give bit-identical results.
enum class SimdLevel : uint8_t { kBaseline, kAvx2, kAvx512 };
constexpr int kSimdLevels = 3;

// Whether this build holds code of its own for `level` (always true for kBaseline).
bool simd_level_built(SimdLevel level);
// Whether this build and this processor can run `level`.
bool simd_level_supported(SimdLevel level);
// The widest supported level, or the one `request` names ("baseline", "avx2", "avx512")
// when it is supported; a null, empty, unknown or unsupported request gets the widest.
SimdLevel choose_simd_level(const char* request);
// The level in use: choose_simd_level(getenv("VINTREL_SIMD")), fixed at the first call.
SimdLevel simd_level();
// "baseline", "avx2" or "avx512".
const char* simd_level_name(SimdLevel level);

#if defined(__x86_64__) && !defined(_WIN32)
#define VINTREL_SIMD_LEVELS 1
// Windows is left out: its ABI aligns the stack to 16 bytes only, and GCC spills 32- and
// 64-byte vectors there with aligned moves.
#if defined(__clang__)
#define VINTREL_TARGET_AVX2 __attribute__((target("avx2")))
#define VINTREL_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq")))
#else
#define VINTREL_TARGET_AVX2 __attribute__((target("avx2")))
// GCC would otherwise keep to 32-byte vectors for the generic processor.
#define VINTREL_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=512")))
#endif
#else
#define VINTREL_SIMD_LEVELS 0
#define VINTREL_TARGET_AVX2
#define VINTREL_TARGET_AVX512
#endif

namespace simd_detail {

template <auto Body, typename... Args>
void at_baseline(Args... args) {
  Body(args...);
}
template <auto Body, typename... Args>
VINTREL_TARGET_AVX2 void at_avx2(Args... args) {
  Body(args...);
}
template <auto Body, typename... Args>
VINTREL_TARGET_AVX512 void at_avx512(Args... args) {
  Body(args...);
}

}  // namespace simd_detail

// `Body` (an inline function returning void, best [[gnu::always_inline]]) compiled once
// per level, indexed by SimdLevel: each variant inlines it with that level's instruction
// set, so that its loops vectorise for it. A file defining such bodies builds with the
// vectoriser on (VINTREL_KERNEL_OPTIONS in the top CMakeLists.txt), and the bodies call
// no out-of-line inline function or template, whose one kept copy the linker could take
// from a wider level's code.
template <auto Body, typename... Args>
constexpr std::array<void (*)(Args...), kSimdLevels> level_variants = {
    &simd_detail::at_baseline<Body, Args...>, &simd_detail::at_avx2<Body, Args...>,
    &simd_detail::at_avx512<Body, Args...>};

// A batch routine for every level.
using BatchVariants = std::array<BatchFn, kSimdLevels>;
template <auto Body>
constexpr BatchVariants batch_variants = level_variants<Body, const BatchArgs&>;

// The variant of `variants` for `level`.
template <typename Fn>
Fn for_level(const std::array<Fn, kSimdLevels>& variants, SimdLevel level = simd_level()) {
  return variants[static_cast<size_t>(level)];
}

}  // namespace vintrel
