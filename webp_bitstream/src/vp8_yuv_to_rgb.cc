// Colour conversion of the lossy decoder's planes: BT.601 limited range with
// 16 fractional bits, chroma upsampled with the 9:3:3:1 "smooth" weights.
#include "vp8_dsp.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace dovrin::vp8 {
namespace {

// The four constants below are the scalar matrix with 16 fractional bits; rounding adds 32768
// before the shift. Worked case: y = 235 with u = v = 128 gives yy = 76309 * 219 = 16711671, and
// (16711671 + 32768) >> 16 = 255 in every channel, while y = 16 gives 0.
constexpr int kY = 76309;
constexpr int kRV = 104597;
constexpr int kGU = 25675;
constexpr int kGV = 53279;
constexpr int kBU = 132201;

// Reference conversion for one pixel. The SSE2 and AVX2 paths below compute the same integer sums,
// so their bytes match it. Clip8 clamps results that fall outside 0..255 for colours outside the
// limited range.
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
  // Output pixel x lies between chroma columns: an even x takes its left neighbour column, an odd
  // x its right one. For example x = 5 uses columns 2 and 3. At the edges the neighbour is clamped
  // to the column itself, so x = 0 uses t[0] twice.
  const int i0 = x >> 1;
  int i1 = (x & 1) ? i0 + 1 : i0 - 1;
  if (i1 < 0) i1 = 0;
  if (i1 > cw - 1) i1 = cw - 1;
  // Weights sum to 16 (4 from the blend rows times 4 here), hence the shift by 4 with 8 for
  // rounding. If near = far = c, then t = 4c and the result is (16c + 8) >> 4 = c.
  return (3 * t[i0] + t[i1] + 8) >> 4;
}

// Pixels x0 .. n - 1 of a row.
void YuvSpan(const uint8_t* y, const uint16_t* tu, const uint16_t* tv, int x0, int n, int cw,
             uint8_t* out, int r_off, int b_off) {
  // Each output pixel is 4 bytes. Green sits at byte 1 and alpha at byte 3, and r_off and b_off
  // place red and blue.
  for (int x = x0; x < n; ++x) {
    uint8_t* px = out + 4 * x;
    YuvToRgb(y[x], Upsample(tu, x, cw), Upsample(tv, x, cw), px + r_off, px + 1, px + b_off);
    px[3] = 255;
  }
}

void YuvRowScalar(const uint8_t* y, const uint16_t* tu, const uint16_t* tv, int n, int cw,
                  uint8_t* out, int r_off, int b_off) {
  // The scalar row is the span starting at 0. The SIMD versions reuse YuvSpan only for their
  // leftover pixels.
  YuvSpan(y, tu, tv, 0, n, cw, out, r_off, b_off);
}

void BlendRowsScalar(const uint8_t* near, const uint8_t* far, int n, uint16_t* out) {
  // The largest value is 3 * 255 + 255 = 1020, which fits in uint16_t and leaves headroom for
  // Upsample's 3 * t + t.
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(3 * near[i] + far[i]);
}

#if defined(__SSE2__)
void BlendRowsSse2(const uint8_t* near, const uint8_t* far, int n, uint16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  // Sixteen bytes per step are widened to two halves of eight 16-bit lanes, where 3a + b cannot
  // overflow. The scalar call after the loop takes the remaining n % 16 values, or all of them
  // when n < 16.
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(far + i));
    const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(alo, _mm_add_epi16(alo, alo)), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(ahi, _mm_add_epi16(ahi, ahi)), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), hi);
  }
  BlendRowsScalar(near + i, far + i, n - i, out + i);
}

// Horizontal upsampling of 16 pixels starting at an even x: chroma columns
// c .. c + 7 with c = x / 2, their left and right neighbours from the
// padded blend rows.
inline void Upsample16(const uint16_t* t, __m128i* lo, __m128i* hi) {
  // The three loads read t[-1] through t[8], one column past each side of the eight used. At x = 0
  // and at the right edge they rely on the padding: the result equals Upsample's clamped one only
  // where that padding repeats the edge column.
  const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i tm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t - 1));
  const __m128i tp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 1));
  // t3 = 3 * t + 8. The largest sum, 3 * 1020 + 8 + 1020 = 4088, stays below 2^15, so the logical
  // shift is exact.
  const __m128i t3 = _mm_add_epi16(_mm_add_epi16(t0, t0), _mm_add_epi16(t0, _mm_set1_epi16(8)));
  const __m128i even = _mm_srli_epi16(_mm_add_epi16(t3, tm), 4);
  const __m128i odd = _mm_srli_epi16(_mm_add_epi16(t3, tp), 4);
  *lo = _mm_unpacklo_epi16(even, odd);  // pixels 0..7
  *hi = _mm_unpackhi_epi16(even, odd);  // pixels 8..15
}

