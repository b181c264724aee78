// The animation decoder's public functions on small animations built here,
// each frame a solid-colour lossless image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "compositor.h"
#include "webp_container.h"

namespace {

// Least significant bit first, as lossless streams are packed.
class BitWriter {
 public:
  // Appends the low `bits` bits of value, lowest first. Bit i lands at position used_ % 8 of the
  // last byte, and a fresh zero byte is pushed whenever used_ sits on a byte boundary. For
  // example, after the 8-bit signature, Put(5, 3) pushes a new byte and sets its bits 0 and 2,
  // giving 0x05.
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++used_) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (used_ % 8));
    }
  }
  // Moves the packed bytes out. A final partial byte keeps zeros in its unwritten high bits, which
  // the streams below rely on as padding.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  // Grows one byte at a time, only when Put needs a new bit position.
  std::vector<uint8_t> bytes_;
  // Bits written so far; used_ % 8 is the next free bit in bytes_.back().
  size_t used_ = 0;
};

// One pixel in memory order, as PixelAt reads it. The defaulted == lets EXPECT_EQ compare pixels
// directly.
struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Prints channels as numbers, so gtest failure messages do not show raw uint8_t characters.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ","
            << int(c.a) << ")";
}

// A lossless stream of one colour: every prefix code has a single symbol, so
// the pixels take no bits at all.
std::vector<uint8_t> SolidLossless(int width, int height, Rgba c) {
  BitWriter w;
  w.Put(0x2F, 8);                 // signature
  // Sizes are stored minus one in 14 bits, so a side may be 1 to 16384. Width sits at stream bits
  // 8 to 21 and height at bits 22 to 35.
  w.Put(width - 1, 14);
  w.Put(height - 1, 14);
  // Set only for a colour that is not opaque. It lands at stream bit 36.
  w.Put(c.a != 255 ? 1 : 0, 1);   // alpha hint, which the container reports
  w.Put(0, 3);                    // version
  w.Put(0, 1);                    // no transform
  w.Put(0, 1);                    // no colour cache
  w.Put(0, 1);                    // one prefix code group
  // The four literal codes come in green, red, blue, alpha order. Each is a simple code with one
  // 8-bit symbol, so every pixel decodes to this colour.
  for (uint8_t symbol : {c.g, c.r, c.b, c.a}) {
    w.Put(1, 1);                  // simple code
    w.Put(0, 1);                  // one symbol
    w.Put(1, 1);                  // 8-bit symbol
    w.Put(symbol, 8);
  }
  w.Put(1, 1);                    // distance code: simple, one 1-bit symbol 0
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  // The stream ends mid-byte; Take leaves the unused high bits at zero.
  return w.Take();
}

// Little-endian: lowest byte first, truncated to `bytes` bytes. PutLe(out, 0x11223344, 4) appends
// 44 33 22 11.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes a chunk as four code bytes, the unpadded payload size, the payload, and one zero pad byte
// when the size is odd. Only the first four characters of code are copied, so a string literal's
// terminator is skipped.
void PutChunk(std::vector<uint8_t>& out, const char code[4],
              const std::vector<uint8_t>& payload) {
  out.insert(out.end(), code, code + 4);
  PutLe(out, static_cast<uint32_t>(payload.size()), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2 != 0) out.push_back(0);
}

struct FrameDesc {
  // BuildAnimation stores left / 2 and top / 2, so an odd offset would lose its low bit.
  int left, top, width, height;  // left and top even
  int duration;
  int dispose;  // DisposeLeave or DisposeClear
  int blend;    // BlendAlpha or BlendOverwrite
  Rgba colour;
  bool corrupt = false;  // header fine, pixel data invalid
};

// Returns a complete VP8L chunk, including header and padding, ready to be appended inside an ANMF
// payload.
std::vector<uint8_t> FramePayload(const FrameDesc& f) {
  std::vector<uint8_t> image = SolidLossless(f.width, f.height, f.colour);
  if (f.corrupt) {
    // Colour cache present with 0 bits, which no stream may use; the same
    // length keeps the file's layout, so a test can repair it in place.
    const size_t size = image.size();
    // Byte 5 holds stream bits 40 to 47. Bit 40 is the transform flag and bit 41 the colour-cache
    // flag, set here. Bits 42 to 45, cleared next, are then read as the cache size in bits.
    image[5] |= 0x02;
    image[5] &= static_cast<uint8_t>(~0x3C);
    image.resize(size);
  }
  std::vector<uint8_t> out;
  PutChunk(out, "VP8L", image);
  return out;
}

