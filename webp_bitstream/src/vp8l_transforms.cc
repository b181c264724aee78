// Inverse transforms of lossless streams. Each has a portable scalar form
// and vector forms for the SIMD levels where they gain; the kernels of the
// level in force are looked up per row (a relaxed load), so a test can
// compare the levels decode by decode.
#include "vp8l_transforms.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "simd_level.h"
#include "vp8l_predictors.h"

namespace dovrin {
namespace {

using SpanFn = void (*)(const uint32_t* above, uint32_t* row, int begin, int end);

struct Kernels {
  SpanFn predict[16];
  // Pixels [begin, end) of a row with one cross-colour element.
  void (*cross_color)(uint32_t* row, int begin, int end, uint32_t element);
  void (*add_green)(uint32_t* row, int begin, int end);
  // Output pixels [begin, end) of a colour-indexed row (see ColorIndexRow).
  void (*color_index)(const Transform& t, const uint32_t* packed, uint32_t* out, int begin,
                      int end);
};

// --- scalar ---------------------------------------------------------------

template <int kMode, bool kVector>
void PredictSpan(const uint32_t* above, uint32_t* row, int begin, int end) {
  for (int x = begin; x < end; ++x) {
    row[x] = AddPixels(row[x],
                       Predict<kMode, kVector>(row[x - 1], above[x], above[x - 1], above[x + 1]));
  }
}

void CrossColorScalar(uint32_t* row, int begin, int end, uint32_t e) {
  const int green_to_red = SignedByte(e);
  const int green_to_blue = SignedByte(e >> 8);
  const int red_to_blue = SignedByte(e >> 16);
  for (int x = begin; x < end; ++x) {
    const uint32_t p = row[x];
    const int green = SignedByte(p >> 8);
    const uint32_t red = ((p >> 16) + ColorDelta(green_to_red, green)) & 0xFF;
    // Blue uses the red value already corrected.
    const uint32_t blue = (p + ColorDelta(green_to_blue, green) +
                           ColorDelta(red_to_blue, SignedByte(red))) & 0xFF;
    row[x] = (p & 0xFF00FF00u) | (red << 16) | blue;
  }
}

void AddGreenScalar(uint32_t* row, int begin, int end) {
  for (int x = begin; x < end; ++x) {
    const uint32_t p = row[x];
    const uint32_t green = (p >> 8) & 0xFF;
    const uint32_t rb = ((p & 0x00FF00FFu) + ((green << 16) | green)) & 0x00FF00FFu;
    row[x] = (p & 0xFF00FF00u) | rb;
  }
}

// Backwards, so that expanding in place never overwrites a packed pixel
// that is still needed. The palette has 256 entries, zero past the coded
// ones, so an index beyond the palette gives transparent black without a
// branch.
void ColorIndexScalar(const Transform& t, const uint32_t* packed, uint32_t* out, int begin,
                      int end) {
  const uint32_t* palette = t.data;
  const int bits_per_index = 8 >> t.bits;
  const uint32_t mask = (1u << bits_per_index) - 1;
  const int per_pixel_mask = (1 << t.bits) - 1;
  for (int x = end - 1; x >= begin; --x) {
    const uint32_t v = (packed[x >> t.bits] >> 8) & 0xFF;
    out[x] = palette[(v >> (bits_per_index * (x & per_pixel_mask))) & mask];
  }
}

#if defined(__SSE2__)
// --- SSE2 -----------------------------------------------------------------

// Modes 12 and 13 with the left neighbour kept in 16-bit lanes, so that the
// chain from one pixel to the next is a few vector steps. The parts that do
// not depend on the left pixel are computed off that chain.
inline __m128i ClampLanes(__m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

void PredictSpan12Sse2(const uint32_t* above, uint32_t* row, int begin, int end) {
  const __m128i byte_mask = _mm_set1_epi16(0xFF);
  __m128i left = Widen(row[begin - 1]);
  for (int x = begin; x < end; ++x) {
    const __m128i gradient = _mm_sub_epi16(Widen(above[x]), Widen(above[x - 1]));
    const __m128i predicted = ClampLanes(_mm_add_epi16(left, gradient));
    left = _mm_and_si128(_mm_add_epi16(Widen(row[x]), predicted), byte_mask);
    row[x] = Narrow(left);
  }
}

void PredictSpan13Sse2(const uint32_t* above, uint32_t* row, int begin, int end) {
  const __m128i byte_mask = _mm_set1_epi16(0xFF);
  __m128i left = Widen(row[begin - 1]);
  for (int x = begin; x < end; ++x) {
    const __m128i top = Widen(above[x]);
    const __m128i top_left = Widen(above[x - 1]);
    const __m128i average = _mm_srli_epi16(_mm_add_epi16(left, top), 1);
    const __m128i diff = _mm_sub_epi16(average, top_left);
    // Rounds the half step toward zero, as for the scalar form.
    const __m128i half = _mm_srai_epi16(_mm_sub_epi16(diff, _mm_srai_epi16(diff, 15)), 1);
    const __m128i predicted = ClampLanes(_mm_add_epi16(average, half));
    left = _mm_and_si128(_mm_add_epi16(Widen(row[x]), predicted), byte_mask);
    row[x] = Narrow(left);
  }
}

inline __m128i Load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Per-channel sums wrap within each byte: a bytewise add.
inline __m128i AddPixels4(__m128i a, __m128i b) { return _mm_add_epi8(a, b); }

// Average2 of four pixel pairs per channel, rounding down.
inline __m128i Average4(__m128i a, __m128i b) {
  const __m128i rounded = _mm_avg_epu8(a, b);
  return _mm_sub_epi8(rounded, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Modes whose prediction needs the left pixel, one pixel at a time with the
// left pixel kept in a vector register: averages, the select and the sum
// with the residual are then one or a few vector steps each on the chain
// from one pixel to the next, where the general-purpose forms take twice
// as many.
inline __m128i Load1(const uint32_t* p) { return _mm_cvtsi32_si128(static_cast<int>(*p)); }

template <int kMode>
void PredictLeftSse2(const uint32_t* above, uint32_t* row, int begin, int end) {
  __m128i left = Load1(row + begin - 1);
  for (int x = begin; x < end; ++x) {
    __m128i pred;
    switch (kMode) {
      case 1: pred = left; break;
      case 5: pred = Average4(Average4(left, Load1(above + x + 1)), Load1(above + x)); break;
      case 6: pred = Average4(left, Load1(above + x - 1)); break;
      case 7: pred = Average4(left, Load1(above + x)); break;
      case 10:
        pred = Average4(Average4(left, Load1(above + x - 1)),
                        Average4(Load1(above + x), Load1(above + x + 1)));
        break;
      default: {  // 11
        // The left pixel wins when T lies closer to TL than L does (ties
        // go to T). Byte sums fit the low 32-bit lane.
        const __m128i top = Load1(above + x);
        const __m128i top_left = Load1(above + x - 1);
        const __m128i left_wins =
            _mm_cmplt_epi32(_mm_sad_epu8(top, top_left), _mm_sad_epu8(left, top_left));
        pred = _mm_or_si128(_mm_and_si128(left_wins, left), _mm_andnot_si128(left_wins, top));
        break;
      }
    }
    left = AddPixels4(Load1(row + x), pred);
    row[x] = static_cast<uint32_t>(_mm_cvtsi128_si32(left));
  }
}

// Modes whose prediction needs no pixel of the current row: four pixels at
// a time, then the rest one by one.
template <int kMode>
void PredictAboveSse2(const uint32_t* above, uint32_t* row, int begin, int end) {
  int x = begin;
  for (; x + 4 <= end; x += 4) {
    __m128i pred;
    switch (kMode) {
      case 0: pred = _mm_set1_epi32(static_cast<int>(kOpaqueBlack)); break;
      case 2: pred = Load4(above + x); break;
      case 3: pred = Load4(above + x + 1); break;
      case 4: pred = Load4(above + x - 1); break;
      case 8: pred = Average4(Load4(above + x - 1), Load4(above + x)); break;
      default: pred = Average4(Load4(above + x), Load4(above + x + 1)); break;  // 9
    }
    Store4(row + x, AddPixels4(Load4(row + x), pred));
  }
  PredictSpan<kMode, true>(above, row, x, end);
}

void CrossColorSse2(uint32_t* row, int begin, int end, uint32_t e) {
  // Four pixels at a time in 32-bit lanes. Products of two signed bytes
  // fit in 16 bits, so 16-bit multiplies and shifts on the low half of
  // each lane give exact low bytes; the high halves are masked away.
  const __m128i g2r = _mm_set1_epi32(SignedByte(e));
  const __m128i g2b = _mm_set1_epi32(SignedByte(e >> 8));
  const __m128i r2b = _mm_set1_epi32(SignedByte(e >> 16));
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  int x = begin;
  for (; x + 4 <= end; x += 4) {
    __m128i p = Load4(row + x);
    const __m128i green = _mm_srai_epi32(_mm_slli_epi32(p, 16), 24);
    const __m128i red = _mm_and_si128(
        _mm_add_epi32(_mm_srli_epi32(p, 16), _mm_srai_epi16(_mm_mullo_epi16(green, g2r), 5)),
        low_byte);
    const __m128i signed_red = _mm_srai_epi32(_mm_slli_epi32(red, 24), 24);
    const __m128i blue = _mm_and_si128(
        _mm_add_epi32(_mm_add_epi32(p, _mm_srai_epi16(_mm_mullo_epi16(green, g2b), 5)),
                      _mm_srai_epi16(_mm_mullo_epi16(signed_red, r2b), 5)),
        low_byte);
    p = _mm_or_si128(_mm_and_si128(p, keep), _mm_or_si128(_mm_slli_epi32(red, 16), blue));
    Store4(row + x, p);
  }
  CrossColorScalar(row, x, end, e);
}

void AddGreenSse2(uint32_t* row, int begin, int end) {
  const __m128i green_mask = _mm_set1_epi32(0xFF);
  int x = begin;
  for (; x + 4 <= end; x += 4) {
    const __m128i p = Load4(row + x);
    const __m128i green = _mm_and_si128(_mm_srli_epi32(p, 8), green_mask);
    // Bytewise addition wraps each channel on its own.
    Store4(row + x, _mm_add_epi8(p, _mm_or_si128(green, _mm_slli_epi32(green, 16))));
  }
  AddGreenScalar(row, x, end);
}

// --- SSSE3: palettes of up to 16 colours ----------------------------------

// Index bytes of 16 pixels starting at x (a multiple of 16). They come
// from the green bytes of packed pixels x >> bits onwards (8, 4 or 2 of
// them; eight are read, which the row holds), each repeated 2^bits times
// (`spread`), shifted right by the pixel's place and masked. Per-lane shifts
// are 16-bit multiplies: (v << (16 - s - w)) keeps bits s .. s + w - 1 of v
// at the top of the lane (`mul_lo`, `mul_hi`), and the shift by 16 - w
// brings them down.
struct IndexShuffle {
  __m128i spread, mul_lo, mul_hi, down;
};

DOVRIN_TARGET_SSSE3 inline IndexShuffle MakeIndexShuffle(int bits) {
  const int w = 8 >> bits;
  const int per_word = 1 << bits;
  alignas(16) uint8_t spread[16];
  alignas(16) uint16_t mul[16];
  for (int j = 0; j < 16; ++j) {
    spread[j] = static_cast<uint8_t>(j >> bits);
    mul[j] = static_cast<uint16_t>(1u << (16 - w * ((j & (per_word - 1)) + 1)));
  }
  IndexShuffle s;
  s.spread = _mm_load_si128(reinterpret_cast<const __m128i*>(spread));
  s.mul_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(mul));
  s.mul_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(mul + 8));
  s.down = _mm_cvtsi32_si128(16 - w);
  return s;
}

DOVRIN_TARGET_SSSE3 inline __m128i IndexBytes16(const uint32_t* packed, int x, int bits,
                                                const IndexShuffle& s) {
  const __m128i greens_of = _mm_setr_epi8(1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1);
  const __m128i first = _mm_shuffle_epi8(Load4(packed + (x >> bits)), greens_of);
  const __m128i second = _mm_shuffle_epi8(Load4(packed + (x >> bits) + 4), greens_of);
  const __m128i green = _mm_shuffle_epi8(_mm_unpacklo_epi32(first, second), s.spread);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srl_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(green, zero), s.mul_lo), s.down);
  const __m128i hi = _mm_srl_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(green, zero), s.mul_hi), s.down);
  return _mm_packus_epi16(lo, hi);
}

