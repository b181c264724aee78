// The animation writer: whatever canvases go in, the animation decoder gives
// them back byte for byte with the end times their starts imply. The files
// are read only through the demuxer and the animation decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "anim_canvases.h"
#include "bitstream_decoder.h"
#include "webp_container.h"

namespace {

using anim_canvases::Bytes;
using anim_canvases::Shown;
using anim_canvases::Started;

// A canvas under construction.
struct Picture {
  uint32_t width, height;
  Bytes rgba;

  Picture(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t{w} * h * 4, 0) {}
  uint8_t* At(uint32_t x, uint32_t y) { return &rgba[(size_t{y} * width + x) * 4]; }
  void Set(uint32_t x, uint32_t y, uint32_t rgba_word) {  // 0xRRGGBBAA
    uint8_t* p = At(x, y);
    p[0] = static_cast<uint8_t>(rgba_word >> 24);
    p[1] = static_cast<uint8_t>(rgba_word >> 16);
    p[2] = static_cast<uint8_t>(rgba_word >> 8);
    p[3] = static_cast<uint8_t>(rgba_word);
  }
  Picture& Fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t rgba_word) {
    for (uint32_t y = y0; y < y0 + h; ++y) {
      for (uint32_t x = x0; x < x0 + w; ++x) Set(x, y, rgba_word);
    }
    return *this;
  }
  // Reproducible noise of the given alpha (or of any alpha when `alpha` < 0).
  Picture& Noise(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t seed, int alpha) {
    std::mt19937 rng(seed);
    for (uint32_t y = y0; y < y0 + h; ++y) {
      for (uint32_t x = x0; x < x0 + w; ++x) {
        const uint32_t v = rng();
        Set(x, y, alpha < 0 ? v : (v & 0xFFFFFF00u) | static_cast<uint32_t>(alpha));
      }
    }
    return *this;
  }
};

struct Written {
  Bytes file;
  int32_t add_status = ContainerOk;
  int32_t assemble_status = ContainerOk;
};

Written Write(uint32_t width, uint32_t height, const std::vector<Started>& canvases,
              int32_t end_ms, const AnimWriterSettings* settings = nullptr) {
  Written out;
  AnimWriter* w = WebPAnimWriterNew(width, height, settings);
  if (w == nullptr) {
    out.add_status = -1;
    return out;
  }
  for (const Started& c : canvases) {
    if (!WebPAnimWriterAdd(w, c.rgba.data(), size_t{width} * 4, c.start_ms)) {
      out.add_status = WebPAnimWriterGetLastStatus(w);
      WebPAnimWriterDelete(w);
      return out;
    }
  }
  ByteSpan file = {};
  if (WebPAnimWriterAssemble(w, end_ms, &file)) {
    out.file.assign(file.Start, file.Start + file.ByteCount);
  } else {
    out.assemble_status = WebPAnimWriterGetLastStatus(w);
  }
  WebPAnimWriterDelete(w);
  return out;
}

// The frames of the file as the demuxer lists them.
std::vector<FrameCursor> FramesOf(const Bytes& file) {
  std::vector<FrameCursor> out;
  const ByteSpan span = {file.data(), file.size()};
  DemuxHandle* demux = WebPDemuxInternal(&span, 0, nullptr, ContainerApiLevel);
  FrameCursor f;
  if (demux != nullptr && WebPDemuxGetFrame(demux, 1, &f)) {
    do out.push_back(f);
    while (WebPDemuxNextFrame(&f));
  }
  WebPDemuxDelete(demux);
  return out;
}

// Writes the canvases and checks the decoder gives them back; returns the
// file for further checks.
Bytes ExpectRoundTrip(uint32_t width, uint32_t height, const std::vector<Started>& canvases,
                      int32_t end_ms, const AnimWriterSettings* settings = nullptr) {
  const Written w = Write(width, height, canvases, end_ms, settings);
  EXPECT_EQ(w.add_status, ContainerOk);
  EXPECT_EQ(w.assemble_status, ContainerOk);
  const anim_canvases::Animation back = anim_canvases::DecodeWebP(w.file);
  EXPECT_EQ(back.error, "");
  EXPECT_EQ(back.width, width);
  EXPECT_EQ(back.height, height);
  // Frames longer than the 24-bit duration continue in repeats of the
  // canvas, which merge back.
  const std::vector<Shown> got = anim_canvases::MergeRepeats(back.frames);
  const std::vector<Shown> want = anim_canvases::WriterExpectation(canvases, end_ms);
  EXPECT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    EXPECT_EQ(got[i].end_ms, want[i].end_ms);
    if (got[i].rgba != want[i].rgba) {
      for (size_t b = 0; b < got[i].rgba.size(); ++b) {
        if (got[i].rgba[b] == want[i].rgba[b]) continue;
        ADD_FAILURE() << "first difference at pixel " << b / 4 << " byte " << b % 4 << ": "
                      << int(got[i].rgba[b]) << " instead of " << int(want[i].rgba[b]);
        break;
      }
    }
  }
  return w.file;
}

