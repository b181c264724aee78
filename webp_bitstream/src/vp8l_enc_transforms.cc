/*
 * Computes the lossless encoder's image transforms in place on ARGB words: palette search and
 * index packing, green subtraction with a test of its benefit, the spatial predictor and the
 * cross-colour multipliers. The predictor and cross-colour passes choose one setting per tile and
 * store it as an ARGB sub-image pixel with alpha 0xFF, then rewrite that tile's pixels as
 * residuals. Predictor modes are scored by ResidualCosts, an adaptive bit-cost model refreshed
 * after every tile row. Residuals are written bottom-up and right to left, so every prediction
 * still reads original pixels.
 */
#include "vp8l_enc_transforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vp8l_predictors.h"

namespace dovrin {
namespace {

// Cost in bits of each residual byte of the four channels, from the
// residuals chosen so far plus a prior that favours small magnitudes.
struct ResidualCosts {
  // Per-channel counts in the order alpha, red, green, blue (channel 0 is the top byte).
  uint32_t counts[4][256];
  // Bits per residual byte, log2(total) - log2(count); these are valid only after Refresh.
  float cost[4][256];

  ResidualCosts() {
    for (auto& channel : counts) {
      for (int v = 0; v < 256; ++v) {
        // The prior falls with distance from zero modulo 256: 0 gets 33, 1 and 255 get 17, 31 gets
        // 2, 128 gets 1, so no count is zero.
        const int magnitude = v < 128 ? v : 256 - v;
        channel[v] = static_cast<uint32_t>(1 + 32 / (1 + magnitude));
      }
    }
    Refresh();
  }
  void Refresh() {
    for (int c = 0; c < 4; ++c) {
      uint32_t total = 0;
      for (uint32_t n : counts[c]) total += n;
      const float log_total = FastLog2(total);
      // ApplyPredictor calls this after each tile row, so all tiles of one row are scored with the
      // same costs.
      for (int v = 0; v < 256; ++v) cost[c][v] = log_total - FastLog2(counts[c][v]);
    }
  }
  inline float Of(uint32_t r) const {
    return cost[0][r >> 24] + cost[1][(r >> 16) & 0xFF] + cost[2][(r >> 8) & 0xFF] +
           cost[3][r & 0xFF];
  }
  inline void Add(uint32_t r) {
    ++counts[0][r >> 24];
    ++counts[1][(r >> 16) & 0xFF];
    ++counts[2][(r >> 8) & 0xFF];
    ++counts[3][r & 0xFF];
  }
};

// Cost of a tile's interior pixels (x >= 1, y >= 1: the borders predict the
// same whatever the mode) under mode kMode.
template <int kMode>
float TileCost(const uint32_t* argb, int width, int x0, int x1, int y0, int y1, int y_step,
               const ResidualCosts& costs) {
  float sum = 0.0f;
  // With y_step 2 only every other row from y0 is scored.
  for (int y = y0; y < y1; y += y_step) {
    const uint32_t* row = argb + static_cast<size_t>(y) * static_cast<size_t>(width);
    const uint32_t* above = row - width;
    for (int x = x0; x < x1; ++x) {
      // At x = width - 1, above[x + 1] is this row's first pixel, the same neighbour the decoder
      // uses there.
      const uint32_t pred = Predict<kMode>(row[x - 1], above[x], above[x - 1], above[x + 1]);
      sum += costs.Of(SubPixels(row[x], pred));
    }
  }
  return sum;
}

using TileCostFn = float (*)(const uint32_t*, int, int, int, int, int, int,
                             const ResidualCosts&);

// Residuals of row[x0..x1) (x0 >= 1, a row below the first) under kMode;
// `row` holds original pixels, written from the right so that each
// prediction still reads originals.
template <int kMode>
void ResidualSpan(const uint32_t* above, uint32_t* row, int x0, int x1) {
  // Right to left, so row[x - 1] is still original when row[x] is replaced; `above` must also
  // still hold originals.
  for (int x = x1 - 1; x >= x0; --x) {
    row[x] = SubPixels(row[x], Predict<kMode>(row[x - 1], above[x], above[x - 1], above[x + 1]));
  }
}
using ResidualSpanFn = void (*)(const uint32_t*, uint32_t*, int, int);
constexpr ResidualSpanFn kResidualSpan[14] = {
    ResidualSpan<0>, ResidualSpan<1>,  ResidualSpan<2>,  ResidualSpan<3>,  ResidualSpan<4>,
    ResidualSpan<5>, ResidualSpan<6>,  ResidualSpan<7>,  ResidualSpan<8>,  ResidualSpan<9>,
    ResidualSpan<10>, ResidualSpan<11>, ResidualSpan<12>, ResidualSpan<13>};
constexpr TileCostFn kTileCost[14] = {
    TileCost<0>, TileCost<1>, TileCost<2>,  TileCost<3>,  TileCost<4>,  TileCost<5>,  TileCost<6>,
    TileCost<7>, TileCost<8>, TileCost<9>, TileCost<10>, TileCost<11>, TileCost<12>, TileCost<13>};

// The prediction the decoder makes at (x, y), borders included.
inline uint32_t PredictionAt(const uint32_t* argb, int width, int x, int y, int mode) {
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  // Border rules: (0, 0) predicts opaque black, the rest of the top row its left neighbour, the
  // left column the pixel above.
  if (y == 0) return x == 0 ? kOpaqueBlack : argb[i - 1];
  if (x == 0) return argb[i - static_cast<size_t>(width)];
  const size_t w = static_cast<size_t>(width);
  return PredictOne(mode, argb[i - 1], argb[i - w], argb[i - w - 1], argb[i - w + 1]);
}

inline int SignedChannel(uint32_t p, int shift) {
  // A channel byte read as signed, e.g. 0xF0 gives -16.
  return static_cast<int8_t>(static_cast<uint8_t>(p >> shift));
}

// The multiplier t (3.5 fixed point) closest to predicting y from x,
// clamped to a signed byte.
int FitMultiplier(int64_t xy, int64_t xx) {
  if (xx == 0) return 0;
  // The least-squares slope xy / xx in units of 1/32: xy 50 and xx 100 give 16; xx 0 gives 0.
  const double t = 32.0 * static_cast<double>(xy) / static_cast<double>(xx);
  return static_cast<int>(std::lround(std::clamp(t, -128.0, 127.0)));
}

}  // namespace

bool FindPalette(const uint32_t* argb, size_t count, Palette* palette) {
  // Open addressing over 1024 slots; a colour is never 0 in a used slot
  // because `used` marks slots separately.
  constexpr int kSlots = 1024;
  uint32_t keys[kSlots];
  bool used[kSlots] = {};
  int size = 0;
  uint32_t last = 0;
  bool have_last = false;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = argb[i];
    if (have_last && p == last) continue;
    last = p;
    have_last = true;
    // The slot is the top 10 bits of the hash; with at most 256 keys in 1024 slots, a probe always
    // reaches a free or matching slot.
    uint32_t slot = (p * kColorCacheMultiplier) >> 22;
    while (used[slot] && keys[slot] != p) slot = (slot + 1) & (kSlots - 1);
    if (used[slot]) continue;
    // A 257th distinct colour means no palette; `palette` then holds 256 unsorted colours.
    if (size == 256) return false;
    used[slot] = true;
    keys[slot] = p;
    palette->colors[size++] = p;
  }
  // Sorted ascending, so indices do not depend on pixel order; a count of 0 gives an empty palette
  // and true.
  std::sort(palette->colors, palette->colors + size);
  palette->size = size;
  return true;
}

