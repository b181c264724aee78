// Per-pixel prediction and colour-transform arithmetic of lossless streams,
// shared by the inverse transforms and the encoder's forward transforms, so
// that both sides compute every mode the same way.
#ifndef DOVRIN_VP8L_PREDICTORS_H_
#define DOVRIN_VP8L_PREDICTORS_H_

#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vp8l_transforms.h"

namespace dovrin {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

inline int Channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

inline uint32_t Clamp255(int v) {
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

#if defined(__SSE2__)
inline __m128i Widen(uint32_t p) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), _mm_setzero_si128());
}
inline uint32_t Narrow(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}
inline constexpr bool kVectorDefault = true;
#else
inline constexpr bool kVectorDefault = false;
#endif

// The helpers below have a vector form (kVector, where SSE2 is built in)
// and a portable one, which the decoder's scalar kernels use. Both give the
// same numbers.

// Picks whichever of L and T lies closer to the gradient estimate
// L + T - TL; ties go to T.
template <bool kVector = kVectorDefault>
inline uint32_t Select(uint32_t left, uint32_t top, uint32_t top_left) {
  int from_left = 0;  // sum |T - TL|: how far the estimate is from L
  int from_top = 0;   // sum |L - TL|
#if defined(__SSE2__)
  if constexpr (kVector) {
    // Sums of absolute byte differences.
    const __m128i tl = _mm_cvtsi32_si128(static_cast<int>(top_left));
    from_left = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(static_cast<int>(top)), tl));
    from_top = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(static_cast<int>(left)), tl));
    return from_left < from_top ? left : top;
  }
#endif
  for (int shift = 0; shift < 32; shift += 8) {
    from_left += abs(Channel(top, shift) - Channel(top_left, shift));
    from_top += abs(Channel(left, shift) - Channel(top_left, shift));
  }
  return from_left < from_top ? left : top;
}

template <bool kVector = kVectorDefault>
inline uint32_t ClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c) {
#if defined(__SSE2__)
  if constexpr (kVector) {
    // Saturating packing clamps each 16-bit lane to 0..255.
    return Narrow(_mm_sub_epi16(_mm_add_epi16(Widen(a), Widen(b)), Widen(c)));
  }
#endif
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= Clamp255(Channel(a, shift) + Channel(b, shift) - Channel(c, shift)) << shift;
  }
  return out;
}

// The half step truncates toward zero (C division), not toward minus
// infinity: a difference of -3 moves by -1.
template <bool kVector = kVectorDefault>
inline uint32_t ClampAddSubtractHalf(uint32_t a, uint32_t b) {
#if defined(__SSE2__)
  if constexpr (kVector) {
    const __m128i wa = Widen(a);
    const __m128i diff = _mm_sub_epi16(wa, Widen(b));
    // Adding 1 to negative differences before the arithmetic shift rounds
    // toward zero.
    const __m128i half = _mm_srai_epi16(_mm_sub_epi16(diff, _mm_srai_epi16(diff, 15)), 1);
    return Narrow(_mm_add_epi16(wa, half));
  }
#endif
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = Channel(a, shift);
    out |= Clamp255(ca + (ca - Channel(b, shift)) / 2) << shift;
  }
  return out;
}

template <int kMode, bool kVector = kVectorDefault>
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
    case 11: return Select<kVector>(left, top, top_left);
    case 12: return ClampAddSubtractFull<kVector>(left, top, top_left);
    case 13: return ClampAddSubtractHalf<kVector>(Average2(left, top), top_left);
    // Modes 14 and 15 are undefined; they decode like mode 0 and are not
    // rejected.
    default: return kOpaqueBlack;
  }
}

// Prediction by a mode known only at run time.
template <bool kVector = kVectorDefault>
inline uint32_t PredictOne(int mode, uint32_t left, uint32_t top, uint32_t top_left,
                           uint32_t top_right) {
  switch (mode) {
    case 1: return Predict<1, kVector>(left, top, top_left, top_right);
    case 2: return Predict<2, kVector>(left, top, top_left, top_right);
    case 3: return Predict<3, kVector>(left, top, top_left, top_right);
    case 4: return Predict<4, kVector>(left, top, top_left, top_right);
    case 5: return Predict<5, kVector>(left, top, top_left, top_right);
    case 6: return Predict<6, kVector>(left, top, top_left, top_right);
    case 7: return Predict<7, kVector>(left, top, top_left, top_right);
    case 8: return Predict<8, kVector>(left, top, top_left, top_right);
    case 9: return Predict<9, kVector>(left, top, top_left, top_right);
    case 10: return Predict<10, kVector>(left, top, top_left, top_right);
    case 11: return Predict<11, kVector>(left, top, top_left, top_right);
    case 12: return Predict<12, kVector>(left, top, top_left, top_right);
    case 13: return Predict<13, kVector>(left, top, top_left, top_right);
    default: return kOpaqueBlack;
  }
}

inline int SignedByte(uint32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }

// Only the low 8 bits of the product shifted right by 5 matter.
inline uint32_t ColorDelta(int multiplier, int value) {
  return static_cast<uint32_t>((multiplier * value) >> 5);
}

}  // namespace dovrin

#endif  // DOVRIN_VP8L_PREDICTORS_H_