// ---- Hand-made sequences, one per choice the writer makes --------------------

struct Sequence {
  const char* name;
  uint32_t width, height;
  std::vector<Started> canvases;
  int32_t end_ms;
};

std::vector<Sequence> HandMade() {
  std::vector<Sequence> out;
  {
    // Partial alpha: changed pixels of alpha 1..254 cannot be blended, and
    // unchanged ones must not be blended either.
    Picture p(23, 17);
    for (uint32_t y = 0; y < 17; ++y) {
      for (uint32_t x = 0; x < 23; ++x) p.Set(x, y, 0x40608000u | ((x * 11 + y * 7) & 0xFF));
    }
    Sequence s{"partial_alpha", 23, 17, {{p.rgba, 0}}, 300};
    p.Fill(3, 3, 5, 5, 0xFF000080u);
    s.canvases.push_back({p.rgba, 100});
    p.Fill(10, 2, 9, 12, 0x00FF00FFu);  // opaque over partial alpha
    s.canvases.push_back({p.rgba, 200});
    out.push_back(s);
  }
  {
    // Colours under alpha 0 are kept, and a change of them alone is a change.
    Picture p(16, 9);
    p.Noise(0, 0, 16, 9, 1, 0);
    Sequence s{"colours_under_alpha_0", 16, 9, {{p.rgba, 0}}, 90};
    p.Noise(4, 2, 6, 5, 2, 0);
    s.canvases.push_back({p.rgba, 30});
    p.Fill(1, 1, 3, 3, 0x11223300u).Fill(12, 5, 2, 2, 0x445566FFu);
    s.canvases.push_back({p.rgba, 60});
    out.push_back(s);
  }
  {
    // Repeats merge into the frame before them, wherever they come.
    Picture a(8, 8), b(8, 8);
    a.Fill(0, 0, 8, 8, 0x102030FFu);
    b.Fill(0, 0, 8, 8, 0x102030FFu).Fill(2, 2, 3, 3, 0xFFFFFFFFu);
    out.push_back({"repeats", 8, 8,
                   {{a.rgba, 0}, {a.rgba, 10}, {b.rgba, 20}, {b.rgba, 25}, {b.rgba, 25},
                    {a.rgba, 40}, {a.rgba, 50}},
                   70});
  }
  {
    // Frames that only clear pixels, to transparent black and to
    // transparent colours, also the whole canvas.
    Picture p(30, 20);
    p.Fill(2, 2, 10, 10, 0xC00000FFu).Fill(18, 5, 9, 12, 0x00C000FFu);
    Sequence s{"clears", 30, 20, {{p.rgba, 0}}, 500};
    p.Fill(2, 2, 10, 10, 0x00000000u);
    s.canvases.push_back({p.rgba, 100});
    p.Fill(20, 7, 3, 3, 0x12345600u);
    s.canvases.push_back({p.rgba, 200});
    p.Fill(0, 0, 30, 20, 0x00000000u);
    s.canvases.push_back({p.rgba, 300});
    p.Fill(29, 19, 1, 1, 0xFFFFFFFFu);
    s.canvases.push_back({p.rgba, 400});
    out.push_back(s);
  }
  {
    // Changes at odd positions: the stored rectangle starts a pixel early.
    Picture p(13, 11);
    p.Fill(0, 0, 13, 11, 0x808080FFu);
    Sequence s{"odd_offsets", 13, 11, {{p.rgba, 0}}, 50};
    const uint32_t spots[][2] = {{1, 1}, {12, 10}, {5, 0}, {0, 7}, {11, 3}};
    int32_t t = 0;
    for (const auto& xy : spots) {
      p.Set(xy[0], xy[1], 0xFF00FFFFu - static_cast<uint32_t>(t));
      s.canvases.push_back({p.rgba, t += 10});
    }
    s.end_ms = t + 10;
    out.push_back(s);
  }
  {
    // A 1x1 canvas through every kind of pixel.
    Sequence s{"one_pixel", 1, 1, {}, 60};
    int32_t t = 0;
    for (uint32_t v : {0x00000000u, 0x112233FFu, 0x11223300u, 0x11223380u, 0x00000000u,
                       0xFFFFFFFFu}) {
      Picture p(1, 1);
      p.Set(0, 0, v);
      s.canvases.push_back({p.rgba, t});
      t += 10;
    }
    out.push_back(s);
  }
  {
    // The widest canvas a lossless frame holds, changed at both ends.
    Picture p(16384, 2);
    p.Fill(0, 0, 16384, 2, 0x204060FFu);
    Sequence s{"width_16384", 16384, 2, {{p.rgba, 0}}, 30};
    p.Fill(16383, 1, 1, 1, 0x00000000u);
    s.canvases.push_back({p.rgba, 10});
    p.Fill(0, 0, 3, 1, 0xFF0000FFu);
    s.canvases.push_back({p.rgba, 20});
    out.push_back(s);
  }
  {
    // Frames of 0 ms stay frames; the first start need not be 0.
    Picture p(6, 4);
    Sequence s{"zero_durations", 6, 4, {}, -780};
    for (uint32_t i = 0; i < 5; ++i) {
      p.Fill(i, 0, 1, 4, 0x0000FFFFu + (i << 24));
      s.canvases.push_back({p.rgba, i < 3 ? -1000 : -1000 + 40 * static_cast<int32_t>(i)});
    }
    out.push_back(s);
  }
  {
    // Full-canvas frames, then frames over a cleared canvas: the decoder
    // takes some of them for key frames, which blend nothing.
    Picture p(10, 10);
    p.Noise(0, 0, 10, 10, 3, 255);
    Sequence s{"key_frames", 10, 10, {{p.rgba, 0}}, 700};
    p.Noise(0, 0, 10, 10, 4, -1);
    s.canvases.push_back({p.rgba, 100});
    Picture q(10, 10);
    q.Fill(4, 4, 2, 2, 0x0000FFFFu);
    s.canvases.push_back({q.rgba, 200});
    q.Fill(4, 4, 2, 2, 0x00000000u).Fill(0, 0, 2, 2, 0xFF000080u);
    s.canvases.push_back({q.rgba, 300});
    q.Fill(0, 0, 2, 2, 0x00000000u).Fill(8, 8, 2, 2, 0x11111100u);
    s.canvases.push_back({q.rgba, 400});
    q.Noise(0, 0, 10, 10, 5, 255);
    s.canvases.push_back({q.rgba, 500});
    q.Fill(3, 0, 4, 10, 0x00000000u);
    s.canvases.push_back({q.rgba, 600});
    out.push_back(s);
  }
  return out;
}

