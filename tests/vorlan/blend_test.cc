// Compositing steps of the animation decoder, without a bitstream decoder:
// the two row blenders, the key-frame rule, canvas preparation, rectangle
// blending around a cleared rectangle, and disposal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "compositor.h"
#include "simd_levels.h"

namespace {

using vorlan::BlendPixelRowNonPremult;
using vorlan::BlendPixelRowPremult;
using vorlan::RowBlender;

struct BlendCase {
  uint32_t dst, under, expected;
};

void ExpectBlends(RowBlender blend, const std::vector<BlendCase>& cases) {
  // All cases in one row, so a blender that mixes up neighbours shows too.
  std::vector<uint32_t> dst, under;
  for (const BlendCase& c : cases) {
    dst.push_back(c.dst);
    under.push_back(c.under);
  }
  blend(dst.data(), under.data(), static_cast<int32_t>(dst.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << cases[i].dst << " over "
                                    << cases[i].under);
    EXPECT_EQ(dst[i], cases[i].expected);
  }
}

TEST(BlendPixelRow, NonPremultExamples) {
  ExpectBlends(BlendPixelRowNonPremult,
               {
                   {0x80FF0000, 0xFF0000FF, 0xFF7F007E},
                   {0x01FFFFFF, 0xFFFFFFFF, 0xFFFEFEFE},
                   {0xFE000000, 0x00FFFFFF, 0xFE000000},
                   {0x00123456, 0x89ABCDEF, 0x89ABCDEF},  // alpha 0 takes the underlay
                   {0x00FFFFFF, 0x00000000, 0x00000000},
                   {0xFF123456, 0x80FFFFFF, 0xFF123456},  // opaque stays
                   {0x80102030, 0x00FFFFFF, 0x80102030},  // nothing underneath
               });
}

TEST(BlendPixelRow, PremultExamples) {
  ExpectBlends(BlendPixelRowPremult,
               {
                   {0x40400000, 0xFF0000FF, 0xFF4000BF},
                   {0x00000000, 0x80402010, 0x80402010},
                   {0x80404040, 0x80404040, 0xC0606060},
                   {0xFF123456, 0x80404040, 0xFF123456},  // opaque stays
               });
}

TEST(BlendPixelRow, EmptyOrNegativeCountWritesNothing) {
  for (RowBlender blend : {BlendPixelRowNonPremult, BlendPixelRowPremult}) {
    for (int32_t count : {0, -1, INT32_MIN}) {
      uint32_t dst = 0x00000000;
      const uint32_t under = 0xFFFFFFFF;
      blend(&dst, &under, count);
      EXPECT_EQ(dst, 0u);
    }
  }
}

// The straight-alpha formula must keep every byte within its lane for every
// pair of alphas, even with the brightest colours on both sides.
TEST(BlendPixelRow, NonPremultNeverSpillsIntoNextByte) {
  for (uint32_t da = 1; da < 255; ++da) {
    for (uint32_t sa = 0; sa < 256; ++sa) {
      uint32_t dst = (da << 24) | 0xFFFFFF;
      const uint32_t under = (sa << 24) | 0xFFFFFF;
      BlendPixelRowNonPremult(&dst, &under, 1);
      const uint32_t alpha = dst >> 24;
      ASSERT_GE(alpha, da) << da << " " << sa;
      // White over white stays (nearly) white: each colour byte is 254 or 255.
      for (int shift = 0; shift < 24; shift += 8) {
        ASSERT_GE((dst >> shift) & 0xFF, 254u) << da << " " << sa;
      }
    }
  }
}

TEST(BlenderForLayout, PicksBlenderByLayout) {
  using dovrin::SimdLevel;
  EXPECT_EQ(vorlan::BlenderForLayout(RedFirstStraight, SimdLevel::kScalar), &BlendPixelRowNonPremult);
  EXPECT_EQ(vorlan::BlenderForLayout(BlueFirstStraight, SimdLevel::kScalar), &BlendPixelRowNonPremult);
  EXPECT_EQ(vorlan::BlenderForLayout(RedFirstPremultiplied, SimdLevel::kScalar), &BlendPixelRowPremult);
  EXPECT_EQ(vorlan::BlenderForLayout(BlueFirstPremultiplied, SimdLevel::kScalar), &BlendPixelRowPremult);
  for (SimdLevel level : simd_test::Levels()) {
    EXPECT_NE(vorlan::BlenderForLayout(RedFirstStraight, level), nullptr);
    for (int32_t layout : {0, 2, 9, int32_t{ArgbWords}, int32_t{YuvPlanes}, -1}) {
      EXPECT_EQ(vorlan::BlenderForLayout(layout, level), nullptr) << layout;
    }
  }
}

// Every level's blenders give the scalar ones' pixels: random rows of every
// length up to a few vectors, where each group of pixels is all opaque, all
// transparent, or mixed (the vector kernels' three paths), and the scalar
// examples above.
TEST(BlenderForLayout, EveryLevelBlendsLikeScalar) {
  std::mt19937 rng(5);
  for (int32_t layout : {RedFirstStraight, RedFirstPremultiplied}) {
    const RowBlender scalar = vorlan::BlenderForLayout(layout, dovrin::SimdLevel::kScalar);
    for (dovrin::SimdLevel level : simd_test::Levels()) {
      SCOPED_TRACE(testing::Message() << layout << " " << dovrin::SimdLevelName(level));
      const RowBlender blend = vorlan::BlenderForLayout(layout, level);
      for (int32_t count = 0; count <= 40; ++count) {
        std::vector<uint32_t> dst(count), under(count);
        for (int32_t i = 0; i < count; ++i) {
          // Groups of four or eight, the SSE and AVX vector widths.
          const uint32_t kind = (i / (count % 2 == 0 ? 4 : 8) + count) % 3;
          uint32_t a = kind == 0 ? 255 : kind == 1 ? 0 : rng() % 256;
          uint32_t ua = rng() % 4 == 0 ? 255 * (rng() % 2) : rng() % 256;
          uint32_t d = rng(), u = rng();
          if (layout == RedFirstPremultiplied) {
            // Premultiplied colours never exceed their alpha.
            auto pm = [](uint32_t px, uint32_t alpha) {
              uint32_t out = alpha << 24;
              for (int k = 0; k < 24; k += 8) out |= (((px >> k) & 0xFF) * alpha / 255) << k;
              return out;
            };
            d = pm(d, a);
            u = pm(u, ua);
          } else {
            d = (d & 0xFFFFFF) | (a << 24);
            u = (u & 0xFFFFFF) | (ua << 24);
          }
          dst[i] = d;
          under[i] = u;
        }
        std::vector<uint32_t> want = dst;
        scalar(want.data(), under.data(), count);
        blend(dst.data(), under.data(), count);
        ASSERT_EQ(dst, want) << count;
      }
    }
  }
}

FrameCursor Frame(int32_t index, int32_t left, int32_t top, int32_t width,
                  int32_t height, int32_t alpha, int32_t blend, int32_t dispose) {
  FrameCursor f;
  std::memset(&f, 0, sizeof(f));
  f.Index = index;
  f.Left = left;
  f.Top = top;
  f.Width = width;
  f.Height = height;
  f.AlphaPresent = alpha;
  f.Blend = blend;
  f.Dispose = dispose;
  return f;
}

TEST(IsKeyFrame, Rules) {
  constexpr uint32_t kW = 40, kH = 30;
  const FrameCursor none = Frame(0, 0, 0, 0, 0, 0, 0, 0);
  const FrameCursor full_leave = Frame(1, 0, 0, kW, kH, 1, BlendAlpha, DisposeLeave);
  const FrameCursor full_clear = Frame(1, 0, 0, kW, kH, 1, BlendAlpha, DisposeClear);
  const FrameCursor small_clear = Frame(1, 5, 5, 10, 10, 1, BlendAlpha, DisposeClear);
  struct Case {
    const char* what;
    FrameCursor frame;
    FrameCursor prior;
    bool prior_was_key;
    bool key;
  };
  const Case cases[] = {
      {"frame 1 small with alpha", Frame(1, 3, 3, 5, 5, 1, BlendAlpha, 0), none, false, true},
      {"full canvas without alpha", Frame(2, 0, 0, kW, kH, 0, BlendAlpha, 0), full_leave, false, true},
      {"full canvas overwrite", Frame(2, 0, 0, kW, kH, 1, BlendOverwrite, 0), full_leave, false, true},
      {"full canvas alpha blend after leave", Frame(2, 0, 0, kW, kH, 1, BlendAlpha, 0), full_leave, false, false},
      {"small overwrite", Frame(2, 1, 1, 10, 10, 1, BlendOverwrite, 0), full_leave, false, false},
      {"only width matches", Frame(2, 0, 0, kW, 10, 0, BlendOverwrite, 0), full_leave, false, false},
      {"after full-canvas clear", Frame(2, 1, 1, 10, 10, 1, BlendAlpha, 0), full_clear, false, true},
      {"after small clear of a key frame", Frame(2, 1, 1, 10, 10, 1, BlendAlpha, 0), small_clear, true, true},
      {"after small clear of a non-key frame", Frame(2, 1, 1, 10, 10, 1, BlendAlpha, 0), small_clear, false, false},
      {"after full-canvas leave of a key frame", Frame(2, 1, 1, 10, 10, 1, BlendAlpha, 0), full_leave, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vorlan::IsKeyFrame(c.frame, c.prior, c.prior_was_key, kW, kH), c.key);
  }
}

TEST(FrameFitsCanvas, EdgesAndOutside) {
  struct Case {
    int32_t left, top, width, height;
    bool fits;
  };
  const Case cases[] = {
      {0, 0, 8, 6, true},   {7, 5, 1, 1, true},  {4, 2, 4, 4, true},
      {5, 0, 4, 1, false},  {0, 3, 1, 4, false}, {-1, 0, 1, 1, false},
      {0, -1, 1, 1, false}, {0, 0, 0, 1, false}, {0, 0, 1, 0, false},
      {INT32_MAX, 0, INT32_MAX, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " " << c.width
                                    << "x" << c.height);
    EXPECT_EQ(vorlan::FrameFitsCanvas(Frame(2, c.left, c.top, c.width, c.height, 0, 0, 0), 8, 6),
              c.fits);
  }
}

// A small canvas pair for rectangle tests. The previous canvas is opaque
// blue everywhere; the new frame's rectangle is decoded as fully
// transparent pixels, so after blending a pixel reads blue exactly when the
// blender ran over it and 0 when it was left as decoded.
class CanvasPair {
 public:
  static constexpr uint32_t kW = 12, kH = 8;
  static constexpr uint32_t kUnder = 0xFFFF0000;

