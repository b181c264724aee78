#include "vp8l_enc_common.h"

#include <cmath>

namespace dovrin {

// The 120 short distance codes by (yi, xi + 7) for yi 0..7 and xi -7..8;
// 0 where no code exists.
namespace {
struct PlaneCodes {
  uint8_t code[8][16] = {};
  constexpr PlaneCodes() {
    for (int i = 0; i < kCodeToPlaneCodes; ++i) {
      code[kDistanceMap[i][1]][kDistanceMap[i][0] + 7] = static_cast<uint8_t>(i + 1);
    }
  }
};
constexpr PlaneCodes kPlaneCodes;

struct Log2Table {
  float log2[4096];
  float slog2[4096];
  Log2Table() {
    log2[0] = 0.0f;
    slog2[0] = 0.0f;
    for (int i = 1; i < 4096; ++i) {
      log2[i] = static_cast<float>(std::log2(static_cast<double>(i)));
      slog2[i] = static_cast<float>(i * std::log2(static_cast<double>(i)));
    }
  }
};
const Log2Table& Logs() {
  static const Log2Table table;
  return table;
}
}  // namespace

int DistanceToCode(int width, uint32_t distance) {
  const uint32_t w = static_cast<uint32_t>(width);
  uint32_t yi = distance / w;
  int xi = static_cast<int>(distance - yi * w);
  // A point just left of the row start may be reached as "up one row, to
  // the right".
  if (xi > 8 && static_cast<int>(w) - xi <= 7) {
    xi -= static_cast<int>(w);
    ++yi;
  }
  if (yi < 8 && xi >= -7 && xi <= 8) {
    const int code = kPlaneCodes.code[yi][xi + 7];
    if (code != 0) return code;
  }
  return static_cast<int>(distance) + kCodeToPlaneCodes;
}

float FastLog2(uint32_t v) {
  if (v < 4096) return Logs().log2[v];
  return static_cast<float>(std::log2(static_cast<double>(v)));
}

float FastSLog2(uint32_t v) {
  if (v < 4096) return Logs().slog2[v];
  return static_cast<float>(v * std::log2(static_cast<double>(v)));
}

}  // namespace dovrin
