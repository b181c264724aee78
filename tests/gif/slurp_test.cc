// Whole-file reads: extension attachment, interlacing, size checks, failure
// states, and the saved-image helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif_codec.h"
#include "stream_builder.h"

namespace {

using gifbuild::Bytes;
using gifbuild::Reader;

GifFile* Slurp(Reader* r, const Bytes& body, int* result, bool trailer = true) {
  r->bytes = gifbuild::Screen(64, 64, 0x81);
  r->bytes.insert(r->bytes.end(), body.begin(), body.end());
  if (trailer) gifbuild::Trailer(&r->bytes);
  GifFile* gif = gifbuild::Open(r);
  if (gif != nullptr) *result = DGifSlurp(gif);
  return gif;
}

std::string Describe(const GifExtensionBlock* blocks, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += std::to_string(blocks[i].FunctionCode) + ":" + std::to_string(blocks[i].Length) + " ";
  }
  return out;
}

TEST(DGifSlurp, ExtensionsGoToTheFollowingImage) {
  const Bytes gce = {0x05, 0x0A, 0x00, 0x03};
  Bytes body;
  gifbuild::Extension(&body, GifExtApplication, {Bytes(11, 'A'), Bytes{1, 0, 0}});
  gifbuild::Extension(&body, GifExtGraphicsControl, {gce});
  gifbuild::Extension(&body, GifExtComment, {});  // no sub-block: no entry
  gifbuild::Image(&body, 0, 0, 2, 2, 0, {0, 1, 2, 3});
  gifbuild::Image(&body, 1, 1, 1, 1, 0, {3});
  gifbuild::Extension(&body, GifExtComment, {Bytes{'h', 'i'}, Bytes{'!'}});
  Reader r;
  int result = GifFail;
  GifFile* gif = Slurp(&r, body, &result);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(result, GifOk) << GifErrorString(gif->ErrorCode);
  ASSERT_EQ(gif->ImageTotal, 2);
  const GifSavedImage& first = gif->Images[0];
  EXPECT_EQ(Describe(first.Extensions, first.ExtensionCount), "255:11 0:3 249:4 ");
  EXPECT_EQ(gif->Images[1].ExtensionCount, 0);
  EXPECT_EQ(gif->Images[1].Extensions, nullptr);
  EXPECT_EQ(Describe(gif->TrailingExtensions, gif->TrailingExtensionCount), "254:2 0:1 ");
  EXPECT_EQ(std::vector<GifByte>(first.Pixels, first.Pixels + 4), (std::vector<GifByte>{0, 1, 2, 3}));

  GifGraphicsControl gcb{};
  ASSERT_EQ(DGifSavedExtensionToGCB(gif, 0, &gcb), GifOk);
  EXPECT_EQ(gcb.Disposal, 1);
  EXPECT_EQ(gcb.DelayCentiseconds, 10);
  EXPECT_EQ(gcb.TransparentIndex, 3);
  // No graphic control: failure with the defaults in place.
  gcb = GifGraphicsControl{5, true, 5, 5};
  EXPECT_EQ(DGifSavedExtensionToGCB(gif, 1, &gcb), GifFail);
  EXPECT_EQ(gcb.Disposal, GifDisposeUnspecified);
  EXPECT_FALSE(gcb.WaitForInput);
  EXPECT_EQ(gcb.DelayCentiseconds, 0);
  EXPECT_EQ(gcb.TransparentIndex, GifNoTransparentIndex);
  // Out of range: the output is not touched.
  for (int index : {2, -1}) {
    gcb = GifGraphicsControl{5, true, 5, 5};
    EXPECT_EQ(DGifSavedExtensionToGCB(gif, index, &gcb), GifFail);
    EXPECT_EQ(gcb.Disposal, 5);
  }
  EXPECT_EQ(DGifCloseFile(gif, nullptr), GifOk);
}