int PaletteWidthBits(int size) { return size > 16 ? 0 : size > 4 ? 1 : size > 2 ? 2 : 3; }

void ApplyPalette(const uint32_t* argb, int width, int height, const Palette& palette,
                  uint32_t* packed) {
  constexpr int kSlots = 1024;
  uint32_t keys[kSlots];
  uint8_t index[kSlots];
  bool used[kSlots] = {};
  for (int i = 0; i < palette.size; ++i) {
    const uint32_t p = palette.colors[i];
    uint32_t slot = (p * kColorCacheMultiplier) >> 22;
    while (used[slot]) slot = (slot + 1) & (kSlots - 1);
    used[slot] = true;
    keys[slot] = p;
    index[slot] = static_cast<uint8_t>(i);
  }
  const int bits = PaletteWidthBits(palette.size);
  const int per_pixel = 1 << bits;
  // Index width is 8 >> bits, e.g. bits 2 gives 2-bit indices, four per word; packed_width rounds
  // up, width 10 giving 3.
  const int index_bits = 8 >> bits;
  const int packed_width = DivRoundUp(width, bits);
  uint32_t last = argb[0];
  uint32_t last_index = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = argb + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint32_t* out = packed + static_cast<size_t>(y) * static_cast<size_t>(packed_width);
    uint32_t acc = 0;
    for (int x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      // Forces a lookup at the first pixel, since last_index starts at 0 before any match; runs of
      // one colour reuse the index.
      if (p != last || (x == 0 && y == 0)) {
        uint32_t slot = (p * kColorCacheMultiplier) >> 22;
        while (!used[slot] || keys[slot] != p) slot = (slot + 1) & (kSlots - 1);
        last = p;
        last_index = index[slot];
      }
      // The first pixel of a group sits in the lowest bits.
      acc |= last_index << (index_bits * (x & (per_pixel - 1)));
      if ((x & (per_pixel - 1)) == per_pixel - 1 || x == width - 1) {
        // The packed byte goes in green with alpha 0xFF; a partial group at the row end is flushed
        // too, with its unused high bits zero.
        out[x >> bits] = 0xFF000000u | acc << 8;
        acc = 0;
      }
    }
  }
}