// With at most 16 palette entries in play (bits >= 1) each colour channel
// is one byte shuffle of a 16-byte table.
DOVRIN_TARGET_SSSE3 void ColorIndexSsse3(const Transform& t, const uint32_t* packed,
                                         uint32_t* out, int begin, int end) {
  if (t.bits == 0 || end - begin < 16) {
    ColorIndexScalar(t, packed, out, begin, end);
    return;
  }
  // Channel planes of the first 16 entries (entries past 2^w are never
  // indexed).
  alignas(16) uint8_t planes[4][16];
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 4; ++c) planes[c][i] = static_cast<uint8_t>(t.data[i] >> (8 * c));
  }
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[0]));
  const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[1]));
  const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[2]));
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[3]));
  // Whole groups of 16 from the end backwards, so that in-place expansion
  // reads each packed pixel before it is overwritten; the packed pixels of
  // a group lie below the group whenever x >= 16.
  const int first_group = (begin + 15) & ~15;
  const int last_group = end & ~15;
  ColorIndexScalar(t, packed, out, last_group > first_group ? last_group : begin, end);
  const IndexShuffle shuffle = MakeIndexShuffle(t.bits);
  for (int x = last_group - 16; x >= first_group; x -= 16) {
    const __m128i idx = IndexBytes16(packed, x, t.bits, shuffle);
    const __m128i cb = _mm_shuffle_epi8(b, idx), cg = _mm_shuffle_epi8(g, idx);
    const __m128i cr = _mm_shuffle_epi8(r, idx), ca = _mm_shuffle_epi8(a, idx);
    const __m128i bg_lo = _mm_unpacklo_epi8(cb, cg), bg_hi = _mm_unpackhi_epi8(cb, cg);
    const __m128i ra_lo = _mm_unpacklo_epi8(cr, ca), ra_hi = _mm_unpackhi_epi8(cr, ca);
    Store4(out + x, _mm_unpacklo_epi16(bg_lo, ra_lo));
    Store4(out + x + 4, _mm_unpackhi_epi16(bg_lo, ra_lo));
    Store4(out + x + 8, _mm_unpacklo_epi16(bg_hi, ra_hi));
    Store4(out + x + 12, _mm_unpackhi_epi16(bg_hi, ra_hi));
  }
  if (last_group > first_group) ColorIndexScalar(t, packed, out, begin, first_group);
}

