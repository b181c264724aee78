#include "vp8l_transforms.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vp8l_predictors.h"

namespace dovrin {
namespace {

template <int kMode>
void PredictSpan(const uint32_t* above, uint32_t* row, int begin, int end) {
  for (int x = begin; x < end; ++x) {
    row[x] = AddPixels(row[x], Predict<kMode>(row[x - 1], above[x], above[x - 1], above[x + 1]));
  }
}

#if defined(__SSE2__)
// Modes 12 and 13 with the left neighbour kept in 16-bit lanes, so that the
// chain from one pixel to the next is a few vector steps. The parts that do
// not depend on the left pixel are computed off that chain.
inline __m128i ClampLanes(__m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

template <>
void PredictSpan<12>(const uint32_t* above, uint32_t* row, int begin, int end) {
  const __m128i byte_mask = _mm_set1_epi16(0xFF);
  __m128i left = Widen(row[begin - 1]);
  for (int x = begin; x < end; ++x) {
    const __m128i gradient = _mm_sub_epi16(Widen(above[x]), Widen(above[x - 1]));
    const __m128i predicted = ClampLanes(_mm_add_epi16(left, gradient));
    left = _mm_and_si128(_mm_add_epi16(Widen(row[x]), predicted), byte_mask);
    row[x] = Narrow(left);
  }
}

template <>
void PredictSpan<13>(const uint32_t* above, uint32_t* row, int begin, int end) {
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
#endif

using SpanFn = void (*)(const uint32_t*, uint32_t*, int, int);
constexpr SpanFn kSpanFns[16] = {
    PredictSpan<0>,  PredictSpan<1>,  PredictSpan<2>,  PredictSpan<3>,
    PredictSpan<4>,  PredictSpan<5>,  PredictSpan<6>,  PredictSpan<7>,
    PredictSpan<8>,  PredictSpan<9>,  PredictSpan<10>, PredictSpan<11>,
    PredictSpan<12>, PredictSpan<13>, PredictSpan<14>, PredictSpan<15>};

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
  const uint32_t* modes = t.data + static_cast<size_t>(y >> t.bits) * t.sub_width;
  const int block = 1 << t.bits;
  const int last = width - 1;
  int x = 1;
  while (x < last) {
    const int mode = static_cast<int>((modes[x >> t.bits] >> 8) & 0x0F);
    int end = ((x >> t.bits) + 1) * block;
    if (end > last) end = last;
    kSpanFns[mode](above, row, x, end);
    x = end;
  }
  // In the last column the top-right neighbour is the first pixel of the
  // current row, already corrected.
  const int mode = static_cast<int>((modes[last >> t.bits] >> 8) & 0x0F);
  row[last] =
      AddPixels(row[last], PredictOne(mode, row[last - 1], above[last], above[last - 1], row[0]));
}

void InverseCrossColorRow(const Transform& t, int y, uint32_t* row) {
  const uint32_t* elements = t.data + static_cast<size_t>(y >> t.bits) * t.sub_width;
  const int block = 1 << t.bits;
  for (int x0 = 0, bx = 0; x0 < t.width; x0 += block, ++bx) {
    const uint32_t e = elements[bx];
    const int green_to_red = SignedByte(e);
    const int green_to_blue = SignedByte(e >> 8);
    const int red_to_blue = SignedByte(e >> 16);
    const int end = x0 + block < t.width ? x0 + block : t.width;
    int x = x0;
#if defined(__SSE2__)
    // Four pixels at a time in 32-bit lanes. Products of two signed bytes
    // fit in 16 bits, so 16-bit multiplies and shifts on the low half of
    // each lane give exact low bytes; the high halves are masked away.
    const __m128i g2r = _mm_set1_epi32(green_to_red);
    const __m128i g2b = _mm_set1_epi32(green_to_blue);
    const __m128i r2b = _mm_set1_epi32(red_to_blue);
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    for (; x + 4 <= end; x += 4) {
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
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
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), p);
    }
#endif
    for (; x < end; ++x) {
      const uint32_t p = row[x];
      const int green = SignedByte(p >> 8);
      const uint32_t red = ((p >> 16) + ColorDelta(green_to_red, green)) & 0xFF;
      // Blue uses the red value already corrected.
      const uint32_t blue = (p + ColorDelta(green_to_blue, green) +
                             ColorDelta(red_to_blue, SignedByte(red))) & 0xFF;
      row[x] = (p & 0xFF00FF00u) | (red << 16) | blue;
    }
  }
}

void AddGreenRow(uint32_t* row, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i green_mask = _mm_set1_epi32(0xFF);
  for (; x + 4 <= width; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i green = _mm_and_si128(_mm_srli_epi32(p, 8), green_mask);
    // Bytewise addition wraps each channel on its own.
    const __m128i sum = _mm_add_epi8(p, _mm_or_si128(green, _mm_slli_epi32(green, 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), sum);
  }
#endif
  for (; x < width; ++x) {
    const uint32_t p = row[x];
    const uint32_t green = (p >> 8) & 0xFF;
    const uint32_t rb = ((p & 0x00FF00FFu) + ((green << 16) | green)) & 0x00FF00FFu;
    row[x] = (p & 0xFF00FF00u) | rb;
  }
}

void ColorIndexRow(const Transform& t, const uint32_t* packed, uint32_t* out) {
  // The palette has 256 entries, zero past the coded ones, so an index
  // beyond the palette gives transparent black without a branch.
  const uint32_t* palette = t.data;
  if (t.bits == 0) {
    for (int x = 0; x < t.width; ++x) out[x] = palette[(packed[x] >> 8) & 0xFF];
    return;
  }
  const int bits_per_index = 8 >> t.bits;
  const uint32_t mask = (1u << bits_per_index) - 1;
  const int per_pixel_mask = (1 << t.bits) - 1;
  // Backwards, so that expanding in place never overwrites a packed pixel
  // that is still needed.
  for (int x = t.width - 1; x >= 0; --x) {
    const uint32_t v = (packed[x >> t.bits] >> 8) & 0xFF;
    out[x] = palette[(v >> (bits_per_index * (x & per_pixel_mask))) & mask];
  }
}

}  // namespace dovrin
