// Median-cut quantizer: the worked examples, the refusals, and the fast
// paths (vector cell indices, counting lanes, key sort) against plain forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fail_alloc.h"
#include "gif_codec.h"
#include "quantize.h"

namespace {

using quillet::CellIndex;
using quillet::ColorBox;
using quillet::ColorCell;
using quillet::kCellCount;
using quillet::MedianCut;

struct Image {
  unsigned width = 0, height = 0;
  std::vector<GifByte> r, g, b;
  void Add(GifByte red, GifByte green, GifByte blue, int times = 1) {
    for (int i = 0; i < times; ++i) {
      r.push_back(red);
      g.push_back(green);
      b.push_back(blue);
    }
    width = static_cast<unsigned>(r.size());
    height = 1;
  }
};

struct Result {
  int status = GifFail;
  int colors = 0;
  std::vector<GifByte> raster;
  std::vector<GifRgb> palette;
};

// Palette and raster are pre-filled with 0xAA so that untouched entries show.
Result Quantize(const Image& im, int wanted, size_t palette_room = 256) {
  Result out;
  out.colors = wanted;
  out.raster.assign(im.r.size(), 0xAA);
  out.palette.assign(palette_room, GifRgb{0xAA, 0xAA, 0xAA});
  out.status = GifQuantizeBuffer(im.width, im.height, &out.colors, im.r.data(), im.g.data(),
                                 im.b.data(), out.raster.data(), out.palette.data());
  return out;
}

void ExpectColor(const GifRgb& c, int r, int g, int b) {
  EXPECT_EQ(c.Red, r);
  EXPECT_EQ(c.Green, g);
  EXPECT_EQ(c.Blue, b);
}

// Pseudo-random planes with clusters, so that boxes differ in size.
Image RandomImage(unsigned width, unsigned height, uint32_t seed) {
  Image im;
  im.width = width;
  im.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t v = seed >> 8;
    const bool cluster = (v & 3) != 0;
    im.r.push_back(static_cast<GifByte>(cluster ? 40 + (v & 31) : v));
    im.g.push_back(static_cast<GifByte>(cluster ? 200 - ((v >> 5) & 63) : v >> 8));
    im.b.push_back(static_cast<GifByte>(v >> 14));
  }
  return im;
}

TEST(GifQuantizeBuffer, OnePixelMakesOneColour) {
  Image im;
  im.Add(200, 100, 50);
  const Result q = Quantize(im, 16);
  ASSERT_EQ(q.status, GifOk);
  EXPECT_EQ(q.colors, 1);
  ExpectColor(q.palette[0], 200, 96, 48);
  for (int k = 1; k < 16; ++k) ExpectColor(q.palette[k], 0, 0, 0);
  ExpectColor(q.palette[16], 0xAA, 0xAA, 0xAA);  // nothing past the number wanted
  EXPECT_EQ(q.raster[0], 0);
}

TEST(GifQuantizeBuffer, RedAndBlueCutOnRedFirst) {
  Image im;
  im.Add(255, 0, 0, 3);
  im.Add(0, 0, 255, 2);
  im.Add(255, 0, 0);
  const Result q = Quantize(im, 2);
  ASSERT_EQ(q.status, GifOk);
  EXPECT_EQ(q.colors, 2);
  ExpectColor(q.palette[0], 0, 0, 248);
  ExpectColor(q.palette[1], 248, 0, 0);
  EXPECT_EQ(q.raster, (std::vector<GifByte>{1, 1, 1, 0, 0, 1}));
}

// 0 and 1 wanted give the unweighted mean of the occupied cells: five black
// pixels weigh no more than one white.
TEST(GifQuantizeBuffer, ZeroOrOneWantedGivesMeanOfCells) {
  Image im;
  im.Add(0, 0, 0, 5);
  im.Add(255, 255, 255);
  for (int wanted : {0, 1}) {
    SCOPED_TRACE(wanted);
    const Result q = Quantize(im, wanted);
    ASSERT_EQ(q.status, GifOk);
    EXPECT_EQ(q.colors, 1);
    ExpectColor(q.palette[0], 124, 124, 124);
    ExpectColor(q.palette[1], 0xAA, 0xAA, 0xAA);
    EXPECT_EQ(q.raster, std::vector<GifByte>(6, 0));
  }
}

