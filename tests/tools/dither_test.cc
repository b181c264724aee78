// webp2gif's error diffusion: what each kernel keeps exact, the mean
// colour it reproduces, and the boundaries its error must not cross.
#include "webp2gif/dither.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace webp2gif {
namespace {

constexpr Kernel kKernels[] = {Kernel::kNone, Kernel::kFloydSteinberg, Kernel::kSierraLite,
                               Kernel::kSierra};
constexpr uint8_t kTransparent = 255;

struct Area {
  int w, h;
  std::vector<uint8_t> rgba;
  std::vector<uint8_t> kinds;
  Area(int width, int height)
      : w(width),
        h(height),
        rgba(size_t(width) * height * 4, 255),
        kinds(size_t(width) * height, kDraw) {}
  void Set(int x, int y, Rgb c) {
    uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
};

std::vector<uint8_t> Dither(const Area& a, const Palette& palette, const DitherOptions& options) {
  NearestColor nearest;
  Ditherer ditherer;
  EXPECT_TRUE(nearest.Allocate());
  EXPECT_TRUE(ditherer.Allocate(a.w));
  nearest.Set(palette);
  std::vector<uint8_t> out(size_t(a.w) * a.h);
  ditherer.Run(a.rgba.data(), a.w, a.w, a.h, a.kinds.data(), palette, &nearest, options,
               kTransparent, out.data());
  return out;
}

Palette Greys(std::initializer_list<int> levels) {
  Palette p;
  for (int v : levels) {
    p.colors[p.size++] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v),
                          static_cast<uint8_t>(v)};
  }
  return p;
}

TEST(KernelByName, NamesAndRefusals) {
  Kernel k = Kernel::kNone;
  EXPECT_TRUE(KernelByName("sierra-lite", &k));
  EXPECT_EQ(k, Kernel::kSierraLite);
  EXPECT_TRUE(KernelByName("fs", &k));
  EXPECT_EQ(k, Kernel::kFloydSteinberg);
  for (const char* bad : {"", "FS", "sierra-", "nonee"}) EXPECT_FALSE(KernelByName(bad, &k)) << bad;
  EXPECT_EQ(k, Kernel::kFloydSteinberg);
}

// A picture drawn only in palette colours comes out exactly, under every
// kernel and with the run bias on: there is no error to pass on, and no run
// may take a pixel off its exact colour.
TEST(Ditherer, PaletteColoursStayExact) {
  std::mt19937 rng(1);
  Palette palette;
  palette.size = 16;
  std::uniform_int_distribution<int> level(0, 255), entry(0, 15);
  for (int k = 0; k < 16; k++) {
    palette.colors[k] = {static_cast<uint8_t>(level(rng)), static_cast<uint8_t>(level(rng)),
                         static_cast<uint8_t>(level(rng))};
  }
  Area a(37, 23);
  std::vector<int> drawn;
  for (int y = 0; y < a.h; y++) {
    for (int x = 0; x < a.w; x++) {
      drawn.push_back(entry(rng));
      a.Set(x, y, palette.colors[drawn.back()]);
    }
  }
  for (Kernel kernel : kKernels) {
    SCOPED_TRACE(static_cast<int>(kernel));
    DitherOptions options;
    options.kernel = kernel;
    const std::vector<uint8_t> out = Dither(a, palette, options);
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], drawn[i]) << i;
  }
}

// A flat grey between two entries: no dithering gives the nearest entry
// everywhere; full-strength diffusion mixes both so that the mean is the
// grey, with nothing left to runs.
TEST(Ditherer, FlatAreaMeanIsKeptByDiffusion) {
  const Palette palette = Greys({0, 100});
  Area a(64, 64);
  for (int y = 0; y < a.h; y++) {
    for (int x = 0; x < a.w; x++) a.Set(x, y, {30, 30, 30});
  }
  for (Kernel kernel : kKernels) {
    SCOPED_TRACE(static_cast<int>(kernel));
    DitherOptions options;
    options.kernel = kernel;
    options.strength = 1;
    options.clamp = 255;
    options.run_bias = 0;
    const std::vector<uint8_t> out = Dither(a, palette, options);
    double sum = 0;
    for (uint8_t k : out) sum += palette.colors[k].r;
    const double mean = sum / static_cast<double>(out.size());
    if (kernel == Kernel::kNone) {
      EXPECT_EQ(mean, 0.0);
    } else {
      EXPECT_NEAR(mean, 30.0, 1.0);
    }
  }
}