  CanvasPair() : canvas_(kW * kH, kUnder), prior_(kW * kH, kUnder) {}

  void DecodeTransparent(const FrameCursor& f) {
    for (int32_t y = f.Top; y < f.Top + f.Height; ++y) {
      for (int32_t x = f.Left; x < f.Left + f.Width; ++x) canvas_[y * kW + x] = 0;
    }
  }

  // One character per pixel: 'b' blended (or outside the frame), '.' kept.
  std::string Map() const {
    std::string out;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) out += canvas_[y * kW + x] == kUnder ? 'b' : '.';
      out += '\n';
    }
    return out;
  }

  uint8_t* canvas() { return reinterpret_cast<uint8_t*>(canvas_.data()); }
  uint8_t* prior() { return reinterpret_cast<uint8_t*>(prior_.data()); }
  std::vector<uint32_t>& prior_words() { return prior_; }

 private:
  std::vector<uint32_t> canvas_, prior_;
};

std::string BlendMap(const FrameCursor& frame, const FrameCursor& prior) {
  CanvasPair pair;
  pair.DecodeTransparent(frame);
  vorlan::BlendFrameRect(frame, prior, BlendPixelRowNonPremult, CanvasPair::kW,
                         pair.canvas(), pair.prior());
  return pair.Map();
}

