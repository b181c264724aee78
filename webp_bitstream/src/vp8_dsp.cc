// One kernel table per SIMD level, each built over the one below it, so a
// level without its own form of a kernel uses the best lower one.
#include "vp8_dsp.h"

namespace dovrin::vp8 {
namespace {

struct Tables {
  Dsp level[kSimdLevelCount];
  Tables() {
    Dsp dsp{};
    const int top = static_cast<int>(CpuSimdLevel());
    for (int l = 0; l < kSimdLevelCount; ++l) {
      // Levels above the CPU's keep the best table it can run.
      if (l <= top) {
        const SimdLevel s = static_cast<SimdLevel>(l);
        InitIdct(s, &dsp);
        InitPredict(s, &dsp);
        InitLoopFilter(s, &dsp);
        InitYuv(s, &dsp);
      }
      level[l] = dsp;
    }
  }
};

}  // namespace

const Dsp& GetDsp() {
  static const Tables tables;
  return tables.level[static_cast<int>(ActiveSimdLevel())];
}

}  // namespace dovrin::vp8
