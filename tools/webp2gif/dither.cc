// The error of the pixels to come lives in kMaxRows rows of floats (three
// primaries a pixel and a fourth always 0, so that a pixel's error is one
// vector; kMargin pixels of margin on each side so that kernel
// taps past the edges need no test): row 0 is the current row, rows 1 and 2
// the ones below. After each row they rotate and the last one is cleared.
#include "dither.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webp2gif {

namespace {

// A tap two pixels away passes over the pixel at (via_dx, via_dy): when
// that one is not drawn, the error would jump the transparent boundary, and
// the tap is dropped.
struct Tap {
  // Offsets in scan order: `dx` is multiplied by the row's step, so taps mirror on right-to-left
  // rows, and `dy` picks the error row (0 is the current one).
  int dx, dy;
  float weight;
  // By default the via point is the tap itself, which marks a tap with nothing in between; Diffuse
  // tests `kinds` only when the via point differs.
  int via_dx = dx, via_dy = dy;
};

// Each kernel is a type, so that the pixel loop is compiled once per kernel
// with its taps unrolled and the tests for taps that pass over no pixel
// gone: the loop runs for every drawn pixel of every frame, twice.
struct FloydSteinberg {
  // The error rows this kernel reaches, the current row included; Diffuse clears and rotates only
  // this many.
  static constexpr int kRows = 2;
  // The weights sum to 16/16, so at strength 1 all of the error moves on, except what dropped taps
  // lose or what lands in the margins.
  static constexpr Tap kTaps[] = {
      {1, 0, 7 / 16.0f}, {-1, 1, 3 / 16.0f}, {0, 1, 5 / 16.0f}, {1, 1, 1 / 16.0f}};
};
struct SierraLite {
  static constexpr int kRows = 2;
  // The weights 2 + 1 + 1 sum to 4/4.
  static constexpr Tap kTaps[] = {{1, 0, 2 / 4.0f}, {-1, 1, 1 / 4.0f}, {0, 1, 1 / 4.0f}};
};
struct Sierra {
  // Taps reach two rows below, so three rows of error are live.
  static constexpr int kRows = 3;
  // Each two-away tap names the pixel it passes over: (2,0) goes via (1,0), (-2,1) via (-1,1) and
  // (0,2) via (0,1). The ten weights sum to 32/32.
  static constexpr Tap kTaps[] = {{1, 0, 5 / 32.0f},         {2, 0, 3 / 32.0f, 1, 0},
                                  {-2, 1, 2 / 32.0f, -1, 1}, {-1, 1, 4 / 32.0f},
                                  {0, 1, 5 / 32.0f},         {1, 1, 4 / 32.0f},
                                  {2, 1, 2 / 32.0f, 1, 1},   {-1, 2, 2 / 32.0f, -1, 1},
                                  {0, 2, 3 / 32.0f, 0, 1},   {1, 2, 2 / 32.0f, 1, 1}};
};

float Square(float v) { return v * v; }

}  // namespace

// Exact, case-sensitive match against the four names; when none matches it returns false and
// leaves `*kernel` unchanged.
bool KernelByName(const char* name, Kernel* kernel) {
  static constexpr struct {
    const char* name;
    Kernel kernel;
  } kNames[] = {{"none", Kernel::kNone},
                {"fs", Kernel::kFloydSteinberg},
                {"sierra-lite", Kernel::kSierraLite},
                {"sierra", Kernel::kSierra}};
  for (const auto& n : kNames) {
    if (strcmp(name, n.name) == 0) {
      *kernel = n.kernel;
      return true;
    }
  }
  return false;
}

// Sizes the error rows for `max_width`; Run maps wider images without diffusion, so the rows are
// never indexed past this width.
bool Ditherer::Allocate(int max_width) {
  max_width_ = max_width;
  return rows_.Reserve(static_cast<size_t>(kMaxRows) * (max_width + 2 * kMargin) * 4);
}