TEST(AnimWriter, HandMadeSequencesRoundTrip) {
  for (const Sequence& s : HandMade()) {
    for (int effort : {0, 5, 9}) {
      SCOPED_TRACE(std::string(s.name) + " effort " + std::to_string(effort));
      AnimWriterSettings settings = {};
      settings.Effort = effort;
      ExpectRoundTrip(s.width, s.height, s.canvases, s.end_ms, &settings);
    }
  }
}

TEST(AnimWriter, RepeatsMergeAndZeroDurationsStay) {
  const auto find = [](const char* name) {
    for (const Sequence& s : HandMade()) {
      if (std::string(s.name) == name) return s;
    }
    return Sequence{};
  };
  const Sequence repeats = find("repeats");
  std::vector<FrameCursor> frames =
      FramesOf(ExpectRoundTrip(repeats.width, repeats.height, repeats.canvases, repeats.end_ms));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].FrameDuration, 20);
  EXPECT_EQ(frames[1].FrameDuration, 20);
  EXPECT_EQ(frames[2].FrameDuration, 30);

  const Sequence zeros = find("zero_durations");
  frames = FramesOf(ExpectRoundTrip(zeros.width, zeros.height, zeros.canvases, zeros.end_ms));
  ASSERT_EQ(frames.size(), 5u);
  const int32_t durations[] = {0, 0, 120, 40, 60};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(frames[i].FrameDuration, durations[i]) << i;
}