// Multipliers for _mm_madd_epi16 over (a, b) pairs: a * ka + b * kb.
inline __m128i Pair(int ka, int kb) {
  // ka goes in the low 16 bits and kb in the high 16 bits of each 32-bit lane, matching the order
  // of unpacklo/unpackhi(a, b). Masking ka keeps a negative ka from spilling its sign into kb's
  // half.
  return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(kb) << 16) | (static_cast<uint32_t>(ka) & 0xffff)));
}

// (s << 16) in 32-bit lanes for the low or high four 16-bit lanes of s.
inline __m128i High16Lo(__m128i s) { return _mm_unpacklo_epi16(_mm_setzero_si128(), s); }
// Putting s in the high half of each 32-bit lane places its sign bit at the lane's sign bit, so
// negative s gives the correct negative s * 65536.
inline __m128i High16Hi(__m128i s) { return _mm_unpackhi_epi16(_mm_setzero_si128(), s); }

// One channel for eight pixels: (madd(a, b pairs) + (s << 16) + 32768) >> 16,
// with `ab_lo`/`ab_hi` the interleaved operand pairs.
inline __m128i Channel(__m128i ab_lo, __m128i ab_hi, __m128i k, __m128i s) {
  const __m128i round = _mm_set1_epi32(32768);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(ab_lo, k), High16Lo(s));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(ab_hi, k), High16Hi(s));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 16);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 16);
  // The signed saturating pack keeps out-of-range values out of range. The caller's packus then
  // clamps them to 0..255, which does the same work as Clip8.
  return _mm_packs_epi32(lo, hi);
}

// The colour matrix with 16-bit multipliers: each constant above 32767 is
// split as m * 65536 + k, the m * 65536 part becoming a 16-bit shift.
//   76309 = 65536 + 10773      104597 = 131072 - 26475
//   53279 = 65536 - 12257      132201 = 131072 + 1129
inline void Convert8(__m128i y, __m128i u, __m128i v, __m128i* r, __m128i* g, __m128i* b) {
  // y - 16 may go negative and u - 128 and v - 128 are signed. All three fit in int16 lanes, as do
  // the sums 2v and 2u used below.
  y = _mm_sub_epi16(y, _mm_set1_epi16(16));
  u = _mm_sub_epi16(u, _mm_set1_epi16(128));
  v = _mm_sub_epi16(v, _mm_set1_epi16(128));
  const __m128i yv_lo = _mm_unpacklo_epi16(y, v), yv_hi = _mm_unpackhi_epi16(y, v);
  const __m128i yu_lo = _mm_unpacklo_epi16(y, u), yu_hi = _mm_unpackhi_epi16(y, u);
  const __m128i vz_lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
  const __m128i vz_hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
  // R = 10773 * y - 26475 * v + 65536 * (y + 2v), which is the scalar 76309 * y + 104597 * v term
  // by term. B has the same form with 1129 * u and y + 2u.
  const __m128i v2 = _mm_add_epi16(v, v), u2 = _mm_add_epi16(u, u);
  *r = Channel(yv_lo, yv_hi, Pair(10773, -26475), _mm_add_epi16(y, v2));
  // G needs three products: y and u in one madd, v in a second one.
  const __m128i kv = _mm_set1_epi32(12257);
  // Pairing v with zero and multiplying by a lane of 12257 in the low half yields 12257 * v per
  // pixel. Together with 10773 * y - 25675 * u and 65536 * (y - v), this rebuilds 76309 * y -
  // 25675 * u - 53279 * v.
  const __m128i gv_lo = _mm_madd_epi16(vz_lo, kv), gv_hi = _mm_madd_epi16(vz_hi, kv);
  const __m128i kyu = Pair(10773, -25675);
  const __m128i round = _mm_set1_epi32(32768);
  const __m128i s = _mm_sub_epi16(y, v);
  __m128i glo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yu_lo, kyu), gv_lo), High16Lo(s));
  __m128i ghi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yu_hi, kyu), gv_hi), High16Hi(s));
  glo = _mm_srai_epi32(_mm_add_epi32(glo, round), 16);
  ghi = _mm_srai_epi32(_mm_add_epi32(ghi, round), 16);
  *g = _mm_packs_epi32(glo, ghi);
  *b = Channel(yu_lo, yu_hi, Pair(10773, 1129), _mm_add_epi16(y, u2));
}