TEST(BlendFrameRect, PreviousLeftInPlaceBlendsWholeRectangle) {
  const FrameCursor frame = Frame(3, 2, 1, 6, 3, 1, BlendAlpha, DisposeLeave);
  const FrameCursor prior = Frame(2, 3, 2, 2, 1, 1, BlendAlpha, DisposeLeave);
  EXPECT_EQ(BlendMap(frame, prior),
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n");
}

TEST(BlendFrameRect, ClearedRectangleInTheMiddleSplitsRows) {
  // Frame columns 1..10, rows 2..5; the previous frame cleared columns 4..6
  // of rows 3..4: those rows are blended left and right of it only.
  const FrameCursor frame = Frame(3, 1, 2, 10, 4, 1, BlendAlpha, DisposeLeave);
  const FrameCursor prior = Frame(2, 4, 3, 3, 2, 1, BlendAlpha, DisposeClear);
  EXPECT_EQ(BlendMap(frame, prior),
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbb...bbbbb\n"
            "bbbb...bbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n");
}

TEST(BlendFrameRect, ClearedRectangleOverlappingOneSide) {
  const FrameCursor frame = Frame(3, 4, 1, 6, 2, 1, BlendAlpha, DisposeLeave);
  const FrameCursor prior = Frame(2, 0, 0, 6, 2, 1, BlendAlpha, DisposeClear);
  EXPECT_EQ(BlendMap(frame, prior),
            "bbbbbbbbbbbb\n"
            "bbbb..bbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n");
}

TEST(BlendFrameRect, ClearedRectangleContainingFrameBlendsNothing) {
  const FrameCursor frame = Frame(3, 3, 2, 4, 3, 1, BlendAlpha, DisposeLeave);
  const FrameCursor prior = Frame(2, 2, 1, 8, 6, 1, BlendAlpha, DisposeClear);
  EXPECT_EQ(BlendMap(frame, prior),
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbb....bbbbb\n"
            "bbb....bbbbb\n"
            "bbb....bbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n"
            "bbbbbbbbbbbb\n");
}

TEST(BlendFrameRect, ClearedRectangleBesideFrameIsIgnored) {
  // Touching edges do not overlap: ends are excluded.
  const FrameCursor frame = Frame(3, 0, 0, 4, 4, 1, BlendAlpha, DisposeLeave);
  for (const FrameCursor& prior : {Frame(2, 4, 0, 4, 4, 1, 0, DisposeClear),
                                   Frame(2, 0, 4, 4, 4, 1, 0, DisposeClear)}) {
    CanvasPair pair;
    pair.DecodeTransparent(frame);
    vorlan::BlendFrameRect(frame, prior, BlendPixelRowNonPremult, CanvasPair::kW,
                           pair.canvas(), pair.prior());
    EXPECT_EQ(pair.Map().find('.'), std::string::npos) << pair.Map();
  }
}

// The compositor touches only the pixels that can change. Checked against
// the plain rule (clear or copy the whole canvas before each frame, copy it
// whole after) over long generated sequences on a small canvas: frames of
// every size and place, both disposals and blends, full-canvas frames, failed
// decodes that leave garbage in the frame's rectangle and are retried, and
// rewinds to frame 1. Both canvases must match the rule's byte for byte
// after every step.
TEST(PrepareCanvas, TouchingOnlyWhatChangesGivesTheWholeCanvasRule) {
  constexpr uint32_t kW = 13, kH = 9;
  constexpr size_t kBytes = size_t{kW} * kH * 4;
  uint32_t seed = 2024;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int sequence = 0; sequence < 200; ++sequence) {
    SCOPED_TRACE(sequence);
    std::vector<uint8_t> canvas(kBytes, 0), prior(kBytes, 0);
    std::vector<uint8_t> want_canvas(kBytes, 0), want_prior(kBytes, 0);
    vorlan::CanvasState contents;
    FrameCursor prior_frame = Frame(0, 0, 0, 0, 0, 0, 0, 0);
    bool prior_was_key = false;
    int32_t index = 1;
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(step);
      if (next(10) == 0) {  // rewind: frame 1 again, canvases kept
        index = 1;
        prior_frame = Frame(0, 0, 0, 0, 0, 0, 0, 0);
        prior_was_key = false;
      }
      const bool full = next(5) == 0;
      const int32_t w = full ? kW : 1 + static_cast<int32_t>(next(kW));
      const int32_t h = full ? kH : 1 + static_cast<int32_t>(next(kH));
      const FrameCursor f =
          Frame(index, static_cast<int32_t>(next(kW - w + 1)), static_cast<int32_t>(next(kH - h + 1)),
                w, h, static_cast<int32_t>(next(2)), static_cast<int32_t>(next(2)),
                static_cast<int32_t>(next(2)));
      const bool key = vorlan::IsKeyFrame(f, prior_frame, prior_was_key, kW, kH);
      const auto decode = [&](std::vector<uint8_t>* into, bool garbage) {
        for (int32_t y = f.Top; y < f.Top + h; ++y) {
          for (int32_t x = f.Left; x < f.Left + w; ++x) {
            uint32_t p = garbage ? 0xDEADBEEF : (next(3) == 0 ? 0 : next(0xFFFFFFFF) | 1);
            std::memcpy(into->data() + (size_t(y) * kW + x) * 4, &p, 4);
          }
        }
      };
      // Sometimes the decode fails first, leaving garbage, and is retried.
      const int attempts = next(4) == 0 ? 2 : 1;
      for (int attempt = 0; attempt < attempts; ++attempt) {
        vorlan::PrepareCanvas(key, f, kW, canvas.data(), prior.data(), &contents);
        if (key) {
          std::fill(want_canvas.begin(), want_canvas.end(), 0);
        } else {
          want_canvas = want_prior;
        }
        ASSERT_EQ(canvas, want_canvas);
        ASSERT_EQ(prior, want_prior);
        if (attempt + 1 < attempts) decode(&canvas, true);
      }
      decode(&canvas, false);
      for (int32_t y = f.Top; y < f.Top + h; ++y) {
        std::memcpy(want_canvas.data() + (size_t(y) * kW + f.Left) * 4,
                    canvas.data() + (size_t(y) * kW + f.Left) * 4, size_t(w) * 4);
      }
      if (f.Index > 1 && !key && f.Blend == BlendAlpha) {
        vorlan::BlendFrameRect(f, prior_frame, BlendPixelRowNonPremult, kW, canvas.data(),
                               prior.data());
        vorlan::BlendFrameRect(f, prior_frame, BlendPixelRowNonPremult, kW, want_canvas.data(),
                               want_prior.data());
      }
      vorlan::CommitFrame(f, kW, canvas.data(), prior.data(), &contents);
      want_prior = want_canvas;
      vorlan::DisposeFrameRect(f, kW, want_prior.data());
      ASSERT_EQ(canvas, want_canvas);
      ASSERT_EQ(prior, want_prior);
      prior_frame = f;
      prior_was_key = key;
      ++index;
    }
  }
}

TEST(DisposeFrameRect, ClearsOnlyTheRectangleOfAClearFrame) {
  CanvasPair pair;
  vorlan::DisposeFrameRect(Frame(2, 1, 2, 3, 2, 1, 0, DisposeLeave), CanvasPair::kW,
                           pair.prior());
  EXPECT_EQ(pair.prior_words(), std::vector<uint32_t>(CanvasPair::kW * CanvasPair::kH,
                                                      CanvasPair::kUnder));
  // Frame on the bottom-right corner: the last byte of the canvas is cleared.
  vorlan::DisposeFrameRect(Frame(2, 9, 6, 3, 2, 1, 0, DisposeClear), CanvasPair::kW,
                           pair.prior());
  for (uint32_t y = 0; y < CanvasPair::kH; ++y) {
    for (uint32_t x = 0; x < CanvasPair::kW; ++x) {
      const bool inside = x >= 9 && y >= 6;
      EXPECT_EQ(pair.prior_words()[y * CanvasPair::kW + x], inside ? 0u : CanvasPair::kUnder)
          << x << "," << y;
    }
  }
}

}  // namespace