// Two sprites in opposite corners that change over a noisy background, and
// a sprite that vanishes as another appears far away: storing the unchanged
// background inside the rectangle as see-through pixels, and clearing the
// sprite's rectangle instead of redrawing the canvas between the two, are
// both much smaller than the alternatives, so both must be chosen.
TEST(AnimWriter, BlendsAndClearsWhereThatIsSmaller) {
  Picture bg(64, 48);
  bg.Noise(0, 0, 64, 48, 9, 255);
  std::vector<Started> canvases;
  for (uint32_t i = 0; i < 4; ++i) {
    Picture p = bg;
    p.Fill(2, 2, 6, 6, 0xFF0000FFu + (i << 16)).Fill(56, 40, 6, 6, 0x0000FFFFu + (i << 24));
    canvases.push_back({p.rgba, static_cast<int32_t>(100 * i)});
  }
  const std::vector<FrameCursor> moving = FramesOf(ExpectRoundTrip(64, 48, canvases, 400));
  ASSERT_EQ(moving.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(moving[i].Blend, BlendAlpha) << i;

  // On a transparent canvas: sprites far apart, the first vanishing when the
  // second appears.
  canvases.clear();
  Picture p(200, 100);
  p.Noise(2, 2, 20, 20, 10, 255);
  canvases.push_back({p.rgba, 0});
  p.Fill(2, 2, 20, 20, 0).Noise(170, 70, 20, 20, 11, 255);
  canvases.push_back({p.rgba, 100});
  const std::vector<FrameCursor> hopping = FramesOf(ExpectRoundTrip(200, 100, canvases, 200));
  ASSERT_EQ(hopping.size(), 2u);
  EXPECT_EQ(hopping[0].Dispose, DisposeClear);
  EXPECT_LE(hopping[1].Width, 30);
}

TEST(AnimWriter, OddChangesGetEvenOffsets) {
  Picture p(9, 9);
  std::vector<Started> canvases = {{p.rgba, 0}};
  p.Set(3, 5, 0xFFFFFFFFu);
  canvases.push_back({p.rgba, 10});
  const std::vector<FrameCursor> frames = FramesOf(ExpectRoundTrip(9, 9, canvases, 20));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].Left, 2);
  EXPECT_EQ(frames[1].Top, 4);
  EXPECT_EQ(frames[1].Width, 2);
  EXPECT_EQ(frames[1].Height, 2);
}

TEST(AnimWriter, OneCanvasMakesAStillFile) {
  Picture p(7, 5);
  p.Noise(0, 0, 7, 5, 12, -1);
  // Repeats of the one canvas change nothing.
  const Bytes file = ExpectRoundTrip(7, 5, {{p.rgba, 5}, {p.rgba, 50}}, 100);
  ASSERT_GE(file.size(), 20u);
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
  const ByteSpan span = {file.data(), file.size()};
  DemuxHandle* demux = WebPDemuxInternal(&span, 0, nullptr, ContainerApiLevel);
  ASSERT_NE(demux, nullptr);
  EXPECT_EQ(WebPDemuxGetI(demux, QueryFlags) & FlagAnimated, 0u);
  WebPDemuxDelete(demux);
}

TEST(AnimWriter, LoopCountAndBackdropAreStored) {
  Picture a(4, 4), b(4, 4);
  b.Fill(0, 0, 1, 1, 0xFFFFFFFFu);
  AnimWriterSettings settings = {};
  settings.Loops = 65535;
  settings.Backdrop = 0x80FF0102u;
  settings.Effort = 1;
  const Bytes file = ExpectRoundTrip(4, 4, {{a.rgba, 0}, {b.rgba, 1}}, 2, &settings);
  const ByteSpan span = {file.data(), file.size()};
  DemuxHandle* demux = WebPDemuxInternal(&span, 0, nullptr, ContainerApiLevel);
  ASSERT_NE(demux, nullptr);
  EXPECT_EQ(WebPDemuxGetI(demux, QueryLoops), 65535u);
  EXPECT_EQ(WebPDemuxGetI(demux, QueryBackdrop), 0x80FF0102u);
  // The first canvas is transparent.
  EXPECT_NE(WebPDemuxGetI(demux, QueryFlags) & FlagAlpha, 0u);
  WebPDemuxDelete(demux);
}

