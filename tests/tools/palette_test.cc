// webp2gif's palette unit: the histogram, the palette built from it and
// the nearest-entry search, checked against plain brute force.
#include "webp2gif/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace webp2gif {
namespace {

int Distance2(const Rgb& a, const Rgb& b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The nearest entry by brute force, ties to the lower index.
int BruteNearest(const Palette& palette, Rgb c) {
  int best = 0;
  for (int k = 1; k < palette.size; k++) {
    if (Distance2(palette.colors[k], c) < Distance2(palette.colors[best], c)) best = k;
  }
  return best;
}

// The centre of the table cell that holds `c`.
Rgb CellCentre(Rgb c) {
  constexpr int kWidth = 1 << (8 - kCellBits);
  auto centre = [](uint8_t v) { return static_cast<uint8_t>((v & -kWidth) + kWidth / 2); };
  return {centre(c.r), centre(c.g), centre(c.b)};
}

bool CellHoldsEntry(const Palette& palette, Rgb c) {
  for (int k = 0; k < palette.size; k++) {
    if (CellCentre(palette.colors[k]) == CellCentre(c)) return true;
  }
  return false;
}

Rgb RandomColor(std::mt19937* rng) {
  std::uniform_int_distribution<int> level(0, 255);
  return {static_cast<uint8_t>(level(*rng)), static_cast<uint8_t>(level(*rng)),
          static_cast<uint8_t>(level(*rng))};
}

Palette RandomPalette(int size, std::mt19937* rng) {
  Palette p;
  p.size = size;
  for (int k = 0; k < size; k++) p.colors[k] = RandomColor(rng);
  return p;
}

// Find is exact whatever the palette's size or layout: entries all on one
// green level (where sorting on green prunes nothing), twins, and random
// palettes of every size class.
TEST(NearestColor, FindIsTheBruteForceNearest) {
  std::mt19937 rng(7);
  std::vector<Palette> palettes;
  for (int size : {1, 2, 17, 255, 256}) palettes.push_back(RandomPalette(size, &rng));
  Palette flat_green = RandomPalette(64, &rng);
  for (int k = 0; k < flat_green.size; k++) flat_green.colors[k].g = 128;
  palettes.push_back(flat_green);
  Palette twins = RandomPalette(40, &rng);
  for (int k = 20; k < 40; k++) twins.colors[k] = twins.colors[k - 20];
  palettes.push_back(twins);

  NearestColor nearest;
  ASSERT_TRUE(nearest.Allocate());
  for (size_t n = 0; n < palettes.size(); n++) {
    SCOPED_TRACE("palette " + std::to_string(n));
    const Palette& palette = palettes[n];
    nearest.Set(palette);
    for (int i = 0; i < 2000; i++) {
      const Rgb c = RandomColor(&rng);
      const float rgb[3] = {static_cast<float>(c.r), static_cast<float>(c.g),
                            static_cast<float>(c.b)};
      ASSERT_EQ(nearest.Find(rgb), BruteNearest(palette, c));
      // The table answers from the centre of the colour's cell: never
      // farther off than the cell's half diagonal allows.
      const int k = nearest.Lookup(c.r, c.g, c.b);
      const double slack = std::sqrt(3.0) * 8;
      EXPECT_LE(std::sqrt(Distance2(palette.colors[k], c)),
                std::sqrt(Distance2(palette.colors[BruteNearest(palette, c)], c)) + slack);
      // ... and it is the centre's own nearest entry, which a search among
      // too few candidates would miss, unless the cell holds an entry.
      if (!CellHoldsEntry(palette, c)) {
        ASSERT_EQ(k, BruteNearest(palette, CellCentre(c)));
      }
    }
    // Every cell of a few coarse boxes, on both sides of box edges, in the
    // table's order of first meeting them.
    for (int r = 96; r < 160; r += 8) {
      for (int g = 0; g < 256; g += 8) {
        for (int b = 120; b < 136; b += 8) {
          const Rgb c = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
          if (CellHoldsEntry(palette, c)) continue;
          ASSERT_EQ(nearest.Lookup(c.r, c.g, c.b), BruteNearest(palette, CellCentre(c)));
        }
      }
    }
    // A colour the palette holds maps to itself (to its first twin).
    for (int k = 0; k < palette.size; k++) {
      const Rgb& c = palette.colors[k];
      EXPECT_EQ(palette.colors[nearest.Lookup(c.r, c.g, c.b)], c);
    }
  }
}

// A hint is only a speed-up: the answer is the same with any hint.
TEST(NearestColor, HintDoesNotChangeTheAnswer) {
  std::mt19937 rng(11);
  const Palette palette = RandomPalette(200, &rng);
  NearestColor with_hint, without;
  ASSERT_TRUE(with_hint.Allocate());
  ASSERT_TRUE(without.Allocate());
  with_hint.Set(palette);
  without.Set(palette);
  for (int i = 0; i < 5000; i++) {
    const Rgb c = RandomColor(&rng);
    ASSERT_EQ(with_hint.Lookup(c.r, c.g, c.b, i % palette.size), without.Lookup(c.r, c.g, c.b));
  }
}

TEST(ColorHistogram, TracksDistinctColoursAndClearsForReuse) {
  ColorHistogram h;
  ASSERT_TRUE(h.Allocate());
  constexpr int kMax = ColorHistogram::kMaxDistinct;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    // kMax colours, each used twice, then the first one once more.
    for (int i = 0; i < 2 * kMax + 1; i++) {
      h.Add({static_cast<uint8_t>(i % kMax % 256), static_cast<uint8_t>(i % kMax / 256), 200});
    }
    EXPECT_EQ(h.total(), 2u * kMax + 1);
    ASSERT_EQ(h.distinct(), kMax);
    EXPECT_EQ(h.colors()[kMax - 1], (Rgb{255, kMax / 256 - 1, 200}));
    std::vector<WeightedColor> points(h.points());
    ASSERT_EQ(h.Gather(1, points.data()), static_cast<size_t>(kMax));
    EXPECT_EQ(points[0].weight, 3.0f);
    EXPECT_EQ(points[1].weight, 2.0f);
    // One colour more ends the exact list.
    h.Add({1, 2, 3});
    EXPECT_EQ(h.distinct(), 0);
    h.Clear();
    EXPECT_EQ(h.total(), 0u);
    EXPECT_EQ(h.used(), 0u);
    EXPECT_EQ(h.distinct(), 0);
  }
}

// Past kMaxDistinct colours, Gather keeps heavy cells apart and merges light
// ones; the weights add up and every point is the mean of what it holds.
TEST(ColorHistogram, GatherKeepsHeavyCellsAndMergesLightOnes) {
  ColorHistogram h;
  ASSERT_TRUE(h.Allocate());
  // One colour more than kMaxDistinct, away from the colours below: eight
  // full 5-bit cells and one with a single colour (light, so a point of
  // its own parent).
  for (int i = 0; i <= ColorHistogram::kMaxDistinct; i++) {
    h.Add({static_cast<uint8_t>(200 + i % 8), static_cast<uint8_t>(200 + i / 8 % 8),
           static_cast<uint8_t>(i / 64)});
  }
  ASSERT_EQ(h.distinct(), 0);
  const size_t filler = h.used();
  // Two heavy colours in neighbouring 5-bit cells of one 4-bit cell, and
  // two light ones in another 4-bit cell.
  for (int i = 0; i < 100; i++) h.Add({0, 0, 0});
  for (int i = 0; i < 100; i++) h.Add({8, 8, 8});
  h.Add({100, 100, 100});
  h.Add({108, 108, 108});
  std::vector<WeightedColor> points(h.points());
  const size_t n = h.Gather(50, points.data());
  ASSERT_EQ(n, filler + 3);
  float weight = 0;
  for (size_t k = 0; k < n; k++) weight += points[k].weight;
  EXPECT_EQ(weight, static_cast<float>(h.total()));
  EXPECT_EQ(points[filler].rgb[0], 0.0f);
  EXPECT_EQ(points[filler].weight, 100.0f);
  EXPECT_EQ(points[filler + 1].rgb[0], 8.0f);
  EXPECT_EQ(points[filler + 2].rgb[0], 104.0f);
  EXPECT_EQ(points[filler + 2].weight, 2.0f);
}

struct Picture {
  ColorHistogram histogram;
  std::vector<Rgb> pixels;
};

// A smooth two-way gradient with a little deterministic noise, the kind of
// picture a median cut alone bands.
void MakeGradient(Picture* p) {
  ASSERT_TRUE(p->histogram.Allocate());
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int y = 0; y < 96; y++) {
    for (int x = 0; x < 128; x++) {
      const Rgb c = {static_cast<uint8_t>(std::clamp(x * 2 + noise(rng), 0, 255)),
                     static_cast<uint8_t>(std::clamp(y * 2 + noise(rng), 0, 255)),
                     static_cast<uint8_t>(std::clamp(255 - x - y + noise(rng), 0, 255))};
      p->pixels.push_back(c);
      p->histogram.Add(c);
    }
  }
}