// Pixels x0 .. n - 1 of a row, x0 even, 16 at a time while they last.
void YuvSpanSse2(const uint8_t* y, const uint16_t* tu, const uint16_t* tv, int x0, int n, int cw,
                 uint8_t* out, int r_off, int b_off) {
  const __m128i zero = _mm_setzero_si128();
  // The all-ones byte becomes the alpha byte of every pixel.
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xff));
  int x = x0;
  for (; x + 16 <= n; x += 16) {
    __m128i u_lo, u_hi, v_lo, v_hi;
    // x is even and advances by 16, so x / 2 is the first chroma column of these pixels, as
    // Upsample16 expects.
    Upsample16(tu + x / 2, &u_lo, &u_hi);
    Upsample16(tv + x / 2, &v_lo, &v_hi);
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    __m128i r0, g0, b0, r1, g1, b1;
    Convert8(_mm_unpacklo_epi8(yy, zero), u_lo, v_lo, &r0, &g0, &b0);
    Convert8(_mm_unpackhi_epi8(yy, zero), u_hi, v_hi, &r1, &g1, &b1);
    __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), b = _mm_packus_epi16(b0, b1);
    // Only r_off is tested. The interleave below stores red at byte 0 and blue at byte 2, so after
    // the swap the bytes agree with YuvSpan's tail only when r_off is 2 and b_off is 0 (or both
    // are swapped back when r_off is 0).
    if (r_off != 0) {
      const __m128i t = r;
      r = b;
      b = t;
    }
    // Byte interleaves of (r, g) and (b, alpha), then 16-bit interleaves of those, give r, g, b, a
    // for each pixel in raster order.
    const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
    const __m128i ba_lo = _mm_unpacklo_epi8(b, alpha), ba_hi = _mm_unpackhi_epi8(b, alpha);
    __m128i* o = reinterpret_cast<__m128i*>(out + 4 * x);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
  }
  // Pixels left over from the last full block of 16 go through the scalar span, starting at the
  // same even x.
  YuvSpan(y, tu, tv, x, n, cw, out, r_off, b_off);
}

void YuvRowSse2(const uint8_t* y, const uint16_t* tu, const uint16_t* tv, int n, int cw,
                uint8_t* out, int r_off, int b_off) {
  YuvSpanSse2(y, tu, tv, 0, n, cw, out, r_off, b_off);
}

// The same 32 pixels at a time. The 256-bit unpacks work within 128-bit
// halves, so the vectors hold pixels 0-7 and 16-23 (or 8-15 and 24-31)
// until the packs put them back in order; the stores recombine the halves.
DOVRIN_TARGET_AVX2 inline void Upsample32(const uint16_t* t, __m256i* lo, __m256i* hi) {
  const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
  const __m256i tm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t - 1));
  const __m256i tp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 1));
  // Same arithmetic as Upsample16 on 16 chroma columns. The loads read t[-1] through t[16].
  const __m256i t3 = _mm256_add_epi16(_mm256_add_epi16(t0, t0), _mm256_add_epi16(t0, _mm256_set1_epi16(8)));
  const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(t3, tm), 4);
  const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(t3, tp), 4);
  *lo = _mm256_unpacklo_epi16(even, odd);
  *hi = _mm256_unpackhi_epi16(even, odd);
}

// Same packing as Pair.
DOVRIN_TARGET_AVX2 inline __m256i Pair256(int ka, int kb) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(kb) << 16) | (static_cast<uint32_t>(ka) & 0xffff)));
}

DOVRIN_TARGET_AVX2 inline __m256i Channel256(__m256i ab_lo, __m256i ab_hi, __m256i k, __m256i s,
                                             __m256i extra_lo, __m256i extra_hi) {
  const __m256i round = _mm256_set1_epi32(32768);
  const __m256i zero = _mm256_setzero_si256();
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(ab_lo, k), _mm256_unpacklo_epi16(zero, s));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(ab_hi, k), _mm256_unpackhi_epi16(zero, s));
  // The extra terms carry the separate 12257 * v product of green; red and blue pass zero.
  lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(lo, extra_lo), round), 16);
  hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(hi, extra_hi), round), 16);
  return _mm256_packs_epi32(lo, hi);
}

// Convert8 on 16 pixels; see there for the split constants.
DOVRIN_TARGET_AVX2 inline void Convert16(__m256i y, __m256i u, __m256i v, __m256i* r, __m256i* g,
                                         __m256i* b) {
  const __m256i zero = _mm256_setzero_si256();
  y = _mm256_sub_epi16(y, _mm256_set1_epi16(16));
  u = _mm256_sub_epi16(u, _mm256_set1_epi16(128));
  v = _mm256_sub_epi16(v, _mm256_set1_epi16(128));
  const __m256i yv_lo = _mm256_unpacklo_epi16(y, v), yv_hi = _mm256_unpackhi_epi16(y, v);
  const __m256i yu_lo = _mm256_unpacklo_epi16(y, u), yu_hi = _mm256_unpackhi_epi16(y, u);
  *r = Channel256(yv_lo, yv_hi, Pair256(10773, -26475), _mm256_add_epi16(y, _mm256_add_epi16(v, v)),
                  zero, zero);
  const __m256i kv = _mm256_set1_epi32(12257);
  const __m256i gv_lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(v, zero), kv);
  const __m256i gv_hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(v, zero), kv);
  *g = Channel256(yu_lo, yu_hi, Pair256(10773, -25675), _mm256_sub_epi16(y, v), gv_lo, gv_hi);
  *b = Channel256(yu_lo, yu_hi, Pair256(10773, 1129), _mm256_add_epi16(y, _mm256_add_epi16(u, u)),
                  zero, zero);
}