// Durations beyond the 24-bit field continue in frames repeating the canvas;
// the span may use the whole signed 32-bit range of the decoder's times.
TEST(AnimWriter, LongDurationsKeepTheirEndTimes) {
  Picture a(5, 3), b(5, 3);
  a.Noise(0, 0, 5, 3, 13, -1);
  b.Fill(1, 1, 2, 1, 0x12345678u);
  constexpr int32_t kFirst = INT32_MIN / 2;
  const std::vector<Started> canvases = {
      {a.rgba, kFirst}, {b.rgba, kFirst + 0xFFFFFF}, {a.rgba, kFirst + 0xFFFFFF + 0x1000000}};
  const Bytes file = ExpectRoundTrip(5, 3, canvases, kFirst + INT32_MAX);
  // 0xFFFFFF fits; 0x1000000 needs one filler; the rest needs many.
  EXPECT_GT(FramesOf(file).size(), 4u);
  EXPECT_EQ(Write(5, 3, canvases, kFirst + INT32_MAX + 1).assemble_status, ContainerBadArgument);
}

// Random sequences: each canvas derived from the one before by a few random
// edits of every kind (opaque, see-through and partly transparent fills,
// noise of any alpha, clears, coloured transparency, repeats).
TEST(AnimWriter, RandomSequencesRoundTrip) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 90; ++round) {
    const int effort = round % 3 == 0 ? 0 : round % 3 == 1 ? 5 : 9;
    const uint32_t w = 1 + rng() % 40, h = 1 + rng() % 40;
    Picture p(w, h);
    if (rng() % 2) p.Noise(0, 0, w, h, rng(), rng() % 2 ? 255 : -1);
    std::vector<Started> canvases;
    int32_t t = static_cast<int32_t>(rng() % 100) - 50;
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) {
      const int edits = static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        const uint32_t x = rng() % w, y = rng() % h;
        const uint32_t rw = 1 + rng() % (w - x), rh = 1 + rng() % (h - y);
        const uint32_t colour = rng();
        switch (rng() % 6) {
          case 0: p.Fill(x, y, rw, rh, colour | 0xFF); break;
          case 1: p.Fill(x, y, rw, rh, 0); break;
          case 2: p.Fill(x, y, rw, rh, colour & 0xFFFFFF00u); break;
          case 3: p.Fill(x, y, rw, rh, colour); break;
          case 4: p.Noise(x, y, rw, rh, colour, 255); break;
          default: p.Noise(x, y, rw, rh, colour, -1); break;
        }
      }
      canvases.push_back({p.rgba, t});
      t += static_cast<int32_t>(rng() % 3 == 0 ? 0 : rng() % 200);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(w) + "x" +
                 std::to_string(h) + ", " + std::to_string(count) + " canvases, effort " +
                 std::to_string(effort));
    AnimWriterSettings settings = {};
    settings.Effort = effort;
    ExpectRoundTrip(w, h, canvases, t, &settings);
    if (HasFailure()) break;
  }
}

// ---- Refusals -------------------------------------------------------------------

