/*
 * Turns rows of decoded 0xAARRGGBB words into the caller's byte layout and checks that a caller's
 * buffer can hold a frame. ArgbWriterFor returns one row writer per layout, and each writer fills
 * width * 4 bytes from dst. Only the red-first writer depends on the SIMD level. The vector
 * writers handle whole vectors and pass the tail to the next narrower writer.
 */
#include "output.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "simd_level.h"

namespace dovrin {
namespace {

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline void StoreLe32(uint8_t* dst, uint32_t v) {
  if constexpr (!kLittleEndian) v = __builtin_bswap32(v);
  memcpy(dst, &v, 4);
}

// B, G, R, A in memory is the little-endian form of 0xAARRGGBB.
void WriteBgra(const uint32_t* argb, int width, uint8_t* dst) {
  if constexpr (kLittleEndian) {
    memcpy(dst, argb, static_cast<size_t>(width) * 4);
  } else {
    for (int x = 0; x < width; ++x) StoreLe32(dst + 4 * x, argb[x]);
  }
}

// Swaps the red and blue bytes of pixels x .. width - 1.
void WriteRgbaFrom(const uint32_t* argb, int x, int width, uint8_t* dst) {
  for (; x < width; ++x) {
    const uint32_t p = argb[x];
    // Alpha and green stay in place while bytes 0 and 2 swap. For example, 0x80112233 becomes
    // 0x80332211, which is stored as 11 22 33 80, that is R, G, B, A.
    StoreLe32(dst + 4 * x, (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16));
  }
}

void WriteRgbaScalar(const uint32_t* argb, int width, uint8_t* dst) {
  WriteRgbaFrom(argb, 0, width, dst);
}

#if defined(__SSE2__)
void WriteRgbaSse2(const uint32_t* argb, int width, uint8_t* dst) {
  int x = 0;
  // Four pixels at a time with shifts and masks.
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; x + 4 <= width; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argb + x));
    const __m128i swapped = _mm_or_si128(
        _mm_and_si128(p, keep),
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low),
                     _mm_slli_epi32(_mm_and_si128(p, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), swapped);
  }
  WriteRgbaFrom(argb, x, width, dst);
}

// One byte shuffle per vector.
DOVRIN_TARGET_AVX2 void WriteRgbaAvx2(const uint32_t* argb, int width, uint8_t* dst) {
  // Bytes 2, 1, 0, 3 of each pixel swap red and blue. The pattern repeats for the upper 128 bits
  // because the byte shuffle never moves bytes between the two halves.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,
                                         2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(argb + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), _mm256_shuffle_epi8(p, order));
  }
  // The 0 to 7 leftover pixels go to the SSE2 writer as a row of their own. For example, width 13
  // gives 8 pixels here, 4 there and 1 in its scalar tail.
  WriteRgbaSse2(argb + x, width - x, dst + 4 * x);
}
#endif

template <bool kRedFirst>
void WritePremultiplied(const uint32_t* argb, int width, uint8_t* dst) {
  for (int x = 0; x < width; ++x) {
    const uint32_t p = argb[x];
    const uint32_t a = p >> 24;
    uint8_t* d = dst + 4 * x;
    // Each colour becomes (c * a + 127) / 255, so with a = 128, 255 gives 128 and 1 gives 1. Alpha
    // is stored as it was.
    const uint8_t r = Premultiply((p >> 16) & 0xFF, a);
    const uint8_t g = Premultiply((p >> 8) & 0xFF, a);
    const uint8_t b = Premultiply(p & 0xFF, a);
    d[0] = kRedFirst ? r : b;
    d[1] = g;
    d[2] = kRedFirst ? b : r;
    d[3] = static_cast<uint8_t>(a);
  }
}

void WriteArgbWords(const uint32_t* argb, int width, uint8_t* dst) {
  memcpy(dst, argb, static_cast<size_t>(width) * 4);
}

}  // namespace

int BytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case RedFirstStraight:
    case BlueFirstStraight:
    case RedFirstPremultiplied:
    case BlueFirstPremultiplied:
    case ArgbWords:
      return 4;
    default:
      return 0;
  }
}

namespace {

// The red-first writer of a SIMD level; the other layouts are copies or
// per-pixel products that the compiler vectorises as well as by hand.
ArgbRowWriter RgbaWriter(SimdLevel level) {
  if constexpr (!kLittleEndian) return WriteRgbaScalar;
#if defined(__SSE2__)
  // Levels compare in order, so SSSE3 and SSE4.1 get the SSE2 writer.
  if (level >= SimdLevel::kAvx2) return WriteRgbaAvx2;
  if (level >= SimdLevel::kSse2) return WriteRgbaSse2;
#endif
  (void)level;
  return WriteRgbaScalar;
}

}  // namespace

ArgbRowWriter ArgbWriterFor(PixelLayout layout) {
  switch (layout) {
    // The level is read on each call, so SetSimdLevel affects only writers obtained afterwards.
    case RedFirstStraight: return RgbaWriter(ActiveSimdLevel());
    case BlueFirstStraight: return WriteBgra;
    case RedFirstPremultiplied: return WritePremultiplied<true>;
    case BlueFirstPremultiplied: return WritePremultiplied<false>;
    case ArgbWords: return WriteArgbWords;
    default: return nullptr;
  }
}

Status CheckTarget(const OutputTarget& out, const ImageHeader& header) {
  if (out.pixels == nullptr) return BitstreamBadArgument;
  // Header readers give sizes of 1 to 16384, so no product below overflows.
  const uint64_t w = static_cast<uint64_t>(header.width);
  const uint64_t h = static_cast<uint64_t>(header.height);
  uint64_t needed;
  // Each chroma plane is a quarter of the luma plane, rounded up each way. For example, 5 x 3
  // needs 15 + 2 * (3 * 2) = 27 bytes, and the stride plays no part here.
  if (out.layout == YuvPlanes) {
    if (header.codec != Codec::kLossy) return BitstreamUnsupported;
    needed = w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));  // Y, then U and V
  } else {
    const int bpp = BytesPerPixel(out.layout);
    if (bpp == 0) return BitstreamBadArgument;
    if (out.stride <= 0) return BitstreamBadArgument;
    const uint64_t stride = static_cast<uint64_t>(out.stride);
    const uint64_t row = w * static_cast<uint64_t>(bpp);
    if (stride < row) return BitstreamTargetTooSmall;
    // The last row needs only its pixel bytes. For example, 10 x 4 pixels in a 48-byte stride need
    // 48 * 3 + 40 = 184 bytes. A product or sum that would overflow reports the target as too
    // small.
    if (__builtin_mul_overflow(stride, h - 1, &needed) ||
        __builtin_add_overflow(needed, row, &needed)) {
      return BitstreamTargetTooSmall;
    }
  }
  return out.size < needed ? BitstreamTargetTooSmall : BitstreamOk;
}

}  // namespace dovrin
