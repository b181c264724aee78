// Colour conversion of the lossy decoder's planes: BT.601 limited range with
// 16 fractional bits, chroma upsampled with the 9:3:3:1 "smooth" weights.
#include "vp8_dsp.h"

namespace dovrin::vp8 {
namespace {

constexpr int kY = 76309;
constexpr int kRV = 104597;
constexpr int kGU = 25675;
constexpr int kGV = 53279;
constexpr int kBU = 132201;

inline uint8_t Clip8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v)); }

inline void YuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int yy = kY * (y - 16);
  u -= 128;
  v -= 128;
  *r = Clip8((yy + kRV * v + 32768) >> 16);
  *g = Clip8((yy - kGU * u - kGV * v + 32768) >> 16);
  *b = Clip8((yy + kBU * u + 32768) >> 16);
}

// Horizontal half of the smooth upsampling: `t` already holds 3 * near row
// + far row for each chroma column, so 3 * t[near] + t[far] carries the
// weights 9, 3, 3, 1.
inline int Upsample(const uint16_t* t, int x, int cw) {
  const int i0 = x >> 1;
  int i1 = (x & 1) ? i0 + 1 : i0 - 1;
  if (i1 < 0) i1 = 0;
  if (i1 > cw - 1) i1 = cw - 1;
  return (3 * t[i0] + t[i1] + 8) >> 4;
}

void YuvRowScalar(const uint8_t* y, const uint16_t* tu, const uint16_t* tv, int n, int cw,
                  uint8_t* out, int r_off, int b_off) {
  for (int x = 0; x < n; ++x) {
    uint8_t* px = out + 4 * x;
    YuvToRgb(y[x], Upsample(tu, x, cw), Upsample(tv, x, cw), px + r_off, px + 1, px + b_off);
  }
}

}  // namespace

void InitScalarYuv(Dsp* dsp) { dsp->yuv_row = YuvRowScalar; }
void InitSse2Yuv(Dsp* dsp) { (void)dsp; }

}  // namespace dovrin::vp8