void Ditherer::Run(const uint8_t* rgba, size_t stride, int w, int h, const uint8_t* kinds,
                   const Palette& palette, NearestColor* nearest, const DitherOptions& options,
                   uint8_t transparent, uint8_t* out, double (*wanted)[4]) {
  // Each drawn pixel gets its nearest entry and no error is carried. Pixels of any other kind get
  // `transparent`.
  if (options.kernel == Kernel::kNone || w > max_width_) {
    for (int y = 0; y < h; y++) {
      // Source rows are `stride` pixels apart, while `kinds` and `out` are packed at `w` a row.
      const uint8_t* px = rgba + static_cast<size_t>(y) * stride * 4;
      for (int x = 0; x < w; x++, px += 4) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (kinds[i] != kDraw) {
          out[i] = transparent;
          continue;
        }
        const int k = nearest->Lookup(px[0], px[1], px[2]);
        out[i] = static_cast<uint8_t>(k);
        // Per entry, the sums of the source colours mapped to it, with their count in the fourth
        // slot.
        if (wanted != nullptr) {
          double* s = wanted[k];
          s[0] += px[0];
          s[1] += px[1];
          s[2] += px[2];
          s[3] += 1;
        }
      }
    }
    return;
  }
  // kNone returned above; it is listed so that the switch names every enumerator.
  switch (options.kernel) {
    case Kernel::kFloydSteinberg:
      return Dispatch<FloydSteinberg>(rgba, stride, w, h, kinds, palette, nearest, options,
                                      transparent, out, wanted);
    case Kernel::kSierraLite:
      return Dispatch<SierraLite>(rgba, stride, w, h, kinds, palette, nearest, options,
                                  transparent, out, wanted);
    case Kernel::kSierra:
      return Dispatch<Sierra>(rgba, stride, w, h, kinds, palette, nearest, options, transparent,
                              out, wanted);
    case Kernel::kNone:
      break;
  }
}

template <typename K>
void Ditherer::Dispatch(const uint8_t* rgba, size_t stride, int w, int h, const uint8_t* kinds,
                        const Palette& palette, NearestColor* nearest,
                        const DitherOptions& options, uint8_t transparent, uint8_t* out,
                        double (*wanted)[4]) {
  // Turns the null test into a template flag, so the per-pixel sums are compiled out when not
  // asked for.
  if (wanted != nullptr) {
    Diffuse<K, true>(rgba, stride, w, h, kinds, palette, nearest, options, transparent, out,
                     wanted);
  } else {
    Diffuse<K, false>(rgba, stride, w, h, kinds, palette, nearest, options, transparent, out,
                      wanted);
  }
}

template <typename K, bool kWanted>
void Ditherer::Diffuse(const uint8_t* rgba, size_t stride, int w, int h, const uint8_t* kinds,
                       const Palette& palette, NearestColor* nearest, const DitherOptions& options,
                       uint8_t transparent, uint8_t* out, double (*wanted)[4]) {
  // A row holds `w` pixels plus `kMargin` on each side, four floats each: for w = 10 that is (10 +
  // 2·kMargin)·4 floats.
  const size_t row_floats = static_cast<size_t>(w + 2 * kMargin) * 4;
  float* rows[kMaxRows];
  for (int r = 0; r < kMaxRows; r++) rows[r] = rows_.get() + r * row_floats;
  // Only the rows the kernel reaches start cleared; each later row is cleared as it rotates to the
  // back.
  for (int r = 0; r < K::kRows; r++) memset(rows[r], 0, row_floats * sizeof(float));
  const float limit = options.clamp;
  const float strength = options.strength;
  // Squared because it is compared with squared distances: a run_bias of 6 allows 36.
  const float bias = options.run_bias * options.run_bias;
#if defined(__SSE2__)
  // The palette as four-float vectors with a zero fourth lane, the same layout as an error, so the
  // error is a single subtraction.
  for (int k = 0; k < palette.size; k++) {
    const Rgb& c = palette.colors[k];
    entries_[k][0] = c.r;
    entries_[k][1] = c.g;
    entries_[k][2] = c.b;
    entries_[k][3] = 0;
  }
  const __m128 low = _mm_set1_ps(-limit), high = _mm_set1_ps(limit);
  const __m128 top = _mm_set1_ps(255.0f), scale = _mm_set1_ps(strength);
  // Keeps r, g and b and zeroes the fourth lane, so alpha never enters the error.
  const __m128 rgb_lanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
#endif
  for (int y = 0; y < h; y++) {
    // `last` is the entry of the previous drawn pixel in this row (-1 at the row start and after
    // any pixel not drawn); `run_start` is the source colour where the current run began.
    int last = -1;
    uint8_t run_start[3] = {0, 0, 0};
    // Serpentine scan: even rows go left to right, odd rows right to left.
    const bool forward = (y & 1) == 0;
    const int step = forward ? 1 : -1;
    int x = forward ? 0 : w - 1;
    for (int n = 0; n < w; n++, x += step) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const uint8_t* px = rgba + (static_cast<size_t>(y) * stride + x) * 4;
      float* here = rows[0] + static_cast<size_t>(x + kMargin) * 4;
      if (kinds[i] != kDraw) {
        out[i] = transparent;
        last = -1;
        continue;
      }
      alignas(16) float want[4];
      alignas(16) int level[4];
#if defined(__SSE2__)
      const __m128 e = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(here), low), high);
      int32_t bytes;
      memcpy(&bytes, px, 4);
      const __m128 source = _mm_and_ps(
          _mm_cvtepi32_ps(_mm_unpacklo_epi16(
              _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128()),
              _mm_setzero_si128())),
          rgb_lanes);
      // Source plus clamped error, kept within 0..255; adding 0.5 before truncating rounds, since
      // the value is never negative: 127.6 becomes level 128.
      const __m128 wish = _mm_min_ps(_mm_max_ps(_mm_add_ps(source, e), _mm_setzero_ps()), top);
      _mm_store_ps(want, wish);
      _mm_store_si128(reinterpret_cast<__m128i*>(level),
                      _mm_cvttps_epi32(_mm_add_ps(wish, _mm_set1_ps(0.5f))));