void SubtractGreen(uint32_t* argb, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = argb[i];
    const uint32_t green = (p >> 8) & 0xFF;
    // Red and blue minus green in one step: the added 0x01000100 stops each lane borrowing from
    // the next, e.g. red 0x10, green 0x20 gives 0xF0.
    const uint32_t rb = ((p & 0x00FF00FFu) + 0x01000100u - ((green << 16) | green)) & 0x00FF00FFu;
    argb[i] = (p & 0xFF00FF00u) | rb;
  }
}

bool SubtractGreenHelps(const uint32_t* argb, size_t count) {
  uint32_t plain[2][256] = {};
  uint32_t minus[2][256] = {};
  // Samples roughly 65536 pixels at most: 200000 pixels give step 3.
  const size_t step = count > 65536 ? count / 65536 : 1;
  for (size_t i = 0; i < count; i += step) {
    const uint32_t p = argb[i];
    const uint32_t g = (p >> 8) & 0xFF;
    ++plain[0][(p >> 16) & 0xFF];
    ++plain[1][p & 0xFF];
    ++minus[0][(((p >> 16) & 0xFF) - g) & 0xFF];
    ++minus[1][((p & 0xFF) - g) & 0xFF];
  }
  auto entropy = [](const uint32_t* c) {
    uint32_t total = 0;
    float s = 0.0f;
    for (int v = 0; v < 256; ++v) {
      total += c[v];
      s += FastSLog2(c[v]);
    }
    // Total bits to code the samples with their own frequencies: total·log2(total) − Σ c·log2(c).
    return FastSLog2(total) - s;
  };
  return entropy(minus[0]) + entropy(minus[1]) < entropy(plain[0]) + entropy(plain[1]);
}