// Writes RIFF, then VP8X, then ANIM, then one ANMF per frame, in that order. The default backdrop
// and loop count are the values TimestampsSumDurationsAndRestartAfterReset reads back.
std::vector<uint8_t> BuildAnimation(int canvas_width, int canvas_height,
                                    const std::vector<FrameDesc>& frames,
                                    uint32_t backdrop = 0x11223344, int loops = 3) {
  std::vector<uint8_t> body;
  std::vector<uint8_t> vp8x;
  // Both flags are always set, even for opaque frames. The canvas size follows minus one, in 24
  // bits per side.
  PutLe(vp8x, FlagAnimated | FlagAlpha, 4);
  PutLe(vp8x, canvas_width - 1, 3);
  PutLe(vp8x, canvas_height - 1, 3);
  PutChunk(body, "VP8X", vp8x);
  std::vector<uint8_t> anim;
  // Backdrop as a 32-bit word, then loop count in 16 bits; a loops value above 0xFFFF would be
  // truncated.
  PutLe(anim, backdrop, 4);
  PutLe(anim, loops, 2);
  PutChunk(body, "ANIM", anim);
  for (const FrameDesc& f : frames) {
    std::vector<uint8_t> anmf;
    // Offsets are stored halved, which is why FrameDesc requires them even.
    PutLe(anmf, f.left / 2, 3);
    PutLe(anmf, f.top / 2, 3);
    PutLe(anmf, f.width - 1, 3);
    PutLe(anmf, f.height - 1, 3);
    // 24-bit duration, so 0xFFFFFF is the largest that TimestampSumStopsAtItsLargestValue can use.
    PutLe(anmf, f.duration, 3);
    // Bit 0 marks dispose-to-clear and bit 1 marks overwrite. Any other dispose or blend value is
    // written as leave or alpha blend.
    anmf.push_back(static_cast<uint8_t>((f.dispose == DisposeClear ? 1 : 0) |
                                        (f.blend == BlendOverwrite ? 2 : 0)));
    const std::vector<uint8_t> payload = FramePayload(f);
    anmf.insert(anmf.end(), payload.begin(), payload.end());
    PutChunk(body, "ANMF", anmf);
  }
  std::vector<uint8_t> file;
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after the size field: the "WEBP" tag plus the already padded
  // chunks.
  PutLe(file, static_cast<uint32_t>(body.size() + 4), 4);
  file.insert(file.end(), {'W', 'E', 'B', 'P'});
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Lets unique_ptr release a compositor through WebPAnimDecoderDelete.
struct AnimDeleter {
  void operator()(AnimCompositor* a) const { WebPAnimDecoderDelete(a); }
};
using AnimPtr = std::unique_ptr<AnimCompositor, AnimDeleter>;

// The bytes must outlive the returned decoder. FailedFrameIsRetriedFromTheSameState changes them
// after creation and sees the change on the next frame. A refused input yields an empty AnimPtr.
AnimPtr NewDecoder(const std::vector<uint8_t>& bytes, int32_t layout = RedFirstStraight) {
  const ByteSpan input = {bytes.data(), bytes.size()};
  AnimDecodeSettings settings;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void.
  EXPECT_TRUE(WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel));
  settings.PixelLayout = layout;
  return AnimPtr(WebPAnimDecoderNewInternal(&input, &settings, ContainerApiLevel));
}