// When the first sorted cell holds more than half of the pixels it forms the
// lower part alone; the upper part takes the rest.
TEST(GifQuantizeBuffer, DominantFirstCellIsCutAlone) {
  Image im;
  im.Add(0, 0, 0, 100);
  im.Add(128, 0, 0);
  im.Add(255, 0, 0);
  const Result q = Quantize(im, 2);
  ASSERT_EQ(q.status, GifOk);
  ASSERT_EQ(q.colors, 2);
  ExpectColor(q.palette[0], 0, 0, 0);
  ExpectColor(q.palette[1], (16 + 31) * 8 / 2, 0, 0);
  EXPECT_EQ(q.raster[0], 0);
  EXPECT_EQ(q.raster[100], 1);
  EXPECT_EQ(q.raster[101], 1);
}

TEST(GifQuantizeBuffer, FewerCellsThanWantedPadsWithBlack) {
  Image im;
  im.Add(8, 200, 32);
  im.Add(15, 207, 39);  // same cell: only the low three bits differ
  im.Add(90, 90, 90);
  im.Add(250, 5, 130);
  const Result q = Quantize(im, 8);
  ASSERT_EQ(q.status, GifOk);
  EXPECT_EQ(q.colors, 3);
  EXPECT_EQ(q.raster[0], q.raster[1]);
  for (int k = 3; k < 8; ++k) ExpectColor(q.palette[k], 0, 0, 0);
}

// The refusals write nothing: not the count, the palette nor the raster.
TEST(GifQuantizeBuffer, RefusesEmptyImageAndBadCounts) {
  struct Case {
    unsigned width, height;
    int wanted;
  };
  const Case cases[] = {{0, 4, 16}, {4, 0, 16}, {4, 1, 257}, {4, 1, -1}, {4, 1, 1 << 30}};
  Image im;
  im.Add(1, 2, 3, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " wanted " << c.wanted);
    int colors = c.wanted;
    std::vector<GifByte> raster(4, 0xAA);
    GifRgb palette[1] = {{0xAA, 0xAA, 0xAA}};
    EXPECT_EQ(GifQuantizeBuffer(c.width, c.height, &colors, im.r.data(), im.g.data(), im.b.data(),
                                raster.data(), palette),
              GifFail);
    EXPECT_EQ(colors, c.wanted);
    EXPECT_EQ(raster, std::vector<GifByte>(4, 0xAA));
    ExpectColor(palette[0], 0xAA, 0xAA, 0xAA);
  }
}

TEST(GifQuantizeBuffer, MakesExactlyTheNumberWanted) {
  const Image im = RandomImage(97, 61, 7);
  for (int wanted : {2, 3, 16, 255, 256}) {
    SCOPED_TRACE(wanted);
    const Result q = Quantize(im, wanted);
    ASSERT_EQ(q.status, GifOk);
    EXPECT_EQ(q.colors, wanted);
    for (GifByte index : q.raster) ASSERT_LT(index, wanted);
  }
}

// A stream held in memory, for the writer's and the reader's callbacks.
struct Memory {
  std::vector<GifByte> bytes;
  size_t read_at = 0;
};

int WriteToMemory(GifFile* gif, const GifByte* src, int count) {
  auto* m = static_cast<Memory*>(gif->UserContext);
  m->bytes.insert(m->bytes.end(), src, src + count);
  return count;
}

int ReadFromMemory(GifFile* gif, GifByte* dest, int count) {
  auto* m = static_cast<Memory*>(gif->UserContext);
  const size_t n = std::min(static_cast<size_t>(count), m->bytes.size() - m->read_at);
  memcpy(dest, m->bytes.data() + m->read_at, n);
  m->read_at += n;
  return static_cast<int>(n);
}

// Photo-like: smooth gradients, a wave, hard-edged tiles and noise.
Image PhotoLike(unsigned width, unsigned height) {
  Image im;
  im.width = width;
  im.height = height;
  uint32_t seed = 12345;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      const int tile = static_cast<int>(((x / 23) + (y / 17) * 3) % 4) * 30;
      auto clamp = [](double v) { return static_cast<GifByte>(v < 0 ? 0 : v > 255 ? 255 : v); };
      im.r.push_back(clamp(255.0 * x / width + noise + tile / 2));
      im.g.push_back(clamp(255.0 * y / height - tile / 3 + noise));
      im.b.push_back(clamp(128 + 100 * std::sin(x * 0.2) * std::cos(y * 0.15) + tile + noise));
    }
  }
  return im;
}

