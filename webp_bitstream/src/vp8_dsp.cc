// Selection between the scalar and the SSE2 kernels.
#include <atomic>

#include "vp8_dsp.h"

namespace dovrin::vp8 {
namespace {

struct Tables {
  Dsp scalar;
  Dsp simd;
  Tables() {
    InitScalarIdct(&scalar);
    InitScalarLoopFilter(&scalar);
    InitScalarYuv(&scalar);
    simd = scalar;
    InitSse2Idct(&simd);
    InitSse2LoopFilter(&simd);
    InitSse2Yuv(&simd);
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

std::atomic<bool> g_simd{true};

}  // namespace

const Dsp& GetDsp() {
  const Tables& t = GetTables();
  return g_simd.load(std::memory_order_relaxed) ? t.simd : t.scalar;
}

void SetSimdEnabled(bool enabled) { g_simd.store(enabled, std::memory_order_relaxed); }

}  // namespace dovrin::vp8