// Rows of width * 4 bytes. size_t keeps the offset from overflowing int. With blue-first layouts,
// the r field holds blue.
Rgba PixelAt(const uint8_t* canvas, int canvas_width, int x, int y) {
  const uint8_t* p = canvas + (size_t(y) * canvas_width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

constexpr Rgba kClear = {0, 0, 0, 0};
constexpr Rgba kRed = {255, 0, 0, 255};
constexpr Rgba kBlue = {0, 0, 255, 255};
constexpr Rgba kGreen = {0, 255, 0, 255};
constexpr Rgba kHalfBlue = {0, 0, 255, 128};
// 0x80FF0000 over 0xFF0000FF, as words: half blue over red.
constexpr Rgba kHalfBlueOverRed = {0x7E, 0, 0x7F, 255};

// Prefilling both fields with 99 shows that the init call overwrites them. 0x01FF is accepted
// while 0x0200 and 0x00FF on either side are refused, as is a null settings pointer.
TEST(AnimDecoderOptions, DefaultsAndLevels) {
  AnimDecodeSettings s = {99, 99};
  EXPECT_TRUE(WebPAnimDecoderOptionsInitInternal(&s, ContainerApiLevel));
  EXPECT_EQ(s.PixelLayout, RedFirstStraight);
  EXPECT_EQ(s.Threaded, 0);
  EXPECT_TRUE(WebPAnimDecoderOptionsInitInternal(&s, 0x01FF));
  EXPECT_FALSE(WebPAnimDecoderOptionsInitInternal(&s, 0x0200));
  EXPECT_FALSE(WebPAnimDecoderOptionsInitInternal(&s, 0x00FF));
  EXPECT_FALSE(WebPAnimDecoderOptionsInitInternal(nullptr, ContainerApiLevel));
}

// Covers null input, a wrong API level, layouts 0, 2, 9 and ArgbWords, and truncated files.
TEST(AnimDecoderNew, RefusesBadArgumentsLayoutsAndInput) {
  const std::vector<uint8_t> file =
      BuildAnimation(8, 8, {{0, 0, 8, 8, 10, DisposeLeave, BlendAlpha, kRed}});
  const ByteSpan input = {file.data(), file.size()};
  EXPECT_EQ(WebPAnimDecoderNewInternal(nullptr, nullptr, ContainerApiLevel), nullptr);
  EXPECT_EQ(WebPAnimDecoderNewInternal(&input, nullptr, 0x0200), nullptr);
  // NewDecoder passes valid settings, so only the layout causes these refusals.
  for (int32_t layout : {0, 2, 9, int32_t{ArgbWords}}) {
    EXPECT_EQ(NewDecoder(file, layout), nullptr) << layout;
  }
  // No settings: RedFirstStraight.
  AnimPtr anim(WebPAnimDecoderNewInternal(&input, nullptr, ContainerApiLevel));
  ASSERT_NE(anim, nullptr);
  uint8_t* canvas;
  int32_t timestamp;
  ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  EXPECT_EQ(PixelAt(canvas, 8, 3, 3), kRed);
  // Every prefix of the file is incomplete and refused.
  for (size_t cut : {size_t{0}, size_t{12}, size_t{30}, file.size() - 1}) {
    const ByteSpan part = {file.data(), cut};
    EXPECT_EQ(WebPAnimDecoderNewInternal(&part, nullptr, ContainerApiLevel), nullptr) << cut;
  }
}

// Timestamps are end times: 100, then 100 + 50 = 150, then 150 + 70 = 220.
TEST(AnimDecoder, TimestampsSumDurationsAndRestartAfterReset) {
  const std::vector<uint8_t> file = BuildAnimation(
      6, 4, {{0, 0, 6, 4, 100, DisposeLeave, BlendAlpha, kRed},
             {2, 0, 2, 2, 50, DisposeLeave, BlendAlpha, kBlue},
             {0, 2, 2, 2, 70, DisposeLeave, BlendAlpha, kGreen}});
  AnimPtr anim = NewDecoder(file);
  ASSERT_NE(anim, nullptr);
  AnimSummary info;
  ASSERT_TRUE(WebPAnimDecoderGetInfo(anim.get(), &info));
  EXPECT_EQ(info.Width, 6u);
  EXPECT_EQ(info.Height, 4u);
  EXPECT_EQ(info.Loops, 3u);
  EXPECT_EQ(info.Backdrop, 0x11223344u);
  EXPECT_EQ(info.FrameTotal, 3u);
  // A null output pointer and a null decoder are both refused with 0.
  EXPECT_EQ(WebPAnimDecoderGetInfo(anim.get(), nullptr), 0);
  EXPECT_EQ(WebPAnimDecoderGetInfo(nullptr, &info), 0);

  uint8_t* canvas = nullptr;
  int32_t timestamp = 0;
  for (int32_t want : {100, 150, 220}) {
    ASSERT_TRUE(WebPAnimDecoderHasMoreFrames(anim.get()));
    ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
    EXPECT_EQ(timestamp, want);
  }
  // With DisposeLeave throughout, the final canvas keeps all three frames: red where no later
  // frame covers it.
  EXPECT_EQ(PixelAt(canvas, 6, 0, 0), kRed);
  EXPECT_EQ(PixelAt(canvas, 6, 3, 1), kBlue);
  EXPECT_EQ(PixelAt(canvas, 6, 1, 3), kGreen);

  // After the last frame nothing more is delivered and nothing is stored.
  EXPECT_FALSE(WebPAnimDecoderHasMoreFrames(anim.get()));
  // Checks that a refused GetNext writes neither output.
  uint8_t sentinel = 0;
  uint8_t* untouched = &sentinel;
  int32_t untouched_ts = -7;
  EXPECT_FALSE(WebPAnimDecoderGetNext(anim.get(), &untouched, &untouched_ts));
  EXPECT_EQ(untouched, &sentinel);
  EXPECT_EQ(untouched_ts, -7);

  // Rewinds to the first frame, and its timestamp restarts at 100.
  WebPAnimDecoderReset(anim.get());
  ASSERT_TRUE(WebPAnimDecoderHasMoreFrames(anim.get()));
  ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  EXPECT_EQ(timestamp, 100);
  // Frame 1 rebuilt the canvas: frame 3's pixels are gone.
  EXPECT_EQ(PixelAt(canvas, 6, 1, 3), kRed);
  // Frame 2's blue corner is gone too, so Reset did not keep the old canvas.
  EXPECT_EQ(PixelAt(canvas, 6, 3, 1), kRed);
}

// 24-bit durations of 129 frames exceed the signed 32-bit timestamp: the
// sum stops at the largest value instead of overflowing to a negative time.
TEST(AnimDecoder, TimestampSumStopsAtItsLargestValue) {
  // 0xFFFFFF is 16777215. 128 of them give 2147483520, which is 127 below INT32_MAX; the 129th
  // would pass it.
  constexpr int kLongest = 0xFFFFFF;
  const std::vector<FrameDesc> frames(
      129, FrameDesc{0, 0, 1, 1, kLongest, DisposeLeave, BlendOverwrite, kRed});
  const std::vector<uint8_t> file = BuildAnimation(1, 1, frames);
  AnimPtr anim = NewDecoder(file);
  ASSERT_NE(anim, nullptr);
  uint8_t* canvas;
  int32_t timestamp = 0;
  for (int n = 1; n <= 128; ++n) {
    ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  }
  EXPECT_EQ(timestamp, 128 * kLongest);
  ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  EXPECT_EQ(timestamp, INT32_MAX);
}

// The null calls returning nothing are only expected not to crash.
TEST(AnimDecoder, NullArgumentsAreRefused) {
  uint8_t* canvas;
  int32_t timestamp;
  EXPECT_FALSE(WebPAnimDecoderGetNext(nullptr, &canvas, &timestamp));
  EXPECT_FALSE(WebPAnimDecoderHasMoreFrames(nullptr));
  EXPECT_EQ(WebPAnimDecoderGetDemuxer(nullptr), nullptr);
  WebPAnimDecoderReset(nullptr);
  WebPAnimDecoderDelete(nullptr);
  const std::vector<uint8_t> file =
      BuildAnimation(4, 4, {{0, 0, 4, 4, 10, DisposeLeave, BlendAlpha, kRed}});
  AnimPtr anim = NewDecoder(file);
  ASSERT_NE(anim, nullptr);
  // A null canvas or timestamp is refused without using up the frame: the third call still gets
  // the only frame.
  EXPECT_FALSE(WebPAnimDecoderGetNext(anim.get(), nullptr, &timestamp));
  EXPECT_FALSE(WebPAnimDecoderGetNext(anim.get(), &canvas, nullptr));
  EXPECT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
}

// The decoder's own demuxer is compared query by query with one made directly from the same bytes.
TEST(AnimDecoder, DemuxerAnswersLikeOneMadeFromTheSameInput) {
  const std::vector<uint8_t> file = BuildAnimation(
      10, 6, {{0, 0, 10, 6, 40, DisposeLeave, BlendAlpha, kRed},
              {2, 2, 4, 2, 40, DisposeClear, BlendOverwrite, kBlue}},
      0xAABBCCDD, 7);
  AnimPtr anim = NewDecoder(file);
  ASSERT_NE(anim, nullptr);
  const DemuxHandle* owned = WebPAnimDecoderGetDemuxer(anim.get());
  ASSERT_NE(owned, nullptr);
  const ByteSpan input = {file.data(), file.size()};
  DemuxHandle* direct = WebPDemuxInternal(&input, 0, nullptr, ContainerApiLevel);
  ASSERT_NE(direct, nullptr);
  for (uint32_t q : {QueryFlags, QueryWidth, QueryHeight, QueryLoops, QueryBackdrop,
                     QueryFrameTotal}) {
    EXPECT_EQ(WebPDemuxGetI(owned, q), WebPDemuxGetI(direct, q)) << q;
  }
  // Only the directly made demuxer is deleted here; the owned one is left with the decoder.
  WebPDemuxDelete(direct);
}

// Decodes every frame and returns the last canvas.
std::vector<uint8_t> LastCanvas(const std::vector<uint8_t>& file, int width, int height,
                                int32_t layout = RedFirstStraight) {
  // On refusal, the empty result makes callers' size checks fail rather than read a null canvas.
  AnimPtr anim = NewDecoder(file, layout);
  EXPECT_NE(anim, nullptr);
  if (anim == nullptr) return {};
  uint8_t* canvas = nullptr;
  int32_t timestamp;
  while (WebPAnimDecoderHasMoreFrames(anim.get())) {
    EXPECT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
    // Stops on a null canvas so the copy below is never taken from null.
    if (canvas == nullptr) return {};
  }
  // The copy is taken before anim is destroyed on return.
  return std::vector<uint8_t>(canvas, canvas + size_t(width) * height * 4);
}

// Expected canvas as a map: one letter per pixel.
void ExpectCanvas(const std::vector<uint8_t>& canvas, int width,
                  const std::vector<std::string>& rows,
                  const std::map<char, Rgba>& colours) {
  // Height comes from the number of rows. colours.at throws for a letter missing from the map.
  ASSERT_EQ(canvas.size(), size_t(width) * rows.size() * 4);
  for (size_t y = 0; y < rows.size(); ++y) {
    for (int x = 0; x < width; ++x) {
      EXPECT_EQ(PixelAt(canvas.data(), width, x, int(y)), colours.at(rows[y][x]))
          << "at " << x << "," << y;
    }
  }
}

TEST(AnimDecoder, FirstFrameNeverBlends) {
  // A small transparent first frame stays as decoded, on transparent black.
  const std::vector<uint8_t> file =
      BuildAnimation(6, 4, {{2, 2, 2, 2, 10, DisposeLeave, BlendAlpha, kHalfBlue}});
  // The ANIM backdrop 0x11223344 is not painted. Around the frame the canvas stays transparent
  // black.
  ExpectCanvas(LastCanvas(file, 6, 4), 6, {"......", "......", "..hh..", "..hh.."},
               {{'.', kClear}, {'h', kHalfBlue}});
}

// Frame 1 is left in place, so frame 2's alpha is blended over opaque red everywhere.
TEST(AnimDecoder, FullCanvasFrameWithAlphaBlendsOverLeftFrame) {
  const std::vector<uint8_t> file =
      BuildAnimation(4, 2, {{0, 0, 4, 2, 10, DisposeLeave, BlendAlpha, kRed},
                            {0, 0, 4, 2, 10, DisposeLeave, BlendAlpha, kHalfBlue}});
  ExpectCanvas(LastCanvas(file, 4, 2), 4, {"mmmm", "mmmm"}, {{'m', kHalfBlueOverRed}});
}

// Frame 1's full-canvas clear leaves transparent black. Frame 2's half blue then stays as decoded,
// with nothing around it.
TEST(AnimDecoder, FullCanvasClearMakesNextFrameAKeyFrame) {
  const std::vector<uint8_t> file =
      BuildAnimation(6, 4, {{0, 0, 6, 4, 10, DisposeClear, BlendAlpha, kRed},
                            {2, 0, 2, 2, 10, DisposeLeave, BlendAlpha, kHalfBlue}});
  ExpectCanvas(LastCanvas(file, 6, 4), 6, {"..hh..", "..hh..", "......", "......"},
               {{'.', kClear}, {'h', kHalfBlue}});
}

// Overwrite copies even alpha 128 unblended, inside the frame's rectangle only.
TEST(AnimDecoder, OverwriteFrameReplacesOnlyItsRectangle) {
  const std::vector<uint8_t> file =
      BuildAnimation(6, 4, {{0, 0, 6, 4, 10, DisposeLeave, BlendAlpha, kRed},
                            {2, 2, 4, 2, 10, DisposeLeave, BlendOverwrite, kHalfBlue}});
  ExpectCanvas(LastCanvas(file, 6, 4), 6, {"rrrrrr", "rrrrrr", "rrhhhh", "rrhhhh"},
               {{'r', kRed}, {'h', kHalfBlue}});
}

TEST(AnimDecoder, BlendSkipsRectangleClearedByPreviousFrame) {
  // Frame 2 sits in the middle of frame 3's rows and is cleared: frame 3 is
  // blended with blue left and right of it and kept as decoded inside it.
  // Alpha 100 is chosen because blending it over transparent black would not
  // give it back unchanged (the blend's rounding turns 255 into 254), so a
  // blend of the cleared part shows.
  constexpr Rgba kGreen100 = {0, 255, 0, 100};
  // The expected blend of alpha-100 green over opaque blue, as the decoder rounds it.
  constexpr Rgba kGreen100OverBlue = {0, 99, 154, 255};
  const std::vector<uint8_t> file =
      BuildAnimation(8, 4, {{0, 0, 8, 4, 10, DisposeLeave, BlendAlpha, kBlue},
                            {2, 0, 2, 2, 10, DisposeClear, BlendAlpha, kRed},
                            {0, 0, 8, 2, 10, DisposeLeave, BlendAlpha, kGreen100}});
  // Columns 2 and 3 of rows 0 and 1 were cleared by frame 2, so frame 3 keeps its alpha there.
  ExpectCanvas(LastCanvas(file, 8, 4), 8, {"mmhhmmmm", "mmhhmmmm", "bbbbbbbb", "bbbbbbbb"},
               {{'b', kBlue}, {'h', kGreen100}, {'m', kGreen100OverBlue}});
}

// Frame 2 overwrites with alpha 128, so each layout's byte order and premultiplication shows
// unblended.
TEST(AnimDecoder, LayoutsOrderAndPremultiplyColours) {
  const std::vector<uint8_t> file = BuildAnimation(
      2, 2, {{0, 0, 2, 2, 10, DisposeLeave, BlendAlpha, {200, 100, 50, 255}},
             {0, 0, 2, 2, 10, DisposeLeave, BlendOverwrite, {200, 100, 50, 128}}});
  // (c * 128 + 127) / 255
  const Rgba premul = {100, 50, 25, 128};
  // Premultiplied: (200 * 128 + 127) / 255 = 25727 / 255 = 100, (100 * 128 + 127) / 255 = 50, and
  // (50 * 128 + 127) / 255 = 25.
  struct Case {
    int32_t layout;
    Rgba want;
  };
  // Blue-first layouts swap bytes 0 and 2 and leave green and alpha in place.
  const Case cases[] = {{RedFirstStraight, {200, 100, 50, 128}},
                        {BlueFirstStraight, {50, 100, 200, 128}},
                        {RedFirstPremultiplied, premul},
                        {BlueFirstPremultiplied, {premul.b, premul.g, premul.r, 128}}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> canvas = LastCanvas(file, 2, 2, c.layout);
    ASSERT_FALSE(canvas.empty());
    EXPECT_EQ(PixelAt(canvas.data(), 2, 1, 1), c.want) << c.layout;
  }
}

TEST(AnimDecoder, PremultipliedBlendOfHalfBlueOverRed) {
  const std::vector<uint8_t> file =
      BuildAnimation(2, 1, {{0, 0, 2, 1, 10, DisposeLeave, BlendAlpha, kRed},
                            {0, 0, 2, 1, 10, DisposeLeave, BlendAlpha, kHalfBlue}});
  // Premultiplied half blue is (0, 0, 128, 128); red shows through with
  // weight (256 - 128) / 256.
  const std::vector<uint8_t> canvas = LastCanvas(file, 2, 1, RedFirstPremultiplied);
  ASSERT_FALSE(canvas.empty());
  // 255 * 128 / 256 = 127.5 truncates to 127 red. Blue is 128 + 0. Alpha is 128 + 127 = 255.
  EXPECT_EQ(PixelAt(canvas.data(), 2, 0, 0), (Rgba{127, 0, 128, 255}));
}

TEST(AnimDecoder, FailedFrameIsRetriedFromTheSameState) {
  std::vector<FrameDesc> frames = {{0, 0, 4, 2, 30, DisposeLeave, BlendAlpha, kRed},
                                   {0, 0, 4, 2, 40, DisposeLeave, BlendAlpha, kHalfBlue},
                                   {0, 0, 2, 2, 50, DisposeLeave, BlendAlpha, kGreen}};
  frames[1].corrupt = true;
  std::vector<uint8_t> file = BuildAnimation(4, 2, frames);
  frames[1].corrupt = false;
  const std::vector<uint8_t> repaired = BuildAnimation(4, 2, frames);
  // Equal sizes let the memcpy below rewrite the bytes the decoder already holds.
  ASSERT_EQ(file.size(), repaired.size());

  AnimPtr anim = NewDecoder(file);
  ASSERT_NE(anim, nullptr);
  uint8_t* canvas;
  int32_t timestamp;
  ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  // Each failure leaves the frame pending, so a retry fails the same way and frames still remain.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
    EXPECT_TRUE(WebPAnimDecoderHasMoreFrames(anim.get()));
  }
  // Mend the frame's bytes where the decoder reads them: the next call
  // decodes frame 2 over frame 1's canvas with frame 2's timestamp.
  std::memcpy(file.data(), repaired.data(), file.size());
  ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  // The end time is 30 + 40 = 70, so the failed attempts added no duration.
  EXPECT_EQ(timestamp, 70);
  EXPECT_EQ(PixelAt(canvas, 4, 3, 1), kHalfBlueOverRed);
  ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  // 70 + 50 = 120; frame 3 follows on as usual.
  EXPECT_EQ(timestamp, 120);
}

// The reason behind a null compositor: each cause gives its own status.
TEST(AnimDecoderNew, ReportsWhyItRefused) {
  const std::vector<uint8_t> file =
      BuildAnimation(4, 2, {{0, 0, 4, 2, 10, DisposeLeave, BlendAlpha, kRed}});
  // The frame's lossless header with version 1, which libdovrin refuses
  // while the file's own header query still succeeds.
  std::vector<uint8_t> bad_header = file;
  const ByteSpan whole = {file.data(), file.size()};
  // The demuxer is used only to find where frame 1's VP8L chunk starts in the file.
  DemuxHandle* demux = WebPDemuxInternal(&whole, 0, nullptr, ContainerApiLevel);
  FrameCursor frame;
  ASSERT_TRUE(WebPDemuxGetFrame(demux, 1, &frame));
  const size_t vp8l_at = static_cast<size_t>(frame.Payload.Start - file.data());
  WebPDemuxDelete(demux);
  // Byte 4 holds stream bits 32 to 39. 0x20 is bit 37, the lowest of the three version bits, so
  // the version becomes 1.
  bad_header[vp8l_at + 8 + 4] |= 0x20;  // chunk header, then byte 4 of the stream
  // It starts with "GIF89a" rather than RIFF, so it is refused as not WebP.
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0,
                                    0,   0,   0,   0,   0,   0,   0, 0, 0, 0};
  AnimDecodeSettings layout2;
  ASSERT_TRUE(WebPAnimDecoderOptionsInitInternal(&layout2, ContainerApiLevel));
  // Layout 2 is one that RefusesBadArgumentsLayoutsAndInput shows refused.
  layout2.PixelLayout = 2;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const AnimDecodeSettings* settings;
    int32_t status;
  };
  const Case cases[] = {
      {"whole file", file, nullptr, ContainerOk},
      {"unsupported layout", file, &layout2, ContainerBadArgument},
      {"cut before its end", std::vector<uint8_t>(file.begin(), file.end() - 1), nullptr,
       ContainerTruncated},
      {"no WebP at all", gif, nullptr, ContainerNotWebP},
      {"frame header refused by libdovrin", bad_header, nullptr, BitstreamCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteSpan input = {c.bytes.data(), c.bytes.size()};
    int32_t status = -1;
    AnimPtr anim(WebPAnimDecoderNewWithStatusInternal(&input, c.settings, &status,
                                                      ContainerApiLevel));
    EXPECT_EQ(status, c.status);
    // A compositor comes back exactly when the status is ContainerOk.
    EXPECT_EQ(anim != nullptr, c.status == ContainerOk);
    // The plain form makes the same decision.
    AnimPtr plain(WebPAnimDecoderNewInternal(&input, c.settings, ContainerApiLevel));
    // The form without a status must accept and refuse the same inputs.
    EXPECT_EQ(plain != nullptr, anim != nullptr);
  }
  int32_t status = -1;
  // Null input and a wrong API level both report ContainerBadArgument.
  EXPECT_EQ(WebPAnimDecoderNewWithStatusInternal(nullptr, nullptr, &status, ContainerApiLevel),
            nullptr);
  EXPECT_EQ(status, ContainerBadArgument);
  const ByteSpan input = {file.data(), file.size()};
  EXPECT_EQ(WebPAnimDecoderNewWithStatusInternal(&input, nullptr, &status, 0x0200), nullptr);
  EXPECT_EQ(status, ContainerBadArgument);
  // A null status pointer is allowed.
  AnimPtr anim(WebPAnimDecoderNewWithStatusInternal(&input, nullptr, nullptr, ContainerApiLevel));
  EXPECT_NE(anim, nullptr);
}

