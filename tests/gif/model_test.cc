// Model primitives (colour maps, extension lists, saved-image release) and
// the shared helpers (status messages, checked array reallocation).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gif_codec.h"

namespace {

TEST(GifErrorString, KnownAndUnknownCodes) {
  struct Case {
    int code;
    const char* text;  // null: no message
  };
  const Case cases[] = {
      {0, nullptr},   {1, nullptr},   {100, nullptr}, {115, nullptr}, {200, nullptr},
      {211, nullptr}, {-1, nullptr},
      {101, "Failed to open given file"},
      {201, "Failed to open given file"},
      {113, "Image EOF detected before image complete"},
      {114, "Image exceeds a limit set by the caller"},
      {208, "Write failed (disk full?)"},
      {106, "Neither global nor local color map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const char* got = GifErrorString(c.code);
    if (c.text == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.text);
    }
  }
  for (int code = 101; code <= 114; ++code) EXPECT_NE(GifErrorString(code), nullptr) << code;
  for (int code = 201; code <= 210; ++code) EXPECT_NE(GifErrorString(code), nullptr) << code;
}

TEST(OpenbsdReallocarray, ZeroAndOverflow) {
  auto* block = static_cast<uint8_t*>(malloc(4));
  memcpy(block, "abcd", 4);
  // A request for nothing returns null and leaves the old block alone.
  errno = 0;
  EXPECT_EQ(openbsd_reallocarray(block, 0, 4), nullptr);
  EXPECT_EQ(openbsd_reallocarray(block, 4, 0), nullptr);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(memcmp(block, "abcd", 4), 0);
  // 2^32 x 2^32 overflows: null, ENOMEM, old block untouched.
  EXPECT_EQ(openbsd_reallocarray(block, uint64_t{1} << 32, uint64_t{1} << 32), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(memcmp(block, "abcd", 4), 0);
  // Growth keeps the contents.
  block = static_cast<uint8_t*>(openbsd_reallocarray(block, 8, 2));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memcmp(block, "abcd", 4), 0);
  free(block);
}

TEST(GifBitSize, Table) {
  const int cases[][2] = {{-5, 1}, {0, 1},   {1, 1},   {2, 1},   {3, 2},    {4, 2},
                          {5, 3},  {16, 4},  {17, 5},  {128, 7}, {129, 8},  {256, 8},
                          {257, 9}, {512, 9}, {100000, 9}};
  for (const auto& c : cases) EXPECT_EQ(GifBitSize(c[0]), c[1]) << c[0];
}

TEST(GifMakeMapObject, CountsAndContents) {
  for (int bad : {0, 1, 3, 100, 1024, -2}) EXPECT_EQ(GifMakeMapObject(bad, nullptr), nullptr) << bad;
  const int good[][2] = {{2, 1}, {4, 2}, {256, 8}, {512, 9}};
  for (const auto& c : good) {
    GifColorMap* map = GifMakeMapObject(c[0], nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->EntryCount, c[0]);
    EXPECT_EQ(map->Depth, c[1]);
    EXPECT_FALSE(map->Sorted);
    for (int i = 0; i < c[0]; ++i) {
      EXPECT_EQ(map->Entries[i].Red | map->Entries[i].Green | map->Entries[i].Blue, 0);
    }
    GifFreeMapObject(map);
  }
  GifRgb table[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  GifColorMap* map = GifMakeMapObject(4, table);
  ASSERT_NE(map, nullptr);
  table[0].Red = 99;  // the map holds its own copy
  EXPECT_EQ(map->Entries[0].Red, 1);
  EXPECT_EQ(map->Entries[3].Blue, 12);
  GifFreeMapObject(map);
  GifFreeMapObject(nullptr);
}

TEST(ExtensionList, AddAndFree) {
  int count = 0;
  GifExtensionBlock* blocks = nullptr;
  const GifByte first[3] = {1, 2, 3};
  ASSERT_EQ(GifAddExtensionBlock(&count, &blocks, GifExtComment, 3, first), GifOk);
  ASSERT_EQ(GifAddExtensionBlock(&count, &blocks, GifExtContinuation, 0, nullptr), GifOk);
  ASSERT_EQ(GifAddExtensionBlock(&count, &blocks, 0x42, 2, nullptr), GifOk);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(blocks[0].FunctionCode, GifExtComment);
  EXPECT_EQ(blocks[0].Length, 3);
  EXPECT_EQ(memcmp(blocks[0].Data, first, 3), 0);
  EXPECT_NE(blocks[0].Data, first);
  EXPECT_EQ(blocks[1].FunctionCode, GifExtContinuation);
  EXPECT_EQ(blocks[1].Length, 0);
  EXPECT_EQ(blocks[2].FunctionCode, 0x42);
  EXPECT_NE(blocks[2].Data, nullptr);  // left for the caller to fill
  GifFreeExtensions(&count, &blocks);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(blocks, nullptr);
  GifFreeExtensions(&count, &blocks);  // a second release does nothing

  // An absent array keeps its count on release, and restarts at one block
  // when appended to (a stale count never indexes past the new array).
  count = 5;
  GifFreeExtensions(&count, &blocks);
  EXPECT_EQ(count, 5);
  ASSERT_EQ(GifAddExtensionBlock(&count, &blocks, GifExtComment, 1, first), GifOk);
  EXPECT_EQ(count, 1);
  // A length the signed field cannot hold is refused, list unchanged.
  EXPECT_EQ(GifAddExtensionBlock(&count, &blocks, GifExtComment, 0x80000000u, nullptr), GifFail);
  EXPECT_EQ(count, 1);
  GifFreeExtensions(&count, &blocks);
}

// A handle-shaped record with `n` images, each owning a map, a raster and
// one extension block, as the decoder builds them.
GifFile* MakeModel(int n) {
  auto* gif = static_cast<GifFile*>(calloc(1, sizeof(GifFile)));
  gif->Images = static_cast<GifSavedImage*>(calloc(static_cast<size_t>(n), sizeof(GifSavedImage)));
  gif->ImageTotal = n;
  for (int i = 0; i < n; ++i) {
    GifSavedImage& image = gif->Images[i];
    image.Descriptor.Width = 2;
    image.Descriptor.Height = 1;
    image.Descriptor.LocalColorMap = GifMakeMapObject(2, nullptr);
    image.Pixels = static_cast<GifByte*>(malloc(2));
    image.Pixels[0] = static_cast<GifByte>(i);
    const GifByte data[1] = {static_cast<GifByte>(i)};
    GifAddExtensionBlock(&image.ExtensionCount, &image.Extensions, GifExtComment, 1, data);
  }
  return gif;
}

TEST(SavedImages, FreeLastAndFreeAll) {
  GifFile* gif = MakeModel(3);
  GifSavedImage* array = gif->Images;
  FreeLastSavedImage(gif);
  EXPECT_EQ(gif->ImageTotal, 2);
  EXPECT_EQ(gif->Images, array);
  EXPECT_EQ(gif->Images[1].Pixels[0], 1);
  EXPECT_EQ(gif->Images[1].Extensions[0].Data[0], 1);
  // With no image counted nothing is touched.
  gif->ImageTotal = 0;
  FreeLastSavedImage(gif);
  EXPECT_EQ(gif->Images, array);
  gif->ImageTotal = 2;
  GifFreeSavedImages(gif);
  EXPECT_EQ(gif->Images, nullptr);
  EXPECT_EQ(gif->ImageTotal, 0);
  GifFreeSavedImages(gif);
  GifFreeSavedImages(nullptr);
  FreeLastSavedImage(nullptr);
  free(gif);
}

}  // namespace