// The palette and raster are a valid GIF image: written by the library's
// writer and read back unchanged, and the colours stay near the original.
TEST(GifQuantizeBuffer, RoundTripsThroughTheWriterAndReader) {
  const Image im = PhotoLike(160, 96);
  const Result q = Quantize(im, 256);
  ASSERT_EQ(q.status, GifOk);
  ASSERT_EQ(q.colors, 256);

  Memory stream;
  int error = 0;
  GifFile* out = EGifOpen(&stream, WriteToMemory, &error);
  ASSERT_NE(out, nullptr) << GifErrorString(error);
  out->ScreenWidth = static_cast<int>(im.width);
  out->ScreenHeight = static_cast<int>(im.height);
  out->ColorResolution = 8;
  out->GlobalColorMap = GifMakeMapObject(q.colors, q.palette.data());
  ASSERT_NE(out->GlobalColorMap, nullptr);
  GifSavedImage* image = GifMakeSavedImage(out, nullptr);
  ASSERT_NE(image, nullptr);
  image->Descriptor.Width = static_cast<int>(im.width);
  image->Descriptor.Height = static_cast<int>(im.height);
  image->Pixels = static_cast<GifByte*>(malloc(q.raster.size()));
  ASSERT_NE(image->Pixels, nullptr);
  memcpy(image->Pixels, q.raster.data(), q.raster.size());
  ASSERT_EQ(EGifSpew(out, &error), GifOk) << GifErrorString(error);

  GifFile* in = DGifOpen(&stream, ReadFromMemory, &error);
  ASSERT_NE(in, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(in), GifOk) << GifErrorString(in->ErrorCode);
  ASSERT_EQ(in->ImageTotal, 1);
  const GifColorMap* map = in->GlobalColorMap;
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->EntryCount, 256);
  EXPECT_EQ(memcmp(map->Entries, q.palette.data(), 256 * sizeof(GifRgb)), 0);
  EXPECT_EQ(memcmp(in->Images[0].Pixels, q.raster.data(), q.raster.size()), 0);

  // Each sample is at most a few cell widths from its palette colour.
  double error_sum = 0;
  for (size_t i = 0; i < q.raster.size(); ++i) {
    const GifRgb& c = map->Entries[in->Images[0].Pixels[i]];
    error_sum += std::abs(c.Red - im.r[i]) + std::abs(c.Green - im.g[i]) + std::abs(c.Blue - im.b[i]);
  }
  EXPECT_LT(error_sum / (3.0 * q.raster.size()), 12.0);
  DGifCloseFile(in, &error);
}

// The cell table and each split's sort array fail in turn: the call reports
// GifFail with no output written and no block left behind.
TEST(GifQuantizeBuffer, AllocationFailureWritesNothing) {
  if (!fail_alloc::kSupported) GTEST_SKIP() << "allocator owned by the sanitizer";
  const Image im = RandomImage(40, 30, 9);
  bool succeeded = false;
  long n = 0;
  for (; !succeeded && n < 20; ++n) {
    SCOPED_TRACE(n);
    int colors = 5;
    std::vector<GifByte> raster(im.r.size(), 0xAA);
    std::vector<GifRgb> palette(5, GifRgb{0xAA, 0xAA, 0xAA});
    const long before = fail_alloc::live;
    fail_alloc::FailAfter(n);
    const int status = GifQuantizeBuffer(im.width, im.height, &colors, im.r.data(), im.g.data(),
                                         im.b.data(), raster.data(), palette.data());
    fail_alloc::Off();
    EXPECT_EQ(fail_alloc::live, before);
    succeeded = status == GifOk;
    if (!succeeded) {
      EXPECT_EQ(colors, 5);
      EXPECT_EQ(raster, std::vector<GifByte>(im.r.size(), 0xAA));
      EXPECT_EQ(palette[0].Red, 0xAA);
    }
  }
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(n, 6);  // the table and four sort arrays failed before success
}

// The vector index computation and the interleaved counters against a plain
// per-pixel count, on a length that leaves a tail after every chunk width.
TEST(QuantizeInternals, CountsMatchPlainHistogram) {
  const Image im = RandomImage(1237, 3, 11);
  quillet::CellTable* table = quillet::NewCellTable();
  ASSERT_NE(table, nullptr);
  quillet::CountPixels(table, im.r.data(), im.g.data(), im.b.data(), im.r.size());
  std::vector<int64_t> plain(kCellCount, 0);
  for (size_t i = 0; i < im.r.size(); ++i) ++plain[CellIndex(im.r[i], im.g[i], im.b[i])];
  const ColorCell* cells = quillet::Cells(table);
  for (int c = 0; c < kCellCount; ++c) {
    ASSERT_EQ(cells[c].Hits, plain[c]) << c;
    ASSERT_EQ(cells[c].Levels[0] * 1024 + cells[c].Levels[1] * 32 + cells[c].Levels[2], c);
  }
  quillet::ReleaseCellTable(table);
}

