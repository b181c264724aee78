// Frame compositing: how each delivered canvas is built from the previous one
// and the frame just decoded into it.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "compositor.h"

namespace vorlan {

// Pixels are handled as native words whose top byte is alpha; the layouts
// put alpha in the fourth byte, which is the top byte only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little,
              "canvas words assume a little-endian host");

namespace {

constexpr uint32_t kOpaque = 255;

// 2^24 / ba for every blended alpha ba (1..255), so the straight-alpha
// blender looks its one division up instead of dividing per pixel.
struct ScaleTable {
  uint32_t value[256];
  constexpr ScaleTable() : value() {
    for (uint32_t ba = 1; ba < 256; ++ba) value[ba] = (1u << 24) / ba;
  }
};
constexpr ScaleTable kBlendScale;

// Pixel index of (x, y) as a byte offset. Canvases hold fewer than 2^32
// pixels (the container refuses larger ones), so the index fits in 32 bits;
// the byte offset may not.
inline size_t PixelOffset(uint32_t x, uint32_t y, uint32_t canvas_width) {
  return static_cast<size_t>(y * canvas_width + x) * 4;
}

inline uint32_t* WordsAt(uint8_t* canvas, size_t offset) {
  return reinterpret_cast<uint32_t*>(canvas + offset);
}
inline const uint32_t* WordsAt(const uint8_t* canvas, size_t offset) {
  return reinterpret_cast<const uint32_t*>(canvas + offset);
}

}  // namespace

void BlendPixelRowNonPremult(uint32_t* dst, const uint32_t* under, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t d = dst[i];
    const uint32_t da = d >> 24;
    if (da == kOpaque) continue;
    const uint32_t s = under[i];
    if (da == 0) {
      dst[i] = s;
      continue;
    }
    const uint32_t sa = s >> 24;
    // Weight left for the pixel underneath; ba never exceeds 255 and
    // (sk * w + dk * da) * scale stays below 255 << 24.
    const uint32_t w = (sa * (256 - da)) >> 8;
    const uint32_t ba = da + w;
    const uint32_t scale = kBlendScale.value[ba];
    uint32_t out = ba << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t dk = (d >> shift) & 0xFF;
      const uint32_t sk = (s >> shift) & 0xFF;
      out |= (((sk * w + dk * da) * scale) >> 24) << shift;
    }
    dst[i] = out;
  }
}

void BlendPixelRowPremult(uint32_t* dst, const uint32_t* under, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t d = dst[i];
    const uint32_t da = d >> 24;
    if (da == kOpaque) continue;
    // Two bytes per multiply: bytes 0 and 2, then bytes 1 and 3, each lane
    // scaled by f / 256. Premultiplied colours never exceed alpha, so the
    // final addition carries into no neighbouring byte.
    const uint32_t s = under[i];
    const uint32_t f = 256 - da;
    const uint32_t rb = (((s & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
    const uint32_t ag = (((s >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
    dst[i] = d + (rb | ag);
  }
}

namespace {

#if defined(__SSE2__)
// Vector blenders. The straight-alpha one handles groups whose pixels are
// all opaque (nothing to do) or all transparent (the pixel underneath)
// with one test; mixed groups take the formula of BlendPixelRowNonPremult
// lane by lane (SSE4.1 and AVX2) or pixel by pixel (SSE2). The
// premultiplied blend is the same 16-bit products as its scalar form.

inline __m128i Load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bit i of the result: pixel i's alpha equals `alpha`.
inline int AlphaIs(__m128i px, uint32_t alpha) {
  const __m128i a = _mm_srli_epi32(px, 24);
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, _mm_set1_epi32(static_cast<int>(alpha)))));
}

void BlendNonPremultSse2(uint32_t* dst, const uint32_t* under, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i d = Load4(dst + i);
    if (AlphaIs(d, kOpaque) == 0xF) continue;
    if (AlphaIs(d, 0) == 0xF) {
      Store4(dst + i, Load4(under + i));
      continue;
    }
    BlendPixelRowNonPremult(dst + i, under + i, 4);
  }
  BlendPixelRowNonPremult(dst + i, under + i, count - i);
}

// (x * (256 - a)) >> 8 for the four bytes of each pixel, a its alpha; the
// products stay below 2^16.
inline __m128i ScaleBytes(__m128i s, __m128i f16) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi16(f16, f16)), 8);
  const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi16(f16, f16)), 8);
  return _mm_packus_epi16(lo, hi);
}

