// Inverse transforms of the lossy decoder: the Walsh-Hadamard transform of
// the Y2 block and the 4x4 inverse DCT with the residue added to pixels.
#include "vp8_dsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovrin::vp8 {
namespace {

// x * sqrt(2) * cos(pi/8) and x * sqrt(2) * sin(pi/8) in 16-bit fixed point.
// The product is formed in 64 bits: in the row pass of a block with extreme
// coefficients x reaches about 126000, and x * 35468 would overflow an int.
inline int Mul1(int x) { return x + static_cast<int>((int64_t{x} * 20091) >> 16); }
inline int Mul2(int x) { return static_cast<int>((int64_t{x} * 35468) >> 16); }

void IdctAddScalar(const int16_t* in, uint8_t* dst, int stride) {
  int t[16];
  for (int i = 0; i < 4; ++i) {  // columns
    const int a = in[i] + in[8 + i];
    const int b = in[i] - in[8 + i];
    const int c = Mul2(in[4 + i]) - Mul1(in[12 + i]);
    const int d = Mul1(in[4 + i]) + Mul2(in[12 + i]);
    t[i] = a + d;
    t[4 + i] = b + c;
    t[8 + i] = b - c;
    t[12 + i] = a - d;
  }
  for (int r = 0; r < 4; ++r) {  // rows
    const int* s = t + 4 * r;
    const int a = s[0] + s[2];
    const int b = s[0] - s[2];
    const int c = Mul2(s[1]) - Mul1(s[3]);
    const int d = Mul1(s[1]) + Mul2(s[3]);
    uint8_t* o = dst + r * stride;
    o[0] = Clip8(o[0] + ((a + d + 4) >> 3));
    o[1] = Clip8(o[1] + ((b + c + 4) >> 3));
    o[2] = Clip8(o[2] + ((b - c + 4) >> 3));
    o[3] = Clip8(o[3] + ((a - d + 4) >> 3));
  }
}

void IdctAddDcScalar(const int16_t* in, uint8_t* dst, int stride) {
  const int dc = (in[0] + 4) >> 3;
  for (int r = 0; r < 4; ++r) {
    uint8_t* o = dst + r * stride;
    for (int c = 0; c < 4; ++c) o[c] = Clip8(o[c] + dc);
  }
}

void IdctAddDc4Scalar(const int16_t* in, uint8_t* dst, int stride) {
  for (int k = 0; k < 4; ++k) IdctAddDcScalar(in + 16 * k, dst + 4 * k, stride);
}

#if defined(__SSE2__)
// Both passes in 16-bit lanes. The multiplications by 20091 and 35468 use
// _mm_mulhi_epi16, which yields (x * k) >> 16; 35468 does not fit a signed
// 16-bit lane, so it is applied as x + ((x * (35468 - 65536)) >> 16), which
// is the same number.
inline __m128i MulK1(__m128i x) {  // x + ((x * 20091) >> 16)
  return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(20091)));
}
inline __m128i MulK2(__m128i x) {  // (x * 35468) >> 16
  return _mm_add_epi16(x, _mm_mulhi_epi16(x, _mm_set1_epi16(static_cast<int16_t>(35468 - 65536))));
}

inline void Transpose4x4(__m128i* r01, __m128i* r23) {
  // r01 = rows 0,1 (4 lanes each), r23 = rows 2,3.
  const __m128i t0 = _mm_unpacklo_epi16(*r01, _mm_unpackhi_epi64(*r01, *r01));  // 00 10 01 11 02 12 03 13
  const __m128i t1 = _mm_unpacklo_epi16(*r23, _mm_unpackhi_epi64(*r23, *r23));  // 20 30 21 31 ...
  *r01 = _mm_unpacklo_epi32(t0, t1);  // 00 10 20 30 01 11 21 31
  *r23 = _mm_unpackhi_epi32(t0, t1);  // 02 12 22 32 03 13 23 33
}