Status ApplyPredictor(uint32_t* argb, int width, int height, int bits, int effort,
                      uint32_t* modes) {
  static constexpr int kOneMode[] = {11};
  static constexpr int kFewModes[] = {1, 2, 11, 12};
  static constexpr int kSomeModes[] = {1, 2, 5, 11, 12, 13};
  static constexpr int kAllModes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const int* candidates = kAllModes;
  int num_candidates = 14;
  // Effort selects the candidate modes: 0 only mode 11, up to 3 four modes, up to 6 six, otherwise
  // all 14.
  if (effort == 0) {
    candidates = kOneMode;
    num_candidates = 1;
  } else if (effort <= 3) {
    candidates = kFewModes;
    num_candidates = 4;
  } else if (effort <= 6) {
    candidates = kSomeModes;
    num_candidates = 6;
  }
  const int tiles_wide = DivRoundUp(width, bits);
  const int tiles_high = DivRoundUp(height, bits);
  const int tile = 1 << bits;
  // Below effort 7 modes are judged on every other row of a tile.
  const int y_step = effort >= 7 ? 1 : 2;
  SafeArray<ResidualCosts> costs_holder;
  if (!costs_holder.Allocate(1)) return BitstreamNoMemory;
  ResidualCosts& costs = costs_holder[0];
  // Allocate zero-fills without constructing, so a fresh ResidualCosts is assigned to set the
  // prior and costs.
  costs = ResidualCosts();
  for (int ty = 0; ty < tiles_high; ++ty) {
    const int y0 = ty * tile;
    const int y1 = std::min(height, y0 + tile);
    for (int tx = 0; tx < tiles_wide; ++tx) {
      const int x0 = tx * tile;
      const int x1 = std::min(width, x0 + tile);
      int best_mode = 1;
      const int iy0 = std::max(y0, 1);
      const int ix0 = std::max(x0, 1);
      if (num_candidates == 1) {
        best_mode = candidates[0];
      } else if (iy0 < y1 && ix0 < x1) {
        float best = 0.0f;
        for (int c = 0; c < num_candidates; ++c) {
          const float cost =
              kTileCost[candidates[c]](argb, width, ix0, x1, iy0, y1, y_step, costs);
          // The first candidate seeds the best; later ones must be strictly cheaper, so earlier
          // modes win ties.
          if (c == 0 || cost < best) {
            best = cost;
            best_mode = candidates[c];
          }
        }
        // The chosen mode's residuals on the same sampled rows feed the model, taken in at the
        // row's Refresh.
        for (int y = iy0; y < y1; y += y_step) {
          for (int x = ix0; x < x1; ++x) {
            const uint32_t p = argb[static_cast<size_t>(y) * static_cast<size_t>(width) +
                                    static_cast<size_t>(x)];
            costs.Add(SubPixels(p, PredictionAt(argb, width, x, y, best_mode)));
          }
        }
      }
      // The mode goes in the green byte of the tile's sub-image pixel.
      modes[static_cast<size_t>(ty) * static_cast<size_t>(tiles_wide) +
            static_cast<size_t>(tx)] = 0xFF000000u | static_cast<uint32_t>(best_mode) << 8;
    }
    costs.Refresh();
  }
  // Backwards, so that every neighbour a prediction reads is still the
  // original pixel, as the decoder will have it.
  for (int y = height - 1; y >= 1; --y) {
    const uint32_t* mode_row =
        modes + static_cast<size_t>(y >> bits) * static_cast<size_t>(tiles_wide);
    uint32_t* row = argb + static_cast<size_t>(y) * static_cast<size_t>(width);
    const uint32_t* above = row - width;
    // Tiles from the right; the left column predicts from above.
    for (int tx = tiles_wide - 1; tx >= 0; --tx) {
      // Column 0 is skipped here and converted after the tiles, against the pixel above.
      const int x0 = std::max(tx * tile, 1);
      const int x1 = std::min(width, (tx + 1) * tile);
      if (x0 >= x1) continue;
      const int mode = static_cast<int>((mode_row[tx] >> 8) & 0x0F);
      if (x1 == width) {
        // The last column's top-right neighbour is the row's first pixel.
        row[width - 1] = SubPixels(row[width - 1], PredictionAt(argb, width, width - 1, y, mode));
        // PredictionAt reads this row's first pixel as the top-right neighbour; row[0] is still
        // original because it is replaced last.
        if (x0 < width - 1) kResidualSpan[mode](above, row, x0, width - 1);
      } else {
        kResidualSpan[mode](above, row, x0, x1);
      }
    }
    row[0] = SubPixels(row[0], above[0]);
  }
  // The top row goes last, right to left against the left neighbour, and then the first pixel
  // against opaque black, as PredictionAt expects.
  for (int x = width - 1; x >= 1; --x) argb[x] = SubPixels(argb[x], argb[x - 1]);
  argb[0] = SubPixels(argb[0], kOpaqueBlack);
  return BitstreamOk;
}

