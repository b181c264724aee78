// The SIMD levels a test can compare on this machine, and a guard that
// restores the CPU's own level when a test is done with one.
#ifndef TESTS_COMMON_SIMD_LEVELS_H_
#define TESTS_COMMON_SIMD_LEVELS_H_

#include <vector>

#include "simd_level.h"

namespace simd_test {

// Scalar first, then every level this CPU runs.
inline std::vector<dovrin::SimdLevel> Levels() {
  std::vector<dovrin::SimdLevel> out;
  for (int l = 0; l < dovrin::SupportedSimdLevels(); ++l) out.push_back(static_cast<dovrin::SimdLevel>(l));
  return out;
}

class ScopedSimdLevel {
 public:
  explicit ScopedSimdLevel(dovrin::SimdLevel level) { dovrin::SetSimdLevel(level); }
  ScopedSimdLevel(const ScopedSimdLevel&) = delete;
  ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;
  ~ScopedSimdLevel() { dovrin::SetSimdLevel(dovrin::CpuSimdLevel()); }
};

}  // namespace simd_test

#endif  // TESTS_COMMON_SIMD_LEVELS_H_