// The reason behind each 0 from WebPAnimDecoderGetNext stays readable until
// the next call, which replaces it.
TEST(AnimDecoder, LastStatusTellsWhyAFrameFailed) {
  std::vector<FrameDesc> frames = {{0, 0, 4, 2, 30, DisposeLeave, BlendAlpha, kRed},
                                   {0, 0, 4, 2, 40, DisposeLeave, BlendAlpha, kBlue}};
  frames[1].corrupt = true;
  // The file must stay alive, because the decoder reads frame bytes during GetNext.
  const std::vector<uint8_t> file = BuildAnimation(4, 2, frames);  // read while decoding
  AnimPtr anim = NewDecoder(file);
  ASSERT_NE(anim, nullptr);
  // A new decoder starts at ContainerOk, before any frame is asked for.
  EXPECT_EQ(WebPAnimDecoderGetLastStatus(anim.get()), ContainerOk);
  uint8_t* canvas;
  int32_t timestamp;
  ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  EXPECT_EQ(WebPAnimDecoderGetLastStatus(anim.get()), ContainerOk);
  // The second frame's colour cache of 0 bits is no valid stream.
  EXPECT_FALSE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  EXPECT_EQ(WebPAnimDecoderGetLastStatus(anim.get()), BitstreamCorrupt);
  // A refused null argument replaces the BitstreamCorrupt status from the call before.
  EXPECT_FALSE(WebPAnimDecoderGetNext(anim.get(), nullptr, &timestamp));
  EXPECT_EQ(WebPAnimDecoderGetLastStatus(anim.get()), ContainerBadArgument);

  const std::vector<uint8_t> one_frame = BuildAnimation(4, 2, {frames[0]});
  AnimPtr still = NewDecoder(one_frame);
  ASSERT_NE(still, nullptr);
  ASSERT_TRUE(WebPAnimDecoderGetNext(still.get(), &canvas, &timestamp));
  EXPECT_FALSE(WebPAnimDecoderGetNext(still.get(), &canvas, &timestamp));
  // Asking past the last frame is reported apart from corrupt data.
  EXPECT_EQ(WebPAnimDecoderGetLastStatus(still.get()), ContainerNoFrameLeft);
  EXPECT_EQ(WebPAnimDecoderGetLastStatus(nullptr), ContainerBadArgument);
}