// A second read on one handle (here over a stream wound back to its first
// record) must release the trailing list of the first, not drop it: the
// handle then holds exactly what one read leaves there, and the sanitizer
// run finds no block of the first comment unreleased.
TEST(DGifSlurp, ASecondReadReleasesTheFirstTrailingList) {
  Bytes body;
  gifbuild::Image(&body, 0, 0, 2, 2, 0, {0, 1, 1, 0});
  gifbuild::Extension(&body, GifExtComment, {Bytes{'a', 'b', 'c'}});
  Reader r;
  int result = GifFail;
  GifFile* gif = Slurp(&r, body, &result);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(result, GifOk);
  const size_t first_record = gifbuild::Screen(64, 64, 0x81).size();
  const GifExtensionBlock* first_list = gif->TrailingExtensions;
  ASSERT_NE(first_list, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    r.pos = first_record;
    ASSERT_EQ(DGifSlurp(gif), GifOk);
    EXPECT_EQ(Describe(gif->TrailingExtensions, gif->TrailingExtensionCount), "254:3 ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gif->TrailingExtensions[0].Data), 3),
              "abc");
  }
  // At the end of the stream the read fails; the list of the last good
  // read is released all the same and nothing stale stays counted.
  EXPECT_EQ(DGifSlurp(gif), GifFail);
  EXPECT_EQ(gif->TrailingExtensions, nullptr);
  EXPECT_EQ(gif->TrailingExtensionCount, 0);
  EXPECT_EQ(DGifCloseFile(gif, nullptr), GifOk);
}

// Interlaced rows come in passes (every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1) and land at their display rows.
TEST(DGifSlurp, InterlacedRowsLandInPlace) {
  for (int height : {1, 2, 3, 5, 8, 9, 17}) {
    SCOPED_TRACE(height);
    std::vector<int> stream_rows;
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = InterlacedOffset[pass]; row < height; row += InterlacedJumps[pass]) {
        stream_rows.push_back(row);
      }
    }
    ASSERT_EQ(static_cast<int>(stream_rows.size()), height);
    if (height == 5) {
      EXPECT_EQ(stream_rows, (std::vector<int>{0, 4, 2, 1, 3}));
    }
    // One column; the pixel of each stored row is its display row number.
    Bytes body;
    gifbuild::Image(&body, 0, 0, 1, height, 0x40, stream_rows, 5);
    Reader r;
    int result = GifFail;
    GifFile* gif = Slurp(&r, body, &result);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(result, GifOk) << GifErrorString(gif->ErrorCode);
    EXPECT_TRUE(gif->Images[0].Descriptor.Interlaced);
    for (int row = 0; row < height; ++row) EXPECT_EQ(gif->Images[0].Pixels[row], row);
    DGifCloseFile(gif, nullptr);
  }
}

// Rows wider than the slice the row shuffle works in move whole.
TEST(DGifSlurp, WideInterlacedImage) {
  const int width = 4096 + 300;
  const int height = 11;
  auto value = [](int row, int column) { return (row * 3 + column / 4096 + column % 2) % 32; };
  std::vector<int> stored;
  for (int pass = 0; pass < 4; ++pass) {
    for (int row = InterlacedOffset[pass]; row < height; row += InterlacedJumps[pass]) {
      for (int column = 0; column < width; ++column) stored.push_back(value(row, column));
    }
  }
  Bytes body;
  gifbuild::Image(&body, 0, 0, width, height, 0x40, stored, 5);
  Reader r;
  int result = GifFail;
  GifFile* gif = Slurp(&r, body, &result);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(result, GifOk) << GifErrorString(gif->ErrorCode);
  int wrong = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      wrong += gif->Images[0].Pixels[row * width + column] != value(row, column);
    }
  }
  EXPECT_EQ(wrong, 0);
  DGifCloseFile(gif, nullptr);
}