void BlendPremultSse2(uint32_t* dst, const uint32_t* under, int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i d = Load4(dst + i);
    // 256 - alpha in both 16-bit halves of each pixel's lane.
    const __m128i f = _mm_sub_epi32(_mm_set1_epi32(256), _mm_srli_epi32(d, 24));
    const __m128i f16 = _mm_or_si128(f, _mm_slli_epi32(f, 16));
    // A 32-bit sum, as the scalar form adds the word.
    Store4(dst + i, _mm_add_epi32(d, ScaleBytes(Load4(under + i), f16)));
  }
  BlendPixelRowPremult(dst + i, under + i, count - i);
}

// The straight-alpha formula on four pixels at once.
DOVRIN_TARGET_SSE41 inline __m128i BlendMixed4(__m128i d, __m128i s) {
  const __m128i da = _mm_srli_epi32(d, 24);
  const __m128i sa = _mm_srli_epi32(s, 24);
  const __m128i w = _mm_srli_epi32(_mm_mullo_epi32(sa, _mm_sub_epi32(_mm_set1_epi32(256), da)), 8);
  const __m128i ba = _mm_add_epi32(da, w);
  const __m128i scale = _mm_setr_epi32(
      static_cast<int>(kBlendScale.value[_mm_extract_epi32(ba, 0)]),
      static_cast<int>(kBlendScale.value[_mm_extract_epi32(ba, 1)]),
      static_cast<int>(kBlendScale.value[_mm_extract_epi32(ba, 2)]),
      static_cast<int>(kBlendScale.value[_mm_extract_epi32(ba, 3)]));
  const __m128i byte = _mm_set1_epi32(0xFF);
  __m128i out = _mm_slli_epi32(ba, 24);
  for (int shift = 0; shift < 24; shift += 8) {
    const __m128i sk = _mm_and_si128(_mm_srli_epi32(s, shift), byte);
    const __m128i dk = _mm_and_si128(_mm_srli_epi32(d, shift), byte);
    const __m128i v = _mm_add_epi32(_mm_mullo_epi32(sk, w), _mm_mullo_epi32(dk, da));
    out = _mm_or_si128(out, _mm_slli_epi32(_mm_srli_epi32(_mm_mullo_epi32(v, scale), 24), shift));
  }
  // Opaque pixels stay, transparent ones take the pixel underneath.
  out = _mm_blendv_epi8(out, s, _mm_cmpeq_epi32(da, _mm_setzero_si128()));
  return _mm_blendv_epi8(out, d, _mm_cmpeq_epi32(da, _mm_set1_epi32(static_cast<int>(kOpaque))));
}

DOVRIN_TARGET_SSE41 void BlendNonPremultSse41(uint32_t* dst, const uint32_t* under,
                                              int32_t count) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i d = Load4(dst + i);
    if (AlphaIs(d, kOpaque) == 0xF) continue;
    Store4(dst + i, BlendMixed4(d, Load4(under + i)));
  }
  BlendPixelRowNonPremult(dst + i, under + i, count - i);
}

DOVRIN_TARGET_AVX2 inline __m256i Load8(const uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
DOVRIN_TARGET_AVX2 inline void Store8(uint32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

DOVRIN_TARGET_AVX2 void BlendNonPremultAvx2(uint32_t* dst, const uint32_t* under,
                                            int32_t count) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(kOpaque));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const int* table = reinterpret_cast<const int*>(kBlendScale.value);
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i d = Load8(dst + i);
    const __m256i da = _mm256_srli_epi32(d, 24);
    const __m256i is_opaque = _mm256_cmpeq_epi32(da, opaque);
    if (_mm256_movemask_epi8(is_opaque) == -1) continue;
    const __m256i s = Load8(under + i);
    const __m256i sa = _mm256_srli_epi32(s, 24);
    const __m256i w = _mm256_srli_epi32(
        _mm256_mullo_epi32(sa, _mm256_sub_epi32(_mm256_set1_epi32(256), da)), 8);
    const __m256i ba = _mm256_add_epi32(da, w);
    const __m256i scale = _mm256_i32gather_epi32(table, ba, 4);
    __m256i out = _mm256_slli_epi32(ba, 24);
    for (int shift = 0; shift < 24; shift += 8) {
      const __m256i sk = _mm256_and_si256(_mm256_srli_epi32(s, shift), byte);
      const __m256i dk = _mm256_and_si256(_mm256_srli_epi32(d, shift), byte);
      const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(sk, w), _mm256_mullo_epi32(dk, da));
      out = _mm256_or_si256(out,
                            _mm256_slli_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(v, scale), 24), shift));
    }
    out = _mm256_blendv_epi8(out, s, _mm256_cmpeq_epi32(da, zero));
    Store8(dst + i, _mm256_blendv_epi8(out, d, is_opaque));
  }
  // The compiler leaves the upper register halves dirty across this tail
  // call; the 128-bit code after it then runs several times slower.
  _mm256_zeroupper();
  BlendNonPremultSse41(dst + i, under + i, count - i);
}

