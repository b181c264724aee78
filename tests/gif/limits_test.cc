// Caller-set limits on what one read handle decodes: each bomb of the
// resource-bounds document is refused at its descriptor, quickly and with
// nothing of it allocated, and an input exactly at a limit is accepted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gif_codec.h"
#include "stream_builder.h"

namespace {

using gifbuild::Bytes;
using gifbuild::Reader;

// A 35-byte file declaring a 65535x32767 image (a 2 GiB raster) with four
// bytes of LZW data and nothing after them.
Bytes HugeImageBomb() {
  Bytes b = gifbuild::Screen(65535, 65535, 0x80);  // 2-entry global map
  b.push_back(0x2C);
  gifbuild::Put16(&b, 0);
  gifbuild::Put16(&b, 0);
  gifbuild::Put16(&b, 65535);
  gifbuild::Put16(&b, 32767);
  b.push_back(0);  // no local map, not interlaced
  b.push_back(2);  // minimum code size
  const Bytes data = {0x04, 0x8C, 0x2D, 0x99, 0x00};  // one sub-block, then the file ends
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// `count` images of 1x1 after one screen.
Bytes ManyImages(int count) {
  Bytes b = gifbuild::Screen(1, 1, 0x80);
  for (int i = 0; i < count; ++i) gifbuild::Image(&b, 0, 0, 1, 1, 0, {1});
  gifbuild::Trailer(&b);
  return b;
}

struct Outcome {
  int result;
  int status;
  int images;
};

Outcome Slurp(const Bytes& bytes, const GifLimits* limits) {
  Reader r;
  r.bytes = bytes;
  GifFile* gif = gifbuild::Open(&r);
  EXPECT_NE(gif, nullptr);
  if (gif == nullptr) return {GifFail, -1, -1};
  EXPECT_EQ(DGifSetLimits(gif, limits), GifOk);
  const int result = DGifSlurp(gif);
  const Outcome out{result, gif->ErrorCode, gif->ImageTotal};
  DGifCloseFile(gif, nullptr);
  return out;
}

GifLimits Limits(uint64_t image_pixels, uint64_t total_pixels, uint32_t images) {
  GifLimits limits{};
  limits.MaxImagePixels = image_pixels;
  limits.MaxTotalPixels = total_pixels;
  limits.MaxImages = images;
  return limits;
}

TEST(DGifSetLimits, EachBombIsRefusedAndTheLimitItselfAccepted) {
  const Bytes huge = HugeImageBomb();
  ASSERT_EQ(huge.size(), 35u);
  const Bytes many = ManyImages(100000);
  // The same at a size a sanitizer run reads in moments: growing the image
  // array by one entry per image copies it whole under the sanitizer.
  const Bytes some = ManyImages(3000);
  const uint64_t huge_pixels = uint64_t{65535} * 32767;
  struct Case {
    const char* name;
    const Bytes* input;
    GifLimits limits;
    Outcome want;
  };
  const Case kCases[] = {
      {"no limits: the huge image fails only when its data ends", &huge, GifLimits{},
       {GifFail, GifDecReadFailed, 0}},
      {"per image, 2^28", &huge, Limits(uint64_t{1} << 28, 0, 0),
       {GifFail, GifDecLimitExceeded, 0}},
      {"per image, exactly the image", &huge, Limits(huge_pixels, 0, 0),
       {GifFail, GifDecReadFailed, 0}},
      {"total, one pixel short", &huge, Limits(0, huge_pixels - 1, 0),
       {GifFail, GifDecLimitExceeded, 0}},
      {"image count, 1000", &many, Limits(0, 0, 1000), {GifFail, GifDecLimitExceeded, 1000}},
      {"total, 1000", &many, Limits(0, 1000, 0), {GifFail, GifDecLimitExceeded, 1000}},
      {"image count, exactly all", &some, Limits(0, 0, 3000), {GifOk, 0, 3000}},
      {"total, exactly all", &some, Limits(0, 3000, 0), {GifOk, 0, 3000}},
      {"total, one short", &some, Limits(0, 2999, 0), {GifFail, GifDecLimitExceeded, 2999}},
      {"per image, 1 pixel", &some, Limits(1, 0, 0), {GifOk, 0, 3000}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome got = Slurp(*c.input, &c.limits);
    EXPECT_EQ(got.result, c.want.result);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.images, c.want.images);
  }
  EXPECT_STREQ(GifErrorString(GifDecLimitExceeded), "Image exceeds a limit set by the caller");
}

// The record-level reads apply the same bounds, counted from the start of
// the stream; NULL lifts them; a write handle cannot take them.
TEST(DGifSetLimits, RecordReadsAndHandles) {
  Reader r;
  r.bytes = ManyImages(3);
  GifFile* gif = gifbuild::Open(&r);
  ASSERT_NE(gif, nullptr);
  GifRecordType type;
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  ASSERT_EQ(DGifGetImageHeader(gif), GifOk);
  GifByte pixel;
  ASSERT_EQ(DGifGetLine(gif, &pixel, 1), GifOk);
  const GifLimits two = Limits(0, 0, 2);
  ASSERT_EQ(DGifSetLimits(gif, &two), GifOk);
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  ASSERT_EQ(DGifGetImageDesc(gif), GifOk);
  ASSERT_EQ(DGifGetLine(gif, &pixel, 1), GifOk);
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  EXPECT_EQ(DGifGetImageDesc(gif), GifFail) << "the third image of the stream";
  EXPECT_EQ(gif->ErrorCode, GifDecLimitExceeded);
  EXPECT_EQ(gif->ImageTotal, 1);
  DGifCloseFile(gif, nullptr);

  r.pos = 0;
  gif = gifbuild::Open(&r);
  ASSERT_NE(gif, nullptr);
  const GifLimits one = Limits(0, 0, 1);
  ASSERT_EQ(DGifSetLimits(gif, &one), GifOk);
  ASSERT_EQ(DGifSetLimits(gif, nullptr), GifOk);
  EXPECT_EQ(DGifSlurp(gif), GifOk);
  EXPECT_EQ(gif->ImageTotal, 3);
  DGifCloseFile(gif, nullptr);

  EXPECT_EQ(DGifSetLimits(nullptr, &one), GifFail);
  GifFile* writer = EGifOpen(nullptr, [](GifFile*, const GifByte*, int n) { return n; }, nullptr);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(DGifSetLimits(writer, &one), GifFail);
  EXPECT_EQ(writer->ErrorCode, GifDecNotReadable);
  EGifCloseFile(writer, nullptr);
}

// The animation decoder checks a whole pass in New, the canvas included,
// before it allocates the canvas; at the limits it decodes every frame, and
// again after a reset.
TEST(GifAnimDecoderNewLimited, RefusesBeforeTheCanvasAndPlaysAtTheLimit) {
  Bytes huge_screen = gifbuild::Screen(65535, 65535, 0x80);  // a 16 GiB canvas
  gifbuild::Image(&huge_screen, 0, 0, 1, 1, 0, {1});
  gifbuild::Trailer(&huge_screen);
  const Bytes many = ManyImages(100000);
  const Bytes some = ManyImages(300);
  struct Case {
    const char* name;
    const Bytes* input;
    GifLimits limits;
    int status;  // GifSucceeded: decodes
  };
  const Case kCases[] = {
      {"canvas above the image bound", &huge_screen, Limits(uint64_t{1} << 28, 0, 0),
       GifDecLimitExceeded},
      {"image count", &many, Limits(0, 0, 1000), GifDecLimitExceeded},
      {"total pixels", &many, Limits(0, 99999, 0), GifDecLimitExceeded},
      {"count exactly", &some, Limits(0, 0, 300), GifSucceeded},
      {"total exactly, canvas exactly", &some, Limits(1, 300, 0), GifSucceeded},
      {"total one short", &some, Limits(0, 299, 0), GifDecLimitExceeded},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int error = GifSucceeded;
    GifAnimDecoder* dec = GifAnimDecoderNewLimited(c.input->data(), c.input->size(), GifAnimRgba,
                                                   &c.limits, &error);
    if (c.status != GifSucceeded) {
      EXPECT_EQ(dec, nullptr);
      EXPECT_EQ(error, c.status);
      continue;
    }
    ASSERT_NE(dec, nullptr) << GifErrorString(error);
    for (int pass = 0; pass < 2; ++pass) {
      int frames = 0;
      while (GifAnimDecoderHasMoreFrames(dec)) {
        GifByte* canvas = nullptr;
        int32_t end = 0;
        ASSERT_EQ(GifAnimDecoderGetNext(dec, &canvas, &end), GifOk);
        ++frames;
      }
      EXPECT_EQ(frames, 300);
      GifAnimDecoderReset(dec);
    }
    GifAnimDecoderDelete(dec);
  }
}

}  // namespace