TEST(AnimWriter, NewRefusesBadSizesAndSettings) {
  struct Case {
    uint32_t width, height;
    uint32_t loops;
    int32_t effort;
    int32_t status;
  };
  const Case cases[] = {
      {0, 1, 0, 5, ContainerBadArgument},     {1, 0, 0, 5, ContainerBadArgument},
      {16385, 1, 0, 5, BitstreamUnsupported}, {1, 16385, 0, 5, BitstreamUnsupported},
      {1, 1, 65536, 5, ContainerBadArgument}, {1, 1, 0, -1, ContainerBadArgument},
      {1, 1, 0, 10, ContainerBadArgument},    {16384, 1, 65535, 9, ContainerOk},
      {1, 16384, 0, 0, ContainerOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " loops " << c.loops
                                    << " effort " << c.effort);
    AnimWriterSettings settings = {};
    settings.Loops = c.loops;
    settings.Effort = c.effort;
    int32_t status = -1;
    AnimWriter* w = WebPAnimWriterNewWithStatus(c.width, c.height, &settings, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(w != nullptr, c.status == ContainerOk);
    WebPAnimWriterDelete(w);
  }
  EXPECT_EQ(WebPAnimWriterNew(0, 0, nullptr), nullptr);
}

TEST(AnimWriter, RefusedCallsLeaveTheWriterAsItWas) {
  Picture a(6, 6), b(6, 6);
  b.Fill(1, 1, 2, 2, 0xFFFFFFFFu);
  AnimWriter* w = WebPAnimWriterNew(6, 6, nullptr);
  ASSERT_NE(w, nullptr);
  ByteSpan file = {};
  EXPECT_EQ(WebPAnimWriterGetLastStatus(w), ContainerOk);
  // Nothing to assemble yet.
  EXPECT_FALSE(WebPAnimWriterAssemble(w, 10, &file));
  EXPECT_EQ(WebPAnimWriterGetLastStatus(w), ContainerBadArgument);
  EXPECT_FALSE(WebPAnimWriterAdd(w, nullptr, 24, 0));
  EXPECT_FALSE(WebPAnimWriterAdd(w, a.rgba.data(), 23, 0));
  EXPECT_EQ(WebPAnimWriterGetLastStatus(w), ContainerBadArgument);
  ASSERT_TRUE(WebPAnimWriterAdd(w, a.rgba.data(), 24, 100));
  EXPECT_EQ(WebPAnimWriterGetLastStatus(w), ContainerOk);
  // Back in time, and more than 2^31 - 1 ms after the first start.
  EXPECT_FALSE(WebPAnimWriterAdd(w, b.rgba.data(), 24, 99));
  EXPECT_FALSE(WebPAnimWriterAdd(w, b.rgba.data(), 24, INT32_MIN));
  ASSERT_TRUE(WebPAnimWriterAdd(w, b.rgba.data(), 24, 150));
  EXPECT_FALSE(WebPAnimWriterAdd(w, a.rgba.data(), 24, 149));
  // An end before the last start; then a good one.
  EXPECT_FALSE(WebPAnimWriterAssemble(w, 149, &file));
  EXPECT_EQ(WebPAnimWriterGetLastStatus(w), ContainerBadArgument);
  EXPECT_FALSE(WebPAnimWriterAssemble(w, 200, nullptr));
  ASSERT_TRUE(WebPAnimWriterAssemble(w, 200, &file));
  EXPECT_EQ(WebPAnimWriterGetLastStatus(w), ContainerOk);
  const Bytes bytes(file.Start, file.Start + file.ByteCount);
  const std::vector<Shown> want =
      anim_canvases::WriterExpectation({{a.rgba, 100}, {b.rgba, 150}}, 200);
  EXPECT_EQ(anim_canvases::DecodeWebP(bytes).frames, want);
  // Assembled: no more canvases, no second file.
  EXPECT_FALSE(WebPAnimWriterAdd(w, a.rgba.data(), 24, 300));
  EXPECT_FALSE(WebPAnimWriterAssemble(w, 400, &file));
  EXPECT_EQ(WebPAnimWriterGetLastStatus(w), ContainerBadArgument);
  WebPAnimWriterDelete(w);

  EXPECT_FALSE(WebPAnimWriterAdd(nullptr, a.rgba.data(), 24, 0));
  EXPECT_FALSE(WebPAnimWriterAssemble(nullptr, 0, &file));
  EXPECT_EQ(WebPAnimWriterGetLastStatus(nullptr), ContainerBadArgument);
  WebPAnimWriterDelete(nullptr);
}

// Rows may lie further apart than a canvas row; only the pixels are read.
TEST(AnimWriter, StrideBeyondTheRowIsIgnored) {
  Picture a(5, 4), b(5, 4);
  a.Noise(0, 0, 5, 4, 14, -1);
  b.Noise(0, 0, 5, 4, 15, -1);
  AnimWriter* w = WebPAnimWriterNew(5, 4, nullptr);
  ASSERT_NE(w, nullptr);
  for (const Picture* p : {&a, &b}) {
    Bytes padded(7 * 4 * 4, 0xEE);
    for (uint32_t y = 0; y < 4; ++y) std::memcpy(&padded[y * 28], &p->rgba[y * 20], 20);
    ASSERT_TRUE(WebPAnimWriterAdd(w, padded.data(), 28, p == &a ? 0 : 10));
  }
  ByteSpan file = {};
  ASSERT_TRUE(WebPAnimWriterAssemble(w, 20, &file));
  const Bytes bytes(file.Start, file.Start + file.ByteCount);
  EXPECT_EQ(anim_canvases::DecodeWebP(bytes).frames,
            anim_canvases::WriterExpectation({{a.rgba, 0}, {b.rgba, 10}}, 20));
  WebPAnimWriterDelete(w);
}

}  // namespace