DOVRIN_TARGET_AVX2 void YuvRowAvx2(const uint8_t* y, const uint16_t* tu, const uint16_t* tv,
                                   int n, int cw, uint8_t* out, int r_off, int b_off) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xff));
  int x = 0;
  // Each step covers 32 pixels, that is 16 chroma columns from x / 2.
  for (; x + 32 <= n; x += 32) {
    __m256i u_lo, u_hi, v_lo, v_hi;
    Upsample32(tu + x / 2, &u_lo, &u_hi);
    Upsample32(tv + x / 2, &v_lo, &v_hi);
    const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
    __m256i r0, g0, b0, r1, g1, b1;
    Convert16(_mm256_unpacklo_epi8(yy, zero), u_lo, v_lo, &r0, &g0, &b0);
    Convert16(_mm256_unpackhi_epi8(yy, zero), u_hi, v_hi, &r1, &g1, &b1);
    __m256i r = _mm256_packus_epi16(r0, r1), g = _mm256_packus_epi16(g0, g1);
    __m256i b = _mm256_packus_epi16(b0, b1);
    if (r_off != 0) {
      const __m256i t = r;
      r = b;
      b = t;
    }
    const __m256i rg_lo = _mm256_unpacklo_epi8(r, g), rg_hi = _mm256_unpackhi_epi8(r, g);
    const __m256i ba_lo = _mm256_unpacklo_epi8(b, alpha), ba_hi = _mm256_unpackhi_epi8(b, alpha);
    const __m256i o0 = _mm256_unpacklo_epi16(rg_lo, ba_lo);  // pixels 0-3 | 16-19
    const __m256i o1 = _mm256_unpackhi_epi16(rg_lo, ba_lo);  // 4-7 | 20-23
    const __m256i o2 = _mm256_unpacklo_epi16(rg_hi, ba_hi);  // 8-11 | 24-27
    const __m256i o3 = _mm256_unpackhi_epi16(rg_hi, ba_hi);  // 12-15 | 28-31
    __m256i* o = reinterpret_cast<__m256i*>(out + 4 * x);
    // Selector 0x20 joins the low halves and 0x31 the high halves, so o + 0 gets pixels 0-7, o + 1
    // pixels 8-15, o + 2 pixels 16-23 and o + 3 pixels 24-31.
    _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(o0, o1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(o2, o3, 0x20));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(o0, o1, 0x31));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(o2, o3, 0x31));
  }
  // x is a multiple of 32 here, so the SSE2 span starts even and may still take one block of 16
  // before its own scalar tail.
  YuvSpanSse2(y, tu, tv, x, n, cw, out, r_off, b_off);
}

DOVRIN_TARGET_AVX2 void BlendRowsAvx2(const uint8_t* near, const uint8_t* far, int n,
                                      uint16_t* out) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // The zero-extending widen fills all 16 lanes in pixel order, so no lane reordering is needed
    // before the single store.
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(near + i)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(far + i)));
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(a, _mm256_add_epi16(a, a)), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sum);
  }
  BlendRowsScalar(near + i, far + i, n - i, out + i);
}
#endif

}  // namespace

void InitYuv(SimdLevel level, Dsp* dsp) {
  // Any other level leaves dsp as it was. That includes kSse2 and kAvx2 when the build lacks SSE2,
  // since those cases are not compiled.
  switch (level) {
    case SimdLevel::kScalar:
      dsp->blend_rows = BlendRowsScalar;
      dsp->yuv_row = YuvRowScalar;
      break;
#if defined(__SSE2__)
    case SimdLevel::kSse2:
      dsp->blend_rows = BlendRowsSse2;
      dsp->yuv_row = YuvRowSse2;
      break;
    // These functions execute AVX2 instructions, so this level is meant only for processors that
    // provide them.
    case SimdLevel::kAvx2:
      dsp->blend_rows = BlendRowsAvx2;
      dsp->yuv_row = YuvRowAvx2;
      break;
#endif
    default:
      break;
  }
}

}  // namespace dovrin::vp8