#else
      for (int c = 0; c < 3; c++) {
        const float e = std::clamp(here[c], -limit, limit);
        want[c] = std::clamp(px[c] + e, 0.0f, 255.0f);
        level[c] = static_cast<int>(want[c] + 0.5f);
      }
#endif
      int k = nearest->Lookup(level[0], level[1], level[2], last);
      // When the entry changes but the source has moved at most `run_span` per channel since the
      // run began, the previous entry is kept if it is within `bias` of the new one: for da = 100,
      // db = 130 and bias 36, 130 <= 136 keeps `last`.
      if (bias > 0 && last >= 0 && last != k &&
          std::max({std::abs(px[0] - run_start[0]), std::abs(px[1] - run_start[1]),
                    std::abs(px[2] - run_start[2])}) <= options.run_span) {
        const Rgb& a = palette.colors[k];
        const Rgb& b = palette.colors[last];
        const float da = Square(want[0] - a.r) + Square(want[1] - a.g) + Square(want[2] - a.b);
        const float db = Square(want[0] - b.r) + Square(want[1] - b.g) + Square(want[2] - b.b);
        // A colour the palette holds exactly stays exact.
        if (da > 0 && db <= da + bias) k = last;
      }
      // A new run starts only when the entry changes, so a gradual drift can outgrow `run_span`
      // and end the run.
      if (k != last) memcpy(run_start, px, 3);
      last = k;
      out[i] = static_cast<uint8_t>(k);
      // Here the sums take the wanted colour (pixel plus received error), not the source colour as
      // the plain path does.
      if constexpr (kWanted) {
        double* s = wanted[k];
        s[0] += want[0];
        s[1] += want[1];
        s[2] += want[2];
        s[3] += 1;
      }
#if defined(__SSE2__)
      const __m128 error =
          _mm_mul_ps(_mm_sub_ps(_mm_load_ps(want), _mm_load_ps(entries_[k])), scale);
#else
      const Rgb& got = palette.colors[k];
      const float error[3] = {(want[0] - got.r) * strength, (want[1] - got.g) * strength,
                              (want[2] - got.b) * strength};
#endif
#pragma GCC unroll 16
      for (const Tap& tap : K::kTaps) {
        // Only taps with a via point pay for the test; it drops them when that pixel lies outside
        // the image or is not drawn, checked with the mirrored x.
        if (tap.via_dx != tap.dx || tap.via_dy != tap.dy) {
          const int vx = x + tap.via_dx * step, vy = y + tap.via_dy;
          if (vx < 0 || vx >= w || vy >= h || kinds[static_cast<size_t>(vy) * w + vx] != kDraw) {
            continue;
          }
        }
        // Taps past the left or right edge land in the margin, which no pixel reads and rotation
        // clears.
        float* to = rows[tap.dy] + static_cast<size_t>(x + tap.dx * step + kMargin) * 4;
#if defined(__SSE2__)
        _mm_storeu_ps(to, _mm_add_ps(_mm_loadu_ps(to), _mm_mul_ps(error, _mm_set1_ps(tap.weight))));
#else
        to[0] += error[0] * tap.weight;
        to[1] += error[1] * tap.weight;
        to[2] += error[2] * tap.weight;
#endif
      }
    }
    // Row 1 becomes current, and the finished row, once cleared, becomes the farthest; with kRows
    // 2 the two rows swap.
    float* done = rows[0];
    for (int r = 0; r + 1 < K::kRows; r++) rows[r] = rows[r + 1];
    rows[K::kRows - 1] = done;
    memset(done, 0, row_floats * sizeof(float));
  }
}

}  // namespace webp2gif
