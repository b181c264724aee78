// Intra prediction of the lossy decoder. The predictors read their edges
// straight from the frame planes, whose row -1 holds 127 and column -1 holds
// 129, so only DC prediction and the above-right pixels need edge cases.
#include <cstring>

#include "vp8_dsp.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace dovrin::vp8 {
namespace {

// Intra prediction for the lossy decoder: fills a 16x16 luma block, a pair of 8x8 chroma blocks,
// or a 4x4 luma sub-block from pixels next to it. The 16x16 and 8x8 predictors read the row above
// and the column to the left straight from the frame. The 4x4 predictors take a 13-byte edge array
// from the caller. SSE2 forms cover the block predictors, and an SSSE3 form builds each
// directional 4x4 mode from byte shuffles whose masks are computed at compile time. InitPredict
// puts the chosen functions into a Dsp.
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
        // With both edges there are 2N samples, so this is their rounded mean: for N = 16 and
        // every neighbour 100, (3200 + 16) >> 5 = 100.
        dc = (sum + N) >> (kShift + 1);
      } else if (has_left) {
        int sum = 0;
        for (int i = 0; i < N; ++i) sum += dst[i * stride - 1];
        // One edge gives N samples: for N = 8, (sum + 4) >> 3 is their rounded mean.
        dc = (sum + N / 2) >> kShift;
      } else if (has_above) {
        int sum = 0;
        for (int i = 0; i < N; ++i) sum += above[i];
        dc = (sum + N / 2) >> kShift;
      } else {
        // With neither neighbour, the block is filled with the mid value and the bordering 127/129
        // values are never read.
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
      // TrueMotion: each pixel is left + above - corner, clipped. For example left 200, corner 100
      // and above 90 give 190.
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

// Rounded two-tap and three-tap means; Avg3 weights the middle sample twice, so Avg3(10, 20, 40) =
// (10 + 40 + 40 + 2) >> 2 = 23.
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
  // The predicted pixels go into this buffer in raster order and are copied out row by row with
  // the caller's stride at the end.
  uint8_t px[16];
  // Indices are into `e`: a2(k) averages e[k] and e[k+1], and a3(k) is centred on e[k]. So e[0..3]
  // are L[3]..L[0], e[4] is the corner and e[5..12] are A[0..7].
  auto a2 = [e](int k) { return Avg2(e[k], e[k + 1]); };
  auto a3 = [e](int k) { return Avg3(e[k - 1], e[k], e[k + 1]); };
  const int l0 = e[3], l1 = e[2], l2 = e[1], l3 = e[0];
  const int p = e[4];
  const uint8_t* a = e + 5;
  switch (mode) {
    case 0: {  // B_DC: the border values count like pixels
      // Uses A[0..3] and L[0..3] only, so for blocks on the picture edge the 127/129 border values
      // count like real pixels.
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
      // Row r is smoothed around L[r]. The last row has no pixel below L[3], so L[3] is repeated:
      // Avg3(L2, L3, L3).
      const uint8_t v[4] = {a3(3), a3(2), a3(1), Avg3(l2, l3, l3)};
      for (int r = 0; r < 4; ++r) std::memset(px + 4 * r, v[r], 4);
      break;
    }
    case 4:  // B_LD
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const int k = 6 + r + c;
          // k runs from 6 to 12. At k == 12, a3 would read e[13], past the 13 edge bytes, so A[7]
          // stands in for it.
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
      // The lower-right part of B_HU runs past the left column, so every pixel there is L[3].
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


#if defined(__SSE2__)
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store4(uint8_t* p, __m128i v) {
  // The low 32 bits go out through memcpy, so the 4-byte store needs no alignment.
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
inline __m128i Splat(int v) { return _mm_set1_epi8(static_cast<char>(v)); }

// The 16x16 and 8x8 predictors with N-byte rows; `sum_left` is the sum of
// the left column, `dc_*` as in PredictBlock.
template <int N>
inline void StoreRow(uint8_t* p, __m128i v) {
  if constexpr (N == 16) {
    Store16(p, v);
  } else {
    Store8(p, v);
  }
}

template <int N>
inline __m128i LoadRow(const uint8_t* p) {
  if constexpr (N == 16) {
    return Load16(p);
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

template <int N>
void PredictBlockSse2(uint8_t* dst, int stride, int mode, bool has_above, bool has_left) {
  constexpr int kShift = N == 16 ? 4 : 3;
  const uint8_t* above = dst - stride;
  switch (mode) {
    case 0: {
      // Stays 128 when neither edge exists; the sum is only used when at least one edge was read.
      int dc = 128;
      int sum = 0;
      if (has_left) {
        for (int i = 0; i < N; ++i) sum += dst[i * stride - 1];
      }
      if (has_above) {
        // SAD against zero adds the bytes of each 8-byte half into its own 64-bit lane, and the
        // next line adds both lanes. For N = 8 the load zeroes the upper half, so that lane adds
        // 0.
        const __m128i s = _mm_sad_epu8(LoadRow<N>(above), _mm_setzero_si128());
        sum += _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s));
      }
      if (has_above && has_left) {
        dc = (sum + N) >> (kShift + 1);
      } else if (has_above || has_left) {
        dc = (sum + N / 2) >> kShift;
      }
      const __m128i v = Splat(dc);
      for (int r = 0; r < N; ++r) StoreRow<N>(dst + r * stride, v);
      break;
    }
    case 1: {
      const __m128i v = LoadRow<N>(above);
      for (int r = 0; r < N; ++r) StoreRow<N>(dst + r * stride, v);
      break;
    }
    case 2:
      for (int r = 0; r < N; ++r) StoreRow<N>(dst + r * stride, Splat(dst[r * stride - 1]));
      break;
    default: {
      const __m128i zero = _mm_setzero_si128();
      const __m128i a = LoadRow<N>(above);
      // The row is widened to 16 bits so the signed offset can be added. For N = 8 the upper lanes
      // are zero and their packed result lands in bytes that Store8 never writes.
      const __m128i lo = _mm_unpacklo_epi8(a, zero), hi = _mm_unpackhi_epi8(a, zero);
      const int p = above[-1];
      for (int r = 0; r < N; ++r) {
        uint8_t* row = dst + r * stride;
        // left - corner lies in -255..255, which fits int16. packus clamps to 0..255, which
        // matches Clip8 in the scalar form.
        const __m128i d = _mm_set1_epi16(static_cast<int16_t>(row[-1] - p));
        StoreRow<N>(row, _mm_packus_epi16(_mm_add_epi16(lo, d), _mm_add_epi16(hi, d)));
      }
      break;
    }
  }
}

void PredictLuma16Sse2(uint8_t* dst, int stride, int mode, bool has_above, bool has_left) {
  PredictBlockSse2<16>(dst, stride, mode, has_above, has_left);
}

void PredictChroma8Sse2(uint8_t* u, uint8_t* v, int stride, int mode, bool has_above,
                        bool has_left) {
  PredictBlockSse2<8>(u, stride, mode, has_above, has_left);
  PredictBlockSse2<8>(v, stride, mode, has_above, has_left);
}

// Sub-block prediction as byte shuffles of three vectors over the edge
// array `edge` = e[-1..14] (e[-1] repeats L[3], e[13] repeats A[7]):
//   E  lane j: edge[j]
//   A2 lane j: (edge[j] + edge[j+1] + 1) >> 1
//   A3 lane j: (edge[j] + 2 * edge[j+1] + edge[j+2] + 2) >> 2
// Every pixel of the directional modes is one lane of one of them.
enum : uint8_t { kA2 = 0x00, kA3 = 0x20, kE = 0x40, kSrcMask = 0x60 };

// Pixel sources of modes 2 to 9 in raster order.
constexpr uint8_t kSub4Sources[8][16] = {
    // B_VE: A3 lanes 5..8 on every row
    {kA3 | 5, kA3 | 6, kA3 | 7, kA3 | 8, kA3 | 5, kA3 | 6, kA3 | 7, kA3 | 8,
     kA3 | 5, kA3 | 6, kA3 | 7, kA3 | 8, kA3 | 5, kA3 | 6, kA3 | 7, kA3 | 8},
    // B_HE
    {kA3 | 3, kA3 | 3, kA3 | 3, kA3 | 3, kA3 | 2, kA3 | 2, kA3 | 2, kA3 | 2,
     kA3 | 1, kA3 | 1, kA3 | 1, kA3 | 1, kA3 | 0, kA3 | 0, kA3 | 0, kA3 | 0},
    // B_LD
    {kA3 | 6, kA3 | 7, kA3 | 8, kA3 | 9, kA3 | 7, kA3 | 8, kA3 | 9, kA3 | 10,
     kA3 | 8, kA3 | 9, kA3 | 10, kA3 | 11, kA3 | 9, kA3 | 10, kA3 | 11, kA3 | 12},
    // B_RD
    {kA3 | 4, kA3 | 5, kA3 | 6, kA3 | 7, kA3 | 3, kA3 | 4, kA3 | 5, kA3 | 6,
     kA3 | 2, kA3 | 3, kA3 | 4, kA3 | 5, kA3 | 1, kA3 | 2, kA3 | 3, kA3 | 4},
    // B_VR
    {kA2 | 5, kA2 | 6, kA2 | 7, kA2 | 8, kA3 | 4, kA3 | 5, kA3 | 6, kA3 | 7,
     kA3 | 3, kA2 | 5, kA2 | 6, kA2 | 7, kA3 | 2, kA3 | 4, kA3 | 5, kA3 | 6},
    // B_VL
    {kA2 | 6, kA2 | 7, kA2 | 8, kA2 | 9, kA3 | 6, kA3 | 7, kA3 | 8, kA3 | 9,
     kA2 | 7, kA2 | 8, kA2 | 9, kA3 | 10, kA3 | 7, kA3 | 8, kA3 | 9, kA3 | 11},
    // B_HD
    {kA2 | 4, kA3 | 4, kA3 | 5, kA3 | 6, kA2 | 3, kA3 | 3, kA2 | 4, kA3 | 4,
     kA2 | 2, kA3 | 2, kA2 | 3, kA3 | 3, kA2 | 1, kA3 | 1, kA2 | 2, kA3 | 2},
    // B_HU
    {kA2 | 3, kA3 | 2, kA2 | 2, kA3 | 1, kA2 | 2, kA3 | 1, kA2 | 1, kA3 | 0,
     kA2 | 1, kA3 | 0, kE | 1, kE | 1, kE | 1, kE | 1, kE | 1, kE | 1},
};

// One shuffle control per source and mode: the lane, or 0x80 (zero) where
// another source supplies the pixel.
struct Sub4Shuffles {
  uint8_t mask[8][3][16];
  // Each mask keeps the lane number (low 5 bits) where the pixel's source matches `src` and puts
  // 0x80 elsewhere. pshufb writes zero for 0x80, so OR-ing the shuffled vectors merges the
  // sources. Lane j of A3 is centred on e[j], while lane j of A2 equals the scalar a2(j - 1),
  // because the vectors start at e[-1].
  constexpr Sub4Shuffles() : mask() {
    for (int m = 0; m < 8; ++m) {
      for (int src = 0; src < 3; ++src) {
        for (int i = 0; i < 16; ++i) {
          const uint8_t code = kSub4Sources[m][i];
          mask[m][src][i] = (code & kSrcMask) == src * 0x20 ? (code & 0x1f) : 0x80;
        }
      }
    }
  }
};
// Built at compile time, so no runtime setup is needed before PredictSub4Ssse3.
constexpr Sub4Shuffles kSub4Shuffles;

// The 16 bytes are the sub-block in raster order; each shift brings the next 4-byte row down to
// the low lane.
inline void StoreSub4(uint8_t* dst, int stride, __m128i px) {
  Store4(dst, px);
  Store4(dst + stride, _mm_srli_si128(px, 4));
  Store4(dst + 2 * stride, _mm_srli_si128(px, 8));
  Store4(dst + 3 * stride, _mm_srli_si128(px, 12));
}

// B_DC and B_TM, shared by the SSE2 and SSSE3 forms.
inline bool PredictSub4Flat(uint8_t* dst, int stride, int mode, const uint8_t* e) {
  if (mode == 0) {
    // e[0..3] are the left column and e[5..8] are A[0..3]; the corner e[4] is skipped.
    const int dc = (e[0] + e[1] + e[2] + e[3] + e[5] + e[6] + e[7] + e[8] + 4) >> 3;
    StoreSub4(dst, stride, Splat(dc));
    return true;
  }
  if (mode == 1) {
    const int p = e[4];
    int32_t a4;
    std::memcpy(&a4, e + 5, 4);
    // The dword A[0..3] is broadcast, and the low 8 bytes are widened to 16 bits, giving A[0..3]
    // twice.
    const __m128i a = _mm_unpacklo_epi8(_mm_shuffle_epi32(_mm_cvtsi32_si128(a4), 0),
                                        _mm_setzero_si128());  // A[0..3] twice
    // _mm_set_epi16 lists the highest lane first, so lanes 0-3 get L[0] - P (row 0) and lanes 4-7
    // get L[1] - P (row 1). Packing r01 then r23 gives the rows in order, clamped to 0..255.
    const __m128i r01 = _mm_add_epi16(
        a, _mm_set_epi16(static_cast<int16_t>(e[2] - p), static_cast<int16_t>(e[2] - p),
                         static_cast<int16_t>(e[2] - p), static_cast<int16_t>(e[2] - p),
                         static_cast<int16_t>(e[3] - p), static_cast<int16_t>(e[3] - p),
                         static_cast<int16_t>(e[3] - p), static_cast<int16_t>(e[3] - p)));
    const __m128i r23 = _mm_add_epi16(
        a, _mm_set_epi16(static_cast<int16_t>(e[0] - p), static_cast<int16_t>(e[0] - p),
                         static_cast<int16_t>(e[0] - p), static_cast<int16_t>(e[0] - p),
                         static_cast<int16_t>(e[1] - p), static_cast<int16_t>(e[1] - p),
                         static_cast<int16_t>(e[1] - p), static_cast<int16_t>(e[1] - p)));
    StoreSub4(dst, stride, _mm_packus_epi16(r01, r23));
    return true;
  }
  return false;
}

DOVRIN_TARGET_SSSE3 inline __m128i Shuffle(__m128i v, const uint8_t* mask) {
  return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
}

DOVRIN_TARGET_SSSE3 void PredictSub4Ssse3(uint8_t* dst, int stride, int mode, const uint8_t* e) {
  if (PredictSub4Flat(dst, stride, mode, e)) return;
  const __m128i edge = Load16(e - 1);
  const __m128i next = _mm_srli_si128(edge, 1);
  const __m128i next2 = _mm_srli_si128(edge, 2);
  // pavgb computes (x + y + 1) >> 1 exactly, which is A2.
  const __m128i a2 = _mm_avg_epu8(edge, next);
  // (x + 2y + z + 2) >> 2 as avg(floor((x + z) / 2), y).
  const __m128i xz = _mm_sub_epi8(_mm_avg_epu8(edge, next2),
                                  _mm_and_si128(_mm_xor_si128(edge, next2), _mm_set1_epi8(1)));
  // avg(x, z) rounds up; subtracting the low bit of x ^ z turns it into floor((x + z) / 2).
  // Averaging that with y gives A3. For example x = 1, y = 0, z = 2 gives 2 - 1 = 1, then avg(1,
  // 0) = 1, which matches (1 + 0 + 2 + 2) >> 2 = 1.
  const __m128i a3 = _mm_avg_epu8(xz, next);
  // Modes 0 and 1 returned above, so mode 2 is table row 0.
  const uint8_t(*m)[16] = kSub4Shuffles.mask[mode - 2];
  __m128i px = _mm_or_si128(Shuffle(a2, m[0]), Shuffle(a3, m[1]));
  // Only B_HU takes pixels from E; in every other mode that mask is all 0x80, so its shuffle is
  // skipped.
  if (mode == 9) px = _mm_or_si128(px, Shuffle(edge, m[2]));
  StoreSub4(dst, stride, px);
}
#endif

}  // namespace

// Each level sets only its own pointers: kSse2 leaves predict_sub4 as it was, kSsse3 leaves the
// block predictors, and unknown levels change nothing.
void InitPredict(SimdLevel level, Dsp* dsp) {
  switch (level) {
    case SimdLevel::kScalar:
      dsp->predict_luma16 = PredictLuma16;
      dsp->predict_chroma8 = PredictChroma8;
      dsp->predict_sub4 = PredictSub4;
      break;
#if defined(__SSE2__)
    case SimdLevel::kSse2:
      dsp->predict_luma16 = PredictLuma16Sse2;
      dsp->predict_chroma8 = PredictChroma8Sse2;
      break;
    case SimdLevel::kSsse3:
      dsp->predict_sub4 = PredictSub4Ssse3;
      break;
#endif
    default:
      break;
  }
}

}  // namespace dovrin::vp8