void ApplyCrossColor(uint32_t* argb, int width, int height, int bits, int effort,
                     uint32_t* elements) {
  const int tiles_wide = DivRoundUp(width, bits);
  const int tiles_high = DivRoundUp(height, bits);
  const int tile = 1 << bits;
  // Below effort 7 candidates are judged on every other row.
  const int y_step = effort >= 7 ? 1 : 2;
  // The previous tile's multipliers in raster order are tried as a candidate, carrying over from
  // one tile row to the next.
  int prev_g2r = 0;
  int prev_g2b = 0;
  int prev_r2b = 0;
  for (int ty = 0; ty < tiles_high; ++ty) {
    const int y0 = ty * tile;
    const int y1 = std::min(height, y0 + tile);
    for (int tx = 0; tx < tiles_wide; ++tx) {
      const int x0 = tx * tile;
      const int x1 = std::min(width, x0 + tile);
      // Least-squares fits of red on green and of blue on green and red.
      int64_t gg = 0, gr = 0, gb = 0, rr = 0, rb = 0;
      for (int y = y0; y < y1; ++y) {
        const uint32_t* row = argb + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = x0; x < x1; ++x) {
          const int g = SignedChannel(row[x], 8);
          const int r = SignedChannel(row[x], 16);
          const int b = SignedChannel(row[x], 0);
          gg += g * g;
          gr += g * r;
          gb += g * b;
          rr += r * r;
          rb += r * b;
        }
      }
      // Red: candidates scored by the sum of absolute residuals, a cheap
      // stand-in for their entropy.
      auto red_cost = [&](int g2r) {
        int64_t sum = 0;
        for (int y = y0; y < y1; y += y_step) {
          const uint32_t* row = argb + static_cast<size_t>(y) * static_cast<size_t>(width);
          for (int x = x0; x < x1; ++x) {
            const int r = SignedChannel(row[x], 16) -
                          static_cast<int8_t>(ColorDelta(g2r, SignedChannel(row[x], 8)));
            const int8_t v = static_cast<int8_t>(r);
            sum += v < 0 ? -v : v;
          }
        }
        return sum;
      };
      auto blue_cost = [&](int g2b, int r2b) {
        int64_t sum = 0;
        for (int y = y0; y < y1; y += y_step) {
          const uint32_t* row = argb + static_cast<size_t>(y) * static_cast<size_t>(width);
          for (int x = x0; x < x1; ++x) {
            const int b = SignedChannel(row[x], 0) -
                          static_cast<int8_t>(ColorDelta(g2b, SignedChannel(row[x], 8))) -
                          static_cast<int8_t>(ColorDelta(r2b, SignedChannel(row[x], 16)));
            const int8_t v = static_cast<int8_t>(b);
            sum += v < 0 ? -v : v;
          }
        }
        return sum;
      };
      int g2r = 0;
      {
        // Candidates are 0, the fitted slope, the previous tile's value and, at effort 7 or more,
        // half the slope.
        int candidates[4] = {0, FitMultiplier(gr, gg), prev_g2r, 0};
        int n = 3;
        if (effort >= 7) candidates[n++] = candidates[1] / 2;
        int64_t best = red_cost(0);
        for (int c = 1; c < n; ++c) {
          const int64_t cost = red_cost(candidates[c]);
          if (cost < best) {
            best = cost;
            g2r = candidates[c];
          }
        }
      }
      int g2b = 0;
      int r2b = 0;
      {
        // Blue on green and red jointly: solve the 2x2 normal equations.
        int fit_g = FitMultiplier(gb, gg);
        int fit_r = 0;
        // Determinant of [[gg, gr], [gr, rr]]; Cramer's rule gives the joint slopes a (green) and
        // b (red), scaled by 32 and clamped.
        const double det = static_cast<double>(gg) * static_cast<double>(rr) -
                           static_cast<double>(gr) * static_cast<double>(gr);
        // A non-positive determinant, e.g. red proportional to green, leaves the green-only fit
        // with red 0.
        if (det > 0.0) {
          const double a = (static_cast<double>(gb) * rr - static_cast<double>(rb) * gr) / det;
          const double b = (static_cast<double>(rb) * gg - static_cast<double>(gb) * gr) / det;
          fit_g = static_cast<int>(std::lround(std::clamp(32.0 * a, -128.0, 127.0)));
          fit_r = static_cast<int>(std::lround(std::clamp(32.0 * b, -128.0, 127.0)));
        }
        const int pairs[4][2] = {{0, 0}, {fit_g, fit_r}, {prev_g2b, prev_r2b},
                                 {FitMultiplier(gb, gg), 0}};
        int64_t best = blue_cost(0, 0);
        for (int c = 1; c < (effort >= 7 ? 4 : 3); ++c) {
          const int64_t cost = blue_cost(pairs[c][0], pairs[c][1]);
          if (cost < best) {
            best = cost;
            g2b = pairs[c][0];
            r2b = pairs[c][1];
          }
        }
      }
      prev_g2r = g2r;
      prev_g2b = g2b;
      prev_r2b = r2b;
      // Packed as r2b in red, g2b in green and g2r in blue, each as a byte, with alpha 0xFF.
      elements[static_cast<size_t>(ty) * static_cast<size_t>(tiles_wide) +
               static_cast<size_t>(tx)] = 0xFF000000u |
                                          static_cast<uint32_t>(static_cast<uint8_t>(r2b)) << 16 |
                                          static_cast<uint32_t>(static_cast<uint8_t>(g2b)) << 8 |
                                          static_cast<uint8_t>(g2r);
      // Applied only after the tile's choice, so later tiles fit on untouched pixels; tiles do not
      // overlap.
      for (int y = y0; y < y1; ++y) {
        uint32_t* row = argb + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = x0; x < x1; ++x) {
          const uint32_t p = row[x];
          const int g = SignedChannel(p, 8);
          const int r = SignedChannel(p, 16);
          const uint32_t new_red = ((p >> 16) - ColorDelta(g2r, g)) & 0xFF;
          // Blue is undone with the red already restored: the original.
          const uint32_t new_blue = (p - ColorDelta(g2b, g) - ColorDelta(r2b, r)) & 0xFF;
          row[x] = (p & 0xFF00FF00u) | new_red << 16 | new_blue;
        }
      }
    }
  }
}

}  // namespace dovrin