// An image that cannot be held fails the read with nothing stored; the
// images before it stay.
TEST(DGifSlurp, SizeChecks) {
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{0, 0}, Case{65535, 65535}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    Bytes body;
    gifbuild::Image(&body, 0, 0, 1, 1, 0, {1});
    gifbuild::Image(&body, 0, 0, c.width, c.height, 0, {1});
    Reader r;
    int result = GifOk;
    GifFile* gif = Slurp(&r, body, &result);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(result, GifFail);
    EXPECT_EQ(gif->ImageTotal, 1);
    EXPECT_EQ(gif->ErrorCode, GifSucceeded) << "no status for a size refusal";
    EXPECT_EQ(gif->Images[0].Pixels[0], 1);
    DGifCloseFile(gif, nullptr);
  }
}

TEST(DGifSlurp, NoImage) {
  Bytes body;
  gifbuild::Extension(&body, GifExtComment, {Bytes{'x'}});
  Reader r;
  int result = GifOk;
  GifFile* gif = Slurp(&r, body, &result);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(result, GifFail);
  EXPECT_EQ(gif->ErrorCode, GifDecNoImageDesc);
  EXPECT_EQ(gif->Images, nullptr);
  EXPECT_EQ(Describe(gif->TrailingExtensions, gif->TrailingExtensionCount), "254:1 ");
  DGifCloseFile(gif, nullptr);
}

// A stream cut inside the second image's data keeps the first image whole
// and the second image's extensions trailing; a stream without trailer
// fails at the next record introducer.
TEST(DGifSlurp, TruncatedStreams) {
  Bytes body;
  gifbuild::Image(&body, 0, 0, 2, 1, 0, {2, 3});
  gifbuild::Extension(&body, GifExtComment, {Bytes{'c'}});
  const size_t second = body.size();
  gifbuild::Image(&body, 0, 0, 40, 1, 0, std::vector<int>(40, 1));
  for (size_t cut : {second + 12, second + 16, body.size() - 1}) {
    SCOPED_TRACE(cut);
    Reader r;
    int result = GifOk;
    GifFile* gif = Slurp(&r, Bytes(body.begin(), body.begin() + static_cast<long>(cut)), &result,
                         false);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(result, GifFail);
    EXPECT_EQ(gif->ErrorCode, GifDecReadFailed);
    ASSERT_EQ(gif->ImageTotal, 1);
    EXPECT_EQ(gif->Images[0].Pixels[1], 3);
    EXPECT_EQ(gif->TrailingExtensionCount, 1);
    DGifCloseFile(gif, nullptr);
  }
  Reader r;
  int result = GifOk;
  GifFile* gif = Slurp(&r, body, &result, false);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(result, GifFail);
  EXPECT_EQ(gif->ErrorCode, GifDecReadFailed);
  EXPECT_EQ(gif->ImageTotal, 2);
  DGifCloseFile(gif, nullptr);
}

TEST(DGifDecreaseImageCounter, TakesBackTheLastImage) {
  Bytes body;
  gifbuild::Image(&body, 0, 0, 1, 1, 0x80, {1});
  gifbuild::Image(&body, 0, 0, 1, 1, 0x80, {0});
  Reader r;
  int result = GifFail;
  GifFile* gif = Slurp(&r, body, &result);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(result, GifOk);
  DGifDecreaseImageCounter(gif);
  EXPECT_EQ(gif->ImageTotal, 1);
  ASSERT_NE(gif->Images, nullptr);
  EXPECT_EQ(gif->Images[0].Pixels[0], 1);
  DGifDecreaseImageCounter(gif);
  EXPECT_EQ(gif->ImageTotal, 0);
  EXPECT_EQ(gif->Images, nullptr);
  DGifDecreaseImageCounter(gif);  // nothing left: nothing happens
  EXPECT_EQ(gif->ImageTotal, 0);
  DGifDecreaseImageCounter(nullptr);
  DGifCloseFile(gif, nullptr);
}

}  // namespace
