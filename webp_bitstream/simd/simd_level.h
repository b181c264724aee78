// Which vector instructions the pixel kernels may use. The CPU is asked
// once per process; every kernel table is then picked from the level in
// force, which tests and benchmarks may lower to compare the paths. Nothing
// is compiled for a newer CPU than the baseline: kernels that use SSSE3,
// SSE4.1 or AVX2 carry target attributes (the macros below) and are only
// reached through tables built for a level this CPU reports.
#ifndef DOVRIN_SIMD_LEVEL_H_
#define DOVRIN_SIMD_LEVEL_H_

#include <atomic>

namespace dovrin {

enum class SimdLevel : int { kScalar = 0, kSse2 = 1, kSsse3 = 2, kSse41 = 3, kAvx2 = 4 };
inline constexpr int kSimdLevelCount = 5;

inline const char* SimdLevelName(SimdLevel level) {
  static constexpr const char* kNames[kSimdLevelCount] = {"scalar", "sse2", "ssse3", "sse4.1",
                                                          "avx2"};
  return kNames[static_cast<int>(level)];
}

// The best level this CPU and its operating system support.
inline SimdLevel CpuSimdLevel() {
  static const SimdLevel level = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // The AVX2 answer includes the operating system's support for the
    // 256-bit registers.
    if (__builtin_cpu_supports("avx2")) return SimdLevel::kAvx2;
    if (__builtin_cpu_supports("sse4.1")) return SimdLevel::kSse41;
    if (__builtin_cpu_supports("ssse3")) return SimdLevel::kSsse3;
#endif
#if defined(__SSE2__)
    return SimdLevel::kSse2;
#else
    return SimdLevel::kScalar;
#endif
  }();
  return level;
}

namespace simd_internal {
inline std::atomic<int>& Requested() {
  static std::atomic<int> level{kSimdLevelCount};  // no request: the CPU's best
  return level;
}
}  // namespace simd_internal

// The level in force: the CPU's unless SetSimdLevel asked for a lower one.
inline SimdLevel ActiveSimdLevel() {
  const int requested = simd_internal::Requested().load(std::memory_order_relaxed);
  const int cpu = static_cast<int>(CpuSimdLevel());
  return static_cast<SimdLevel>(requested < cpu ? requested : cpu);
}

// For tests and benchmarks: kernels chosen from now on use at most `level`
// (never more than the CPU supports). Decodes already running keep theirs.
inline void SetSimdLevel(SimdLevel level) {
  simd_internal::Requested().store(static_cast<int>(level), std::memory_order_relaxed);
}

// The levels this CPU can run, lowest first, for tests that compare them.
inline int SupportedSimdLevels() { return static_cast<int>(CpuSimdLevel()) + 1; }

}  // namespace dovrin

#if defined(__SSE2__)
#define DOVRIN_HAVE_X86_SIMD 1
#define DOVRIN_TARGET_SSSE3 __attribute__((target("ssse3")))
#define DOVRIN_TARGET_SSE41 __attribute__((target("sse4.1")))
#define DOVRIN_TARGET_AVX2 __attribute__((target("avx2")))
#endif

#endif  // DOVRIN_SIMD_LEVEL_H_