DOVRIN_TARGET_AVX2 void BlendPremultAvx2(uint32_t* dst, const uint32_t* under, int32_t count) {
  const __m256i zero = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i d = Load8(dst + i);
    const __m256i s = Load8(under + i);
    const __m256i f = _mm256_sub_epi32(_mm256_set1_epi32(256), _mm256_srli_epi32(d, 24));
    const __m256i f16 = _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
    const __m256i lo = _mm256_srli_epi16(
        _mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi16(f16, f16)), 8);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi16(f16, f16)), 8);
    Store8(dst + i, _mm256_add_epi32(d, _mm256_packus_epi16(lo, hi)));
  }
  _mm256_zeroupper();  // as in BlendNonPremultAvx2
  BlendPremultSse2(dst + i, under + i, count - i);
}
#endif  // __SSE2__

}  // namespace

RowBlender BlenderForLayout(int32_t layout, dovrin::SimdLevel level) {
  bool premultiplied;
  switch (layout) {
    case RedFirstStraight:
    case BlueFirstStraight:
      premultiplied = false;
      break;
    case RedFirstPremultiplied:
    case BlueFirstPremultiplied:
      premultiplied = true;
      break;
    default:
      return nullptr;
  }
  if (level > dovrin::CpuSimdLevel()) level = dovrin::CpuSimdLevel();
#if defined(__SSE2__)
  switch (level) {
    case dovrin::SimdLevel::kScalar:
      break;
    case dovrin::SimdLevel::kSse2:
    case dovrin::SimdLevel::kSsse3:
      return premultiplied ? BlendPremultSse2 : BlendNonPremultSse2;
    case dovrin::SimdLevel::kSse41:
      return premultiplied ? BlendPremultSse2 : BlendNonPremultSse41;
    case dovrin::SimdLevel::kAvx2:
      return premultiplied ? BlendPremultAvx2 : BlendNonPremultAvx2;
  }
#endif
  return premultiplied ? BlendPixelRowPremult : BlendPixelRowNonPremult;
}

bool IsKeyFrame(const FrameCursor& frame, const FrameCursor& prior,
                bool prior_was_key, uint32_t canvas_width,
                uint32_t canvas_height) {
  if (frame.Index == 1) return true;
  const auto covers_canvas = [&](const FrameCursor& f) {
    return static_cast<uint32_t>(f.Width) == canvas_width &&
           static_cast<uint32_t>(f.Height) == canvas_height;
  };
  // Only sizes are compared: a frame of canvas size that lies on the canvas
  // can only sit at (0, 0).
  if (covers_canvas(frame) &&
      (frame.AlphaPresent == 0 || frame.Blend == BlendOverwrite)) {
    return true;
  }
  return prior.Dispose == DisposeClear && (covers_canvas(prior) || prior_was_key);
}

bool FrameFitsCanvas(const FrameCursor& frame, uint32_t canvas_width,
                     uint32_t canvas_height) {
  if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) {
    return false;
  }
  const uint64_t right = uint64_t(uint32_t(frame.Left)) + uint32_t(frame.Width);
  const uint64_t bottom = uint64_t(uint32_t(frame.Top)) + uint32_t(frame.Height);
  return right <= canvas_width && bottom <= canvas_height;
}

Rect FrameRect(const FrameCursor& frame) {
  const auto left = static_cast<uint32_t>(frame.Left);
  const auto top = static_cast<uint32_t>(frame.Top);
  return {left, top, left + static_cast<uint32_t>(frame.Width),
          top + static_cast<uint32_t>(frame.Height)};
}