// Kept and clear pixels are written as the transparent entry, and a
// boundary of them, even one pixel wide, stops the error: what lies beyond
// it maps the same whatever lies before it.
TEST(Ditherer, ErrorDoesNotCrossTheTransparentBoundary) {
  const Palette palette = Greys({0, 64, 128, 192, 255});
  for (uint8_t wall : {kKeep, kClear}) {
    for (Kernel kernel : kKernels) {
      SCOPED_TRACE(std::to_string(wall) + " kernel " + std::to_string(static_cast<int>(kernel)));
      DitherOptions options;
      options.kernel = kernel;
      std::vector<uint8_t> outputs[2];
      for (int variant = 0; variant < 2; variant++) {
        Area a(40, 30);
        // Column 12 and row 15 are the wall; right of it and below it the
        // same gradient in both variants, left and above it two different
        // greys that leave different errors.
        for (int y = 0; y < a.h; y++) {
          for (int x = 0; x < a.w; x++) {
            const bool near_side = x < 12 && y < 15;
            const int v = near_side ? (variant == 0 ? 40 : 90) : (x * 5 + y * 3) % 256;
            a.Set(x, y,
                  {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
            if ((x == 12 && y <= 15) || (y == 15 && x <= 12)) a.kinds[size_t(y) * a.w + x] = wall;
          }
        }
        outputs[variant] = Dither(a, palette, options);
        for (int y = 0; y < a.h; y++) {
          for (int x = 0; x < a.w; x++) {
            if (a.kinds[size_t(y) * a.w + x] != kDraw) {
              EXPECT_EQ(outputs[variant][size_t(y) * a.w + x], kTransparent);
            }
          }
        }
      }
      for (int y = 0; y < 30; y++) {
        for (int x = 0; x < 40; x++) {
          if (x < 12 && y < 15) continue;
          ASSERT_EQ(outputs[0][size_t(y) * 40 + x], outputs[1][size_t(y) * 40 + x])
              << x << "," << y;
        }
      }
    }
  }
}

// Runs: a pixel may repeat its left neighbour's entry when that is nearly
// as near, but not once the source has moved on by more than the run span,
// so that stripes stay stripes.
TEST(Ditherer, RunsStopWhereTheSourceMovesOn) {
  Palette palette;
  palette.size = 2;
  palette.colors[0] = {100, 100, 100};
  palette.colors[1] = {120, 100, 100};
  Area a(32, 8);
  // Columns whose red alternates 95 and 125: each nearest to its own
  // entry, each within the run bias (30) of the other one, 30 apart.
  for (int y = 0; y < a.h; y++) {
    for (int x = 0; x < a.w; x++)
      a.Set(x, y, {static_cast<uint8_t>(x % 2 == 0 ? 95 : 125), 100, 100});
  }
  // No error is passed on, so only the runs decide ("none" maps to the
  // nearest entry alone and makes no runs).
  DitherOptions options;
  options.strength = 0;
  options.run_bias = 30;
  options.run_span = 16;
  std::vector<uint8_t> out = Dither(a, palette, options);
  for (int x = 0; x < a.w; x++) EXPECT_EQ(out[x], x % 2 == 0 ? 0 : 1) << x;
  // With no span limit the first entry runs through the row.
  options.run_span = 255;
  out = Dither(a, palette, options);
  for (int x = 0; x < a.w; x++) EXPECT_EQ(out[x], 0) << x;
}

}  // namespace
}  // namespace webp2gif