// --- AVX2 -----------------------------------------------------------------

DOVRIN_TARGET_AVX2 inline __m256i Load8(const uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
DOVRIN_TARGET_AVX2 inline void Store8(uint32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
DOVRIN_TARGET_AVX2 inline __m256i Average8(__m256i a, __m256i b) {
  const __m256i rounded = _mm256_avg_epu8(a, b);
  return _mm256_sub_epi8(rounded, _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

template <int kMode>
DOVRIN_TARGET_AVX2 void PredictAboveAvx2(const uint32_t* above, uint32_t* row, int begin, int end) {
  int x = begin;
  for (; x + 8 <= end; x += 8) {
    __m256i pred;
    switch (kMode) {
      case 0: pred = _mm256_set1_epi32(static_cast<int>(kOpaqueBlack)); break;
      case 2: pred = Load8(above + x); break;
      case 3: pred = Load8(above + x + 1); break;
      case 4: pred = Load8(above + x - 1); break;
      case 8: pred = Average8(Load8(above + x - 1), Load8(above + x)); break;
      default: pred = Average8(Load8(above + x), Load8(above + x + 1)); break;  // 9
    }
    Store8(row + x, _mm256_add_epi8(Load8(row + x), pred));
  }
  PredictAboveSse2<kMode>(above, row, x, end);
}

DOVRIN_TARGET_AVX2 void CrossColorAvx2(uint32_t* row, int begin, int end, uint32_t e) {
  const __m256i g2r = _mm256_set1_epi32(SignedByte(e));
  const __m256i g2b = _mm256_set1_epi32(SignedByte(e >> 8));
  const __m256i r2b = _mm256_set1_epi32(SignedByte(e >> 16));
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  const __m256i keep = _mm256_set1_epi32(static_cast<int>(0xFF00FF00u));
  int x = begin;
  for (; x + 8 <= end; x += 8) {
    __m256i p = Load8(row + x);
    const __m256i green = _mm256_srai_epi32(_mm256_slli_epi32(p, 16), 24);
    const __m256i red = _mm256_and_si256(
        _mm256_add_epi32(_mm256_srli_epi32(p, 16),
                         _mm256_srai_epi16(_mm256_mullo_epi16(green, g2r), 5)),
        low_byte);
    const __m256i signed_red = _mm256_srai_epi32(_mm256_slli_epi32(red, 24), 24);
    const __m256i blue = _mm256_and_si256(
        _mm256_add_epi32(_mm256_add_epi32(p, _mm256_srai_epi16(_mm256_mullo_epi16(green, g2b), 5)),
                         _mm256_srai_epi16(_mm256_mullo_epi16(signed_red, r2b), 5)),
        low_byte);
    p = _mm256_or_si256(_mm256_and_si256(p, keep),
                        _mm256_or_si256(_mm256_slli_epi32(red, 16), blue));
    Store8(row + x, p);
  }
  CrossColorSse2(row, x, end, e);
}

DOVRIN_TARGET_AVX2 void AddGreenAvx2(uint32_t* row, int begin, int end) {
  const __m256i green_mask = _mm256_set1_epi32(0xFF);
  int x = begin;
  for (; x + 8 <= end; x += 8) {
    const __m256i p = Load8(row + x);
    const __m256i green = _mm256_and_si256(_mm256_srli_epi32(p, 8), green_mask);
    Store8(row + x, _mm256_add_epi8(p, _mm256_or_si256(green, _mm256_slli_epi32(green, 16))));
  }
  AddGreenSse2(row, x, end);
}

// Palettes of up to 256 colours (bits == 0): the index is the green byte,
// eight at a time, and one gather from the 256-entry palette. Smaller
// palettes go to the byte shuffles, which need fewer steps.
DOVRIN_TARGET_AVX2 void ColorIndexAvx2(const Transform& t, const uint32_t* packed,
                                       uint32_t* out, int begin, int end) {
  if (t.bits > 0) {
    ColorIndexSsse3(t, packed, out, begin, end);
    return;
  }
  const int* palette = reinterpret_cast<const int*>(t.data);
  const __m256i mask = _mm256_set1_epi32(0xFF);
  // Pixel by pixel, so in place is safe in any order.
  int x = begin;
  for (; x + 8 <= end; x += 8) {
    const __m256i idx = _mm256_and_si256(_mm256_srli_epi32(Load8(packed + x), 8), mask);
    Store8(out + x, _mm256_i32gather_epi32(palette, idx, 4));
  }
  ColorIndexScalar(t, packed, out, x, end);
}
#endif  // __SSE2__

struct Tables {
  Kernels level[kSimdLevelCount];
  Tables() {
    Kernels k{};
    k.predict[0] = PredictSpan<0, false>;
    k.predict[1] = PredictSpan<1, false>;
    k.predict[2] = PredictSpan<2, false>;
    k.predict[3] = PredictSpan<3, false>;
    k.predict[4] = PredictSpan<4, false>;
    k.predict[5] = PredictSpan<5, false>;
    k.predict[6] = PredictSpan<6, false>;
    k.predict[7] = PredictSpan<7, false>;
    k.predict[8] = PredictSpan<8, false>;
    k.predict[9] = PredictSpan<9, false>;
    k.predict[10] = PredictSpan<10, false>;
    k.predict[11] = PredictSpan<11, false>;
    k.predict[12] = PredictSpan<12, false>;
    k.predict[13] = PredictSpan<13, false>;
    k.predict[14] = PredictSpan<14, false>;
    k.predict[15] = PredictSpan<15, false>;
    k.cross_color = CrossColorScalar;
    k.add_green = AddGreenScalar;
    k.color_index = ColorIndexScalar;
    const int top = static_cast<int>(CpuSimdLevel());
    for (int l = 0; l < kSimdLevelCount; ++l) {
#if defined(__SSE2__)
      if (l <= top) {
        switch (static_cast<SimdLevel>(l)) {
          case SimdLevel::kSse2:
            k.predict[0] = PredictAboveSse2<0>;
            k.predict[1] = PredictLeftSse2<1>;
            k.predict[2] = PredictAboveSse2<2>;
            k.predict[3] = PredictAboveSse2<3>;
            k.predict[4] = PredictAboveSse2<4>;
            k.predict[5] = PredictLeftSse2<5>;
            k.predict[6] = PredictLeftSse2<6>;
            k.predict[7] = PredictLeftSse2<7>;
            k.predict[8] = PredictAboveSse2<8>;
            k.predict[9] = PredictAboveSse2<9>;
            k.predict[10] = PredictLeftSse2<10>;
            k.predict[11] = PredictLeftSse2<11>;
            k.predict[12] = PredictSpan12Sse2;
            k.predict[13] = PredictSpan13Sse2;
            k.predict[14] = PredictAboveSse2<0>;
            k.predict[15] = PredictAboveSse2<0>;
            k.cross_color = CrossColorSse2;
            k.add_green = AddGreenSse2;
            break;
          case SimdLevel::kSsse3:
            k.color_index = ColorIndexSsse3;
            break;
          case SimdLevel::kAvx2:
            k.predict[0] = PredictAboveAvx2<0>;
            k.predict[2] = PredictAboveAvx2<2>;
            k.predict[3] = PredictAboveAvx2<3>;
            k.predict[4] = PredictAboveAvx2<4>;
            k.predict[8] = PredictAboveAvx2<8>;
            k.predict[9] = PredictAboveAvx2<9>;
            k.predict[14] = PredictAboveAvx2<0>;
            k.predict[15] = PredictAboveAvx2<0>;
            k.cross_color = CrossColorAvx2;
            k.add_green = AddGreenAvx2;
            k.color_index = ColorIndexAvx2;
            break;
          default:
            break;
        }
      }
#else
      (void)top;
#endif
      level[l] = k;
    }
  }
};

const Kernels& ActiveKernels() {
  static const Tables tables;
  return tables.level[static_cast<int>(ActiveSimdLevel())];
}

}  // namespace

void InversePredictorRow(const Transform& t, int y, const uint32_t* above, uint32_t* row) {
  const int width = t.width;
  if (y == 0) {
    // The top row predicts from the left; its first pixel from opaque black.
    row[0] = AddPixels(row[0], kOpaqueBlack);
    for (int x = 1; x < width; ++x) row[x] = AddPixels(row[x], row[x - 1]);
    return;
  }
  // The left column predicts from above, whatever the block's mode.
  row[0] = AddPixels(row[0], above[0]);
  if (width == 1) return;
  const Kernels& k = ActiveKernels();
  const uint32_t* modes = t.data + static_cast<size_t>(y >> t.bits) * t.sub_width;
  const int block = 1 << t.bits;
  const int last = width - 1;
  int x = 1;
  while (x < last) {
    const int mode = static_cast<int>((modes[x >> t.bits] >> 8) & 0x0F);
    int end = ((x >> t.bits) + 1) * block;
    if (end > last) end = last;
    k.predict[mode](above, row, x, end);
    x = end;
  }
  // In the last column the top-right neighbour is the first pixel of the
  // current row, already corrected.
  const int mode = static_cast<int>((modes[last >> t.bits] >> 8) & 0x0F);
  row[last] =
      AddPixels(row[last], PredictOne(mode, row[last - 1], above[last], above[last - 1], row[0]));
}

void InverseCrossColorRow(const Transform& t, int y, uint32_t* row) {
  const Kernels& k = ActiveKernels();
  const uint32_t* elements = t.data + static_cast<size_t>(y >> t.bits) * t.sub_width;
  const int block = 1 << t.bits;
  for (int x0 = 0, bx = 0; x0 < t.width; x0 += block, ++bx) {
    const int end = x0 + block < t.width ? x0 + block : t.width;
    k.cross_color(row, x0, end, elements[bx]);
  }
}

void AddGreenRow(uint32_t* row, int width) { ActiveKernels().add_green(row, 0, width); }

void ColorIndexRow(const Transform& t, const uint32_t* packed, uint32_t* out) {
  ActiveKernels().color_index(t, packed, out, 0, t.width);
}

}  // namespace dovrin