// A file without VP8X or ANIM is reported as one frame: loop count 1, backdrop 0xFFFFFFFF,
// reserved words zero, and end time 0.
TEST(AnimDecoder, StillImageIsOneCanvasAtTimeZero) {
  // A simple file: RIFF, one VP8L chunk.
  std::vector<uint8_t> body;
  PutChunk(body, "VP8L", SolidLossless(3, 2, kGreen));
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  // The size counts "WEBP" plus the padded VP8L chunk, as in BuildAnimation.
  PutLe(file, static_cast<uint32_t>(body.size() + 4), 4);
  file.insert(file.end(), {'W', 'E', 'B', 'P'});
  file.insert(file.end(), body.begin(), body.end());

  AnimPtr anim = NewDecoder(file);
  ASSERT_NE(anim, nullptr);
  AnimSummary info;
  ASSERT_TRUE(WebPAnimDecoderGetInfo(anim.get(), &info));
  EXPECT_EQ(info.FrameTotal, 1u);
  EXPECT_EQ(info.Loops, 1u);
  EXPECT_EQ(info.Backdrop, 0xFFFFFFFFu);
  for (uint32_t r : info.Reserved) EXPECT_EQ(r, 0u);
  uint8_t* canvas;
  int32_t timestamp = -1;
  ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  EXPECT_EQ(timestamp, 0);
  EXPECT_EQ(PixelAt(canvas, 3, 2, 1), kGreen);
  EXPECT_FALSE(WebPAnimDecoderHasMoreFrames(anim.get()));
}

}  // namespace
