#include "vp8l_transforms.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovrin {
namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

#if !defined(__SSE2__)
inline int Channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

inline uint32_t Clamp255(int v) {
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
#endif

#if defined(__SSE2__)
inline __m128i Widen(uint32_t p) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), _mm_setzero_si128());
}
inline uint32_t Narrow(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}
#endif

// Picks whichever of L and T lies closer to the gradient estimate
// L + T - TL; ties go to T.
inline uint32_t Select(uint32_t left, uint32_t top, uint32_t top_left) {
#if defined(__SSE2__)
  // Sums of absolute byte differences: sum |T - TL| and sum |L - TL|.
  const __m128i tl = _mm_cvtsi32_si128(static_cast<int>(top_left));
  const int from_left = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(static_cast<int>(top)), tl));
  const int from_top = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(static_cast<int>(left)), tl));
#else
  int from_left = 0;  // sum |T - TL|: how far the estimate is from L
  int from_top = 0;   // sum |L - TL|
  for (int shift = 0; shift < 32; shift += 8) {
    from_left += abs(Channel(top, shift) - Channel(top_left, shift));
    from_top += abs(Channel(left, shift) - Channel(top_left, shift));
  }
#endif
  return from_left < from_top ? left : top;
}

inline uint32_t ClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c) {
#if defined(__SSE2__)
  // Saturating packing clamps each 16-bit lane to 0..255.
  return Narrow(_mm_sub_epi16(_mm_add_epi16(Widen(a), Widen(b)), Widen(c)));
#else
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= Clamp255(Channel(a, shift) + Channel(b, shift) - Channel(c, shift)) << shift;
  }
  return out;
#endif
}

// The half step truncates toward zero (C division), not toward minus
// infinity: a difference of -3 moves by -1.
inline uint32_t ClampAddSubtractHalf(uint32_t a, uint32_t b) {
#if defined(__SSE2__)
  const __m128i wa = Widen(a);
  const __m128i diff = _mm_sub_epi16(wa, Widen(b));
  // Adding 1 to negative differences before the arithmetic shift rounds
  // toward zero.
  const __m128i half = _mm_srai_epi16(_mm_sub_epi16(diff, _mm_srai_epi16(diff, 15)), 1);
  return Narrow(_mm_add_epi16(wa, half));
#else
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = Channel(a, shift);
    out |= Clamp255(ca + (ca - Channel(b, shift)) / 2) << shift;
  }
  return out;
#endif
}

template <int kMode>
inline uint32_t Predict(uint32_t left, uint32_t top, uint32_t top_left, uint32_t top_right) {
  switch (kMode) {
    case 1: return left;
    case 2: return top;
    case 3: return top_right;
    case 4: return top_left;
    case 5: return Average2(Average2(left, top_right), top);
    case 6: return Average2(left, top_left);
    case 7: return Average2(left, top);
    case 8: return Average2(top_left, top);
    case 9: return Average2(top, top_right);
    case 10: return Average2(Average2(left, top_left), Average2(top, top_right));
    case 11: return Select(left, top, top_left);
    case 12: return ClampAddSubtractFull(left, top, top_left);
    case 13: return ClampAddSubtractHalf(Average2(left, top), top_left);
    // Modes 14 and 15 are undefined; they decode like mode 0 and are not
    // rejected.
    default: return kOpaqueBlack;
  }
}

// Corrects row[begin..end), all with a top-right neighbour in `above`.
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

uint32_t PredictOne(int mode, uint32_t left, uint32_t top, uint32_t top_left,
                    uint32_t top_right) {
  switch (mode) {
    case 1: return Predict<1>(left, top, top_left, top_right);
    case 2: return Predict<2>(left, top, top_left, top_right);
    case 3: return Predict<3>(left, top, top_left, top_right);
    case 4: return Predict<4>(left, top, top_left, top_right);
    case 5: return Predict<5>(left, top, top_left, top_right);
    case 6: return Predict<6>(left, top, top_left, top_right);
    case 7: return Predict<7>(left, top, top_left, top_right);
    case 8: return Predict<8>(left, top, top_left, top_right);
    case 9: return Predict<9>(left, top, top_left, top_right);
    case 10: return Predict<10>(left, top, top_left, top_right);
    case 11: return Predict<11>(left, top, top_left, top_right);
    case 12: return Predict<12>(left, top, top_left, top_right);
    case 13: return Predict<13>(left, top, top_left, top_right);
    default: return kOpaqueBlack;
  }
}

inline int SignedByte(uint32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }

// Only the low 8 bits of the product shifted right by 5 matter.
inline uint32_t ColorDelta(int multiplier, int value) {
  return static_cast<uint32_t>((multiplier * value) >> 5);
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