namespace {

Rect Union(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// Zeroes `r` of a canvas, or copies it from another canvas of the same size.
// A rectangle as wide as the canvas is one block.
void ClearRect(const Rect& r, uint32_t canvas_width, uint8_t* canvas) {
  if (r.empty()) return;
  const size_t row_bytes = static_cast<size_t>(r.right - r.left) * 4;
  if (r.right - r.left == canvas_width) {
    std::memset(canvas + PixelOffset(0, r.top, canvas_width), 0,
                row_bytes * (r.bottom - r.top));
    return;
  }
  for (uint32_t y = r.top; y < r.bottom; ++y) {
    std::memset(canvas + PixelOffset(r.left, y, canvas_width), 0, row_bytes);
  }
}

void CopyRect(const Rect& r, uint32_t canvas_width, const uint8_t* from, uint8_t* to) {
  if (r.empty()) return;
  const size_t row_bytes = static_cast<size_t>(r.right - r.left) * 4;
  if (r.right - r.left == canvas_width) {
    const size_t at = PixelOffset(0, r.top, canvas_width);
    std::memcpy(to + at, from + at, row_bytes * (r.bottom - r.top));
    return;
  }
  for (uint32_t y = r.top; y < r.bottom; ++y) {
    const size_t at = PixelOffset(r.left, y, canvas_width);
    std::memcpy(to + at, from + at, row_bytes);
  }
}

}  // namespace

void RectSet::Add(const Rect& r) {
  if (r.empty()) return;
  const auto inside = [](const Rect& a, const Rect& b) {  // a within b
    return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
  };
  for (int i = 0; i < count; ++i) {
    if (inside(r, rects[i])) return;
    if (inside(rects[i], r)) {
      rects[i] = r;
      return;
    }
  }
  if (count < kMax) {
    rects[count++] = r;
  } else {
    rects[kMax - 1] = Union(rects[kMax - 1], r);
  }
}

void PrepareCanvas(bool key_frame, const FrameCursor& frame, uint32_t canvas_width,
                   uint8_t* canvas, const uint8_t* prior_canvas, CanvasState* state) {
  if (key_frame) {
    // Everything that was drawn goes; where the prior canvas holds pixels
    // the two now differ.
    ClearRect(state->drawn, canvas_width, canvas);
    state->drawn = Rect{};
    state->differs.Add(state->prior_drawn);
  } else {
    for (int i = 0; i < state->differs.count; ++i) {
      CopyRect(state->differs.rects[i], canvas_width, prior_canvas, canvas);
    }
    state->drawn = state->prior_drawn;
    state->differs = RectSet{};
  }
  const Rect written = FrameRect(frame);
  state->drawn = Union(state->drawn, written);
  state->differs.Add(written);
}

void CommitFrame(const FrameCursor& frame, uint32_t canvas_width, const uint8_t* canvas,
                 uint8_t* prior_canvas, CanvasState* state) {
  // Rectangles may overlap; copying a pixel twice copies the same value.
  for (int i = 0; i < state->differs.count; ++i) {
    CopyRect(state->differs.rects[i], canvas_width, canvas, prior_canvas);
  }
  state->prior_drawn = state->drawn;
  state->differs = RectSet{};
  DisposeFrameRect(frame, canvas_width, prior_canvas);
  if (frame.Dispose == DisposeClear) state->differs.Add(FrameRect(frame));
}

void BlendFrameRect(const FrameCursor& frame, const FrameCursor& prior,
                    RowBlender blend, uint32_t canvas_width, uint8_t* canvas,
                    const uint8_t* prior_canvas) {
  const int32_t left = frame.Left;
  const int32_t right = frame.Left + frame.Width;
  const bool prior_cleared = prior.Dispose == DisposeClear;
  const int32_t p_left = prior.Left;
  const int32_t p_right = prior.Left + prior.Width;
  const int32_t p_top = prior.Top;
  const int32_t p_bottom = prior.Top + prior.Height;

  const auto blend_span = [&](uint32_t row, int32_t from, int32_t count) {
    const size_t at = PixelOffset(static_cast<uint32_t>(from), row, canvas_width);
    blend(WordsAt(canvas, at), WordsAt(prior_canvas, at), count);
  };

  for (int32_t y = 0; y < frame.Height; ++y) {
    const int32_t row = frame.Top + y;
    const bool clear_rows = prior_cleared && row >= p_top && row < p_bottom &&
                            left < p_right && right > p_left;
    if (!clear_rows) {
      blend_span(static_cast<uint32_t>(row), left, frame.Width);
      continue;
    }
    // Under the previous frame's cleared rectangle the canvas is transparent
    // black, so the decoded pixels are already the result there; only the
    // pieces left and right of it are blended.
    if (left < p_left) blend_span(static_cast<uint32_t>(row), left, p_left - left);
    if (right > p_right) blend_span(static_cast<uint32_t>(row), p_right, right - p_right);
  }
}

void DisposeFrameRect(const FrameCursor& frame, uint32_t canvas_width,
                      uint8_t* prior_canvas) {
  if (frame.Dispose != DisposeClear) return;
  const size_t row_bytes = static_cast<size_t>(frame.Width) * 4;
  for (int32_t y = 0; y < frame.Height; ++y) {
    const size_t at = PixelOffset(static_cast<uint32_t>(frame.Left),
                                  static_cast<uint32_t>(frame.Top + y), canvas_width);
    std::memset(prior_canvas + at, 0, row_bytes);
  }
}

}  // namespace vorlan