// The box's list after each cut is in the order qsort gives with SortCmpRtn
// on that axis, and every box's totals describe its list exactly.
TEST(QuantizeInternals, EverySplitKeepsSortedListsAndTotals) {
  const Image im = RandomImage(300, 200, 3);
  quillet::CellTable* table = quillet::NewCellTable();
  ASSERT_NE(table, nullptr);
  quillet::CountPixels(table, im.r.data(), im.g.data(), im.b.data(), im.r.size());
  ColorCell* cells = quillet::Cells(table);
  MedianCut cut;
  cut.Start(cells, im.r.size());

  while (cut.box_count < quillet::kMaxBoxes) {
    int box = 0, axis = 0;
    if (!cut.Select(&box, &axis)) break;
    // The reference order of the chosen box before it is cut.
    std::vector<ColorCell*> expected;
    for (ColorCell* c = cut.boxes[box].FirstCell; c != nullptr; c = c->NextInBox) {
      expected.push_back(c);
    }
    quillet::SortRGBAxis = axis;
    qsort(expected.data(), expected.size(), sizeof(ColorCell*), quillet::SortCmpRtn);

    ASSERT_EQ(cut.SplitOnce(), 1);
    std::vector<ColorCell*> joined;
    for (int k : {box, cut.box_count - 1}) {
      for (ColorCell* c = cut.boxes[k].FirstCell; c != nullptr; c = c->NextInBox) {
        joined.push_back(c);
      }
    }
    ASSERT_EQ(joined, expected) << "split " << cut.box_count - 1;

    std::vector<int> owner(kCellCount, -1);
    for (int k = 0; k < cut.box_count; ++k) {
      const ColorBox& b = cut.boxes[k];
      uint64_t pixels = 0;
      uint32_t count = 0;
      for (ColorCell* c = b.FirstCell; c != nullptr; c = c->NextInBox) {
        ASSERT_GT(c->Hits, 0);
        ASSERT_EQ(owner[c - cells], -1) << "cell on two lists";
        owner[c - cells] = k;
        pixels += static_cast<uint64_t>(c->Hits);
        ++count;
      }
      ASSERT_EQ(b.PixelTotal, pixels) << "box " << k;
      ASSERT_EQ(b.CellTotal, count) << "box " << k;
      ASSERT_GE(count, 1u);
      for (int a = 0; a < 3; ++a) ASSERT_LE(b.Low[a] + b.Span[a], 255);
    }
    for (int c = 0; c < kCellCount; ++c) ASSERT_EQ(cells[c].Hits > 0, owner[c] >= 0) << c;
  }
  EXPECT_EQ(cut.box_count, quillet::kMaxBoxes);
  quillet::ReleaseCellTable(table);
}

// The raster names, for every pixel, the box its cell ended in.
TEST(QuantizeInternals, RasterFollowsTheBoxes) {
  const Image im = RandomImage(211, 77, 5);
  const Result q = Quantize(im, 40);
  ASSERT_EQ(q.status, GifOk);
  ASSERT_EQ(q.colors, 40);

  quillet::CellTable* table = quillet::NewCellTable();
  ASSERT_NE(table, nullptr);
  quillet::CountPixels(table, im.r.data(), im.g.data(), im.b.data(), im.r.size());
  MedianCut cut;
  cut.Start(quillet::Cells(table), im.r.size());
  while (cut.box_count < 40) ASSERT_EQ(cut.SplitOnce(), 1);
  std::vector<int> box_of(kCellCount, -1);
  const ColorCell* base = quillet::Cells(table);
  for (int k = 0; k < cut.box_count; ++k) {
    for (ColorCell* c = cut.boxes[k].FirstCell; c != nullptr; c = c->NextInBox) {
      box_of[c - base] = k;
    }
  }
  for (size_t i = 0; i < im.r.size(); ++i) {
    ASSERT_EQ(q.raster[i], box_of[CellIndex(im.r[i], im.g[i], im.b[i])]) << i;
  }
  quillet::ReleaseCellTable(table);
}

}  // namespace