void IdctAddSse2(const int16_t* in, uint8_t* dst, int stride) {
  {
    // With every |coefficient| <= 2048 no 16-bit intermediate can overflow
    // (the largest sum is below 14.9 * 2048 + 4). Larger values, which real
    // encoders do not produce, take the 32-bit path.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i pos = _mm_set1_epi16(2048), neg = _mm_set1_epi16(-2048);
    const __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_cmpgt_epi16(lo, pos), _mm_cmplt_epi16(lo, neg)),
        _mm_or_si128(_mm_cmpgt_epi16(hi, pos), _mm_cmplt_epi16(hi, neg)));
    if (_mm_movemask_epi8(bad) != 0) {
      IdctAddScalar(in, dst, stride);
      return;
    }
  }
  // Rows of the input: in0 = row 0, in1 = row 1, ...
  __m128i in0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 0));
  __m128i in1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 4));
  __m128i in2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8));
  __m128i in3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 12));
  // Vertical pass: works on all four columns at once (lanes = columns).
  {
    const __m128i a = _mm_add_epi16(in0, in2);
    const __m128i b = _mm_sub_epi16(in0, in2);
    const __m128i c = _mm_sub_epi16(MulK2(in1), MulK1(in3));
    const __m128i d = _mm_add_epi16(MulK1(in1), MulK2(in3));
    in0 = _mm_add_epi16(a, d);
    in1 = _mm_add_epi16(b, c);
    in2 = _mm_sub_epi16(b, c);
    in3 = _mm_sub_epi16(a, d);
  }
  // Transpose so that lanes become rows.
  __m128i r01 = _mm_unpacklo_epi64(in0, in1);
  __m128i r23 = _mm_unpacklo_epi64(in2, in3);
  Transpose4x4(&r01, &r23);  // r01 = cols 0,1; r23 = cols 2,3 (lanes = rows)
  const __m128i c0 = r01, c1 = _mm_unpackhi_epi64(r01, r01);
  const __m128i c2 = r23, c3 = _mm_unpackhi_epi64(r23, r23);
  const __m128i four = _mm_set1_epi16(4);
  const __m128i a = _mm_add_epi16(_mm_add_epi16(c0, c2), four);
  const __m128i b = _mm_add_epi16(_mm_sub_epi16(c0, c2), four);
  const __m128i c = _mm_sub_epi16(MulK2(c1), MulK1(c3));
  const __m128i d = _mm_add_epi16(MulK1(c1), MulK2(c3));
  __m128i o0 = _mm_srai_epi16(_mm_add_epi16(a, d), 3);  // column 0, lanes = rows
  __m128i o1 = _mm_srai_epi16(_mm_add_epi16(b, c), 3);
  __m128i o2 = _mm_srai_epi16(_mm_sub_epi16(b, c), 3);
  __m128i o3 = _mm_srai_epi16(_mm_sub_epi16(a, d), 3);
  // Back to rows.
  __m128i s01 = _mm_unpacklo_epi64(o0, o1);
  __m128i s23 = _mm_unpacklo_epi64(o2, o3);
  Transpose4x4(&s01, &s23);  // s01 = rows 0,1; s23 = rows 2,3
  const __m128i zero = _mm_setzero_si128();
  uint32_t px[4];
  for (int r = 0; r < 4; ++r) __builtin_memcpy(&px[r], dst + r * stride, 4);
  const __m128i p01 = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(px[1]), static_cast<int>(px[0])), zero);
  const __m128i p23 = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(px[3]), static_cast<int>(px[2])), zero);
  const __m128i res = _mm_packus_epi16(_mm_add_epi16(p01, s01), _mm_add_epi16(p23, s23));
  alignas(16) uint32_t outpx[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(outpx), res);
  for (int r = 0; r < 4; ++r) __builtin_memcpy(dst + r * stride, &outpx[r], 4);
}

void IdctAddDcSse2(const int16_t* in, uint8_t* dst, int stride) {
  const __m128i dc = _mm_set1_epi16(static_cast<int16_t>((in[0] + 4) >> 3));
  uint32_t px[4];
  for (int r = 0; r < 4; ++r) __builtin_memcpy(&px[r], dst + r * stride, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = _mm_set_epi32(static_cast<int>(px[3]), static_cast<int>(px[2]),
                                  static_cast<int>(px[1]), static_cast<int>(px[0]));
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), dc);
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), dc);
  alignas(16) uint32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
  for (int r = 0; r < 4; ++r) __builtin_memcpy(dst + r * stride, &out[r], 4);
}

void IdctAddDc4Sse2(const int16_t* in, uint8_t* dst, int stride) {
  auto dc = [in](int k) { return static_cast<int16_t>((in[16 * k] + 4) >> 3); };
  const int16_t d0 = dc(0), d1 = dc(1), d2 = dc(2), d3 = dc(3);
  const __m128i lo = _mm_setr_epi16(d0, d0, d0, d0, d1, d1, d1, d1);
  const __m128i hi = _mm_setr_epi16(d2, d2, d2, d2, d3, d3, d3, d3);
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 4; ++r) {
    __m128i* row = reinterpret_cast<__m128i*>(dst + r * stride);
    const __m128i p = _mm_loadu_si128(row);
    const __m128i sum = _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero), lo),
                                         _mm_add_epi16(_mm_unpackhi_epi8(p, zero), hi));
    _mm_storeu_si128(row, sum);
  }
}
#endif

}  // namespace

void InverseWht(const int16_t* in, int16_t* out) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int a1 = in[i] + in[12 + i];
    const int b1 = in[4 + i] + in[8 + i];
    const int c1 = in[4 + i] - in[8 + i];
    const int d1 = in[i] - in[12 + i];
    t[i] = a1 + b1;
    t[4 + i] = c1 + d1;
    t[8 + i] = a1 - b1;
    t[12 + i] = d1 - c1;
  }
  for (int i = 0; i < 4; ++i) {
    const int* s = t + 4 * i;
    const int a1 = s[0] + s[3];
    const int b1 = s[1] + s[2];
    const int c1 = s[1] - s[2];
    const int d1 = s[0] - s[3];
    out[16 * (4 * i + 0)] = static_cast<int16_t>((a1 + b1 + 3) >> 3);
    out[16 * (4 * i + 1)] = static_cast<int16_t>((c1 + d1 + 3) >> 3);
    out[16 * (4 * i + 2)] = static_cast<int16_t>((a1 - b1 + 3) >> 3);
    out[16 * (4 * i + 3)] = static_cast<int16_t>((d1 - c1 + 3) >> 3);
  }
}

void InitIdct(SimdLevel level, Dsp* dsp) {
  switch (level) {
    case SimdLevel::kScalar:
      dsp->idct_add = IdctAddScalar;
      dsp->idct_add_dc = IdctAddDcScalar;
      dsp->idct_add_dc4 = IdctAddDc4Scalar;
      break;
#if defined(__SSE2__)
    case SimdLevel::kSse2:
      dsp->idct_add = IdctAddSse2;
      dsp->idct_add_dc = IdctAddDcSse2;
      dsp->idct_add_dc4 = IdctAddDc4Sse2;
      break;
#endif
    default:
      break;
  }
}

}  // namespace dovrin::vp8