double PixelError(const std::vector<Rgb>& pixels, const Palette& palette) {
  double sum = 0;
  for (const Rgb& c : pixels) sum += Distance2(c, palette.colors[BruteNearest(palette, c)]);
  return sum;
}

// The refinement must pay: fewer rounds never beat more on the pixels
// themselves, and the reported error follows the pixels' own.
TEST(BuildPalette, RefinementLowersTheErrorOfTheMedianCut) {
  Picture p;
  MakeGradient(&p);
  NearestColor nearest;
  ASSERT_TRUE(nearest.Allocate());
  double previous = INFINITY;
  for (int rounds : {0, 2, 16}) {
    SCOPED_TRACE(rounds);
    PaletteOptions options;
    options.colors = 64;
    options.rounds = rounds;
    Palette palette;
    double reported = 0;
    ASSERT_TRUE(BuildPalette(p.histogram, options, &nearest, &palette, &reported));
    EXPECT_LE(palette.size, 64);
    const double error = PixelError(p.pixels, palette);
    EXPECT_LT(error, previous);
    previous = error;
    // The histogram's cells stand for their pixels: the reported error
    // and the pixels' own are of one size.
    EXPECT_NEAR(reported / error, 1.0, 0.5);
  }
}

// A picture of no more colours than wanted keeps exactly its colours, so
// that a converted palette image is reproduced exactly.
TEST(BuildPalette, FewColoursAreKeptExactly) {
  ColorHistogram h;
  ASSERT_TRUE(h.Allocate());
  std::mt19937 rng(5);
  Palette source = RandomPalette(200, &rng);
  for (int i = 0; i < 5000; i++) h.Add(source.colors[i % 200]);
  NearestColor nearest;
  ASSERT_TRUE(nearest.Allocate());
  Palette palette;
  double error = -1;
  PaletteOptions options;
  ASSERT_TRUE(BuildPalette(h, options, &nearest, &palette, &error));
  EXPECT_EQ(error, 0.0);
  ASSERT_EQ(palette.size, 200);
  for (int k = 0; k < 200; k++) {
    const Rgb& c = source.colors[k];
    EXPECT_EQ(palette.colors[nearest.Lookup(c.r, c.g, c.b)], c) << k;
  }
  // One colour fewer than the picture has: no longer exact, still full.
  options.colors = 199;
  ASSERT_TRUE(BuildPalette(h, options, &nearest, &palette, &error));
  EXPECT_GT(error, 0.0);
  EXPECT_EQ(palette.size, 199);
}

}  // namespace
}  // namespace webp2gif
