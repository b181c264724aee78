// Encoder under allocation failure, and the absence of allocation while
// pixels are written.
#include <unistd.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "egif_test_util.h"
#include "fail_alloc.h"
#include "gif_codec.h"

namespace {

using egif_test::Bytes;
using egif_test::Sink;

// A sink whose storage is reserved up front, so that only the library's
// allocations meet an armed failure.
struct ReservedSink : Sink {
  ReservedSink() {
    bytes.reserve(1 << 20);
    writes.reserve(1 << 16);
  }
};

#define REQUIRE_FAIL_ALLOC() \
  if (!fail_alloc::kSupported) GTEST_SKIP() << "allocator is owned by the sanitizer"

TEST(EGifAlloc, OpensReleaseWhatTheyMadeWhenMemoryIsShort) {
  REQUIRE_FAIL_ALLOC();
  // Record, state, hash table and the compressor's dictionary: each of the
  // four may fail.
  for (long n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    Sink sink;
    const long live = fail_alloc::live;
    int error = -1;
    fail_alloc::FailAfter(n);
    EXPECT_EQ(EGifOpen(&sink, egif_test::SinkWrite, &error), nullptr);
    fail_alloc::Off();
    EXPECT_EQ(error, GifEncOutOfMemory);
    EXPECT_EQ(fail_alloc::live, live);
  }

  // By name: the file stays, the descriptor is closed.
  const std::string path = "/tmp/egif_alloc_" + std::to_string(getpid()) + ".gif";
  unlink(path.c_str());
  int error = -1;
  fail_alloc::FailAfter(0);
  EXPECT_EQ(EGifOpenFileName(path.c_str(), true, &error), nullptr);
  fail_alloc::Off();
  EXPECT_EQ(error, GifEncOutOfMemory);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  unlink(path.c_str());
}

TEST(EGifAlloc, MapCopiesThatFail) {
  REQUIRE_FAIL_ALLOC();
  GifColorMap* map = egif_test::GrayMap(4);
  {
    ReservedSink sink;
    GifFile* gif = egif_test::OpenSink(&sink);
    fail_alloc::FailAfter(0);
    EXPECT_EQ(EGifPutScreenDesc(gif, 1, 1, 8, 0, map), GifFail);
    fail_alloc::Off();
    EXPECT_EQ(gif->ErrorCode, GifEncOutOfMemory);
    EXPECT_EQ(gif->GlobalColorMap, nullptr);
    EXPECT_EQ(sink.bytes.size(), 6u);  // the signature only
    EGifCloseFile(gif, nullptr);
  }
  {
    ReservedSink sink;
    GifFile* gif = egif_test::OpenSink(&sink);
    fail_alloc::FailAfter(1);  // the entries of the copy
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, 1, 1, false, map), GifFail);
    fail_alloc::Off();
    EXPECT_EQ(gif->ErrorCode, GifEncOutOfMemory);
    EXPECT_EQ(gif->CurrentImage.LocalColorMap, nullptr);
    EXPECT_TRUE(sink.bytes.empty());
    EGifCloseFile(gif, nullptr);
  }
  GifFreeMapObject(map);
}

TEST(EGifAlloc, GraphicControlAppendThatFailsLeavesTheModel) {
  REQUIRE_FAIL_ALLOC();
  Sink sink;
  GifFile* gif = egif_test::OpenSink(&sink);
  GifSavedImage* image = egif_test::AddImage(gif, 1, 1, {0});
  const GifByte comment[1] = {'c'};
  GifAddExtensionBlock(&image->ExtensionCount, &image->Extensions, 0xFE, 1, comment);
  const GifGraphicsControl gcb = {1, false, 5, -1};
  for (long n = 0; n < 2; ++n) {  // the grown list, then the block's data
    SCOPED_TRACE(n);
    fail_alloc::FailAfter(n);
    EXPECT_EQ(EGifGCBToSavedExtension(&gcb, gif, 0), GifFail);
    fail_alloc::Off();
    EXPECT_EQ(gif->Images[0].ExtensionCount, 1);
  }
  ASSERT_EQ(EGifGCBToSavedExtension(&gcb, gif, 0), GifOk);
  EXPECT_EQ(gif->Images[0].ExtensionCount, 2);
  GifFreeSavedImages(gif);
  EGifCloseFile(gif, nullptr);
}

// Pixels, rows and images without a local map of their own cost no
// allocation: the dictionary is made once per handle and cleared in place.
TEST(EGifAlloc, NoAllocationPerPixelRowOrImage) {
  REQUIRE_FAIL_ALLOC();
  Bytes pixels(200 * 150);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 31) ^ (i >> 7));

  ReservedSink sink;
  GifFile* gif = egif_test::OpenSink(&sink);
  GifColorMap* map = egif_test::GrayMap(256);
  ASSERT_EQ(EGifPutScreenDesc(gif, 200, 150, 8, 0, map), GifOk);
  GifFreeMapObject(map);
  fail_alloc::FailAfter(0);  // any allocation from here on would fail
  for (int image = 0; image < 3; ++image) {
    ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, 200, 150, image == 1, nullptr), GifOk);
    for (int row = 0; row < 150; ++row) {
      ASSERT_EQ(EGifPutLine(gif, pixels.data() + row * 200, 200), GifOk);
    }
  }
  ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, 3, 1, false, nullptr), GifOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(EGifPutPixel(gif, 7), GifOk);
  EXPECT_EQ(fail_alloc::countdown, 0);  // still armed: nothing was allocated
  fail_alloc::Off();
  EXPECT_EQ(EGifCloseFile(gif, nullptr), GifOk);

  // The whole-file writer: the model's own global map is written as held.
  ReservedSink spewed;
  gif = egif_test::OpenSink(&spewed);
  gif->ScreenWidth = 200;
  gif->ScreenHeight = 150;
  gif->ColorResolution = 8;
  gif->GlobalColorMap = egif_test::GrayMap(256);
  for (int image = 0; image < 3; ++image) egif_test::AddImage(gif, 200, 150, pixels, image == 2);
  fail_alloc::FailAfter(0);
  EXPECT_EQ(EGifSpew(gif, nullptr), GifOk);
  EXPECT_EQ(fail_alloc::countdown, 0);
  fail_alloc::Off();
}

}  // namespace
