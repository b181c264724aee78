// Intra prediction of the lossy decoder. The predictors read their edges
// straight from the frame planes, whose row -1 holds 127 and column -1 holds
// 129, so only DC prediction and the above-right pixels need edge cases.
#include <cstring>

#include "vp8_dsp.h"

namespace dovrin::vp8 {
namespace {

template <int N>
void PredictBlock(uint8_t* dst, int stride, int mode, bool has_above, bool has_left) {
  constexpr int kShift = N == 16 ? 4 : 3;
  const uint8_t* above = dst - stride;
  switch (mode) {
    case 0: {  // DC: border values never take part
      int dc;
      if (has_above && has_left) {
        int sum = 0;
        for (int i = 0; i < N; ++i) sum += above[i] + dst[i * stride - 1];
        dc = (sum + N) >> (kShift + 1);
      } else if (has_left) {
        int sum = 0;
        for (int i = 0; i < N; ++i) sum += dst[i * stride - 1];
        dc = (sum + N / 2) >> kShift;
      } else if (has_above) {
        int sum = 0;
        for (int i = 0; i < N; ++i) sum += above[i];
        dc = (sum + N / 2) >> kShift;
      } else {
        dc = 128;
      }
      for (int r = 0; r < N; ++r) std::memset(dst + r * stride, dc, N);
      break;
    }
    case 1:  // V
      for (int r = 0; r < N; ++r) std::memcpy(dst + r * stride, above, N);
      break;
    case 2:  // H
      for (int r = 0; r < N; ++r) std::memset(dst + r * stride, dst[r * stride - 1], N);
      break;
    default: {  // TM
      const int p = above[-1];
      for (int r = 0; r < N; ++r) {
        uint8_t* row = dst + r * stride;
        const int l = row[-1] - p;
        for (int c = 0; c < N; ++c) row[c] = Clip8(l + above[c]);
      }
      break;
    }
  }
}

inline uint8_t Avg2(int x, int y) { return static_cast<uint8_t>((x + y + 1) >> 1); }
inline uint8_t Avg3(int x, int y, int z) { return static_cast<uint8_t>((x + 2 * y + z + 2) >> 2); }

void PredictLuma16(uint8_t* dst, int stride, int mode, bool has_above, bool has_left) {
  PredictBlock<16>(dst, stride, mode, has_above, has_left);
}

void PredictChroma8(uint8_t* u, uint8_t* v, int stride, int mode, bool has_above, bool has_left) {
  PredictBlock<8>(u, stride, mode, has_above, has_left);
  PredictBlock<8>(v, stride, mode, has_above, has_left);
}

// `e` holds L[3] L[2] L[1] L[0] P A[0..7] (13 edge pixels).
void PredictSub4(uint8_t* dst, int stride, int mode, const uint8_t* e) {
  uint8_t px[16];
  auto a2 = [e](int k) { return Avg2(e[k], e[k + 1]); };
  auto a3 = [e](int k) { return Avg3(e[k - 1], e[k], e[k + 1]); };
  const int l0 = e[3], l1 = e[2], l2 = e[1], l3 = e[0];
  const int p = e[4];
  const uint8_t* a = e + 5;
  switch (mode) {
    case 0: {  // B_DC: the border values count like pixels
      const int dc = (a[0] + a[1] + a[2] + a[3] + l0 + l1 + l2 + l3 + 4) >> 3;
      std::memset(px, dc, 16);
      break;
    }
    case 1: {  // B_TM
      const int l[4] = {l0, l1, l2, l3};
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) px[4 * r + c] = Clip8(l[r] + a[c] - p);
      break;
    }
    case 2:  // B_VE
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) px[4 * r + c] = a3(5 + c);
      break;
    case 3: {  // B_HE
      const uint8_t v[4] = {a3(3), a3(2), a3(1), Avg3(l2, l3, l3)};
      for (int r = 0; r < 4; ++r) std::memset(px + 4 * r, v[r], 4);
      break;
    }
    case 4:  // B_LD
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const int k = 6 + r + c;
          px[4 * r + c] = k == 12 ? Avg3(e[11], e[12], e[12]) : a3(k);
        }
      break;
    case 5:  // B_RD
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) px[4 * r + c] = a3(4 - r + c);
      break;
    case 6: {  // B_VR
      const uint8_t t[16] = {a2(4), a2(5), a2(6), a2(7), a3(4), a3(5), a3(6), a3(7),
                             a3(3), a2(4), a2(5), a2(6), a3(2), a3(4), a3(5), a3(6)};
      std::memcpy(px, t, 16);
      break;
    }
    case 7: {  // B_VL
      const uint8_t t[16] = {a2(5), a2(6), a2(7), a2(8),  a3(6), a3(7), a3(8), a3(9),
                             a2(6), a2(7), a2(8), a3(10), a3(7), a3(8), a3(9), a3(11)};
      std::memcpy(px, t, 16);
      break;
    }
    case 8: {  // B_HD
      const uint8_t t[16] = {a2(3), a3(4), a3(5), a3(6), a2(2), a3(3), a2(3), a3(4),
                             a2(1), a3(2), a2(2), a3(3), a2(0), a3(1), a2(1), a3(2)};
      std::memcpy(px, t, 16);
      break;
    }
    default: {  // B_HU
      const uint8_t L3 = static_cast<uint8_t>(l3);
      const uint8_t t[16] = {Avg2(l0, l1), Avg3(l0, l1, l2), Avg2(l1, l2), Avg3(l1, l2, l3),
                             Avg2(l1, l2), Avg3(l1, l2, l3), Avg2(l2, l3), Avg3(l2, l3, l3),
                             Avg2(l2, l3), Avg3(l2, l3, l3), L3,           L3,
                             L3,           L3,               L3,           L3};
      std::memcpy(px, t, 16);
      break;
    }
  }
  for (int r = 0; r < 4; ++r) std::memcpy(dst + r * stride, px + 4 * r, 4);
}

}  // namespace

void InitPredict(SimdLevel level, Dsp* dsp) {
  switch (level) {
    case SimdLevel::kScalar:
      dsp->predict_luma16 = PredictLuma16;
      dsp->predict_chroma8 = PredictChroma8;
      dsp->predict_sub4 = PredictSub4;
      break;
    default:
      break;
  }
}

}  // namespace dovrin::vp8
