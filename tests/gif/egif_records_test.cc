// Encoder record layer: opens, signature choice, screen and image
// descriptors, extensions, comments, graphic-control packing and close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "egif_test_util.h"
#include "gif_codec.h"
#include "gif_expect.h"
#include "gif_state.h"

namespace {

using egif_test::Bytes;
using egif_test::Hex;
using egif_test::Sink;
using egif_test::ToHex;

// Builds a per-process path under $TMPDIR, or /tmp when that is unset, so runs of this binary in
// parallel do not share files; the name suffix keeps each test's file apart.
std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/egif_records_" +
         std::to_string(getpid()) + "_" + name;
}

// Writes the text with fputs, so it stops at the first NUL byte. A failed fopen ends only this
// helper through ASSERT_NE, not the calling test.
void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs(text.c_str(), f);
  fclose(f);
}

// A callback handle with its output recorded; closes on scope exit.
struct Writer {
  // Receives every byte the handle writes, along with the size of each separate write call.
  Sink sink;
  GifFile* gif;
  Writer() : gif(egif_test::OpenSink(&sink)) {}
  // Tests attach saved images and trailing extensions to the model, so these are released before
  // the close. The close also writes the trailer, after any Out() taken in the test body.
  ~Writer() {
    if (gif != nullptr) {
      GifFreeSavedImages(gif);
      GifFreeExtensions(&gif->TrailingExtensionCount, &gif->TrailingExtensions);
      EGifCloseFile(gif, nullptr);
    }
  }
  // Hex of everything written so far, compared against the expected byte strings below.
  std::string Out() const { return ToHex(sink.bytes); }
};

TEST(EGifOpen, FileNameCreatesExclusiveOrTruncates) {
  const std::string path = TempPath("open.gif");
  unlink(path.c_str());
  // The old mask is kept so it can be restored once both permission checks are done.
  const mode_t old_mask = umask(0022);
  int error = -1;
  GifFile* gif = EGifOpenFileName(path.c_str(), true, &error);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(error, -1);  // a successful open leaves the out-parameter alone
  EXPECT_EQ(gif->ErrorCode, GifSucceeded);
  // Exactly the write flag: no screen or image descriptor has been put yet.
  EXPECT_EQ(gif->Internal->Flags, GifStateWrite);
  EXPECT_NE(gif->Internal->Stream, nullptr);
  EXPECT_EQ(gif->Internal->WriteFn, nullptr);
  EXPECT_FALSE(gif->Internal->Is89a);
  EXPECT_EQ(gif->ImageTotal, 0);
  EXPECT_EQ(gif->Images, nullptr);
  EXPECT_EQ(EGifCloseFile(gif, &error), GifOk);
  EXPECT_EQ(error, GifSucceeded);
  // Nothing was put, so the close writes only the one-byte trailer.
  EXPECT_EQ(testutil::ReadFileBytes(path), Bytes{0x3B});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // 0600 under a 0022 mask stays 0600, because the mask clears no owner bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Exclusive on an existing file: refused, file untouched.
  WriteFile(path, "keep me");
  error = -1;
  EXPECT_EQ(EGifOpenFileName(path.c_str(), true, &error), nullptr);
  EXPECT_EQ(error, GifEncOpenFailed);
  // Still the seven bytes of "keep me": the refused exclusive open did not truncate the file.
  EXPECT_EQ(testutil::ReadFileBytes(path).size(), 7u);

  // Without the flag the file is truncated at the open.
  gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  // A non-exclusive open truncates at once, before anything is written.
  EXPECT_TRUE(testutil::ReadFileBytes(path).empty());
  EGifCloseFile(gif, nullptr);
  unlink(path.c_str());

  // The umask applies to the 0600 bits.
  umask(0277);
  // Worked through the mask: 0600 & ~0277 leaves 0400, so the owner-write bit is cleared too.
  gif = EGifOpenFileName(path.c_str(), true, &error);
  ASSERT_NE(gif, nullptr);
  EGifCloseFile(gif, nullptr);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  unlink(path.c_str());
  umask(old_mask);

  error = -1;
  // A path in a directory that does not exist fails with the open error.
  EXPECT_EQ(EGifOpenFileName("/nonexistent-dir/x.gif", false, &error), nullptr);
  EXPECT_EQ(error, GifEncOpenFailed);
  // A null path with a null error pointer must return null without writing through the pointer.
  EXPECT_EQ(EGifOpenFileName(nullptr, false, nullptr), nullptr);
}

TEST(EGifOpen, HandlesThatCouldNotWriteAreRefused) {
  // A descriptor open for reading only cannot carry a "wb" stream; the
  // descriptor stays the caller's.
  const std::string path = TempPath("readonly.gif");
  WriteFile(path, "x");
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int error = -1;
  // A descriptor opened O_RDONLY cannot back a stream opened for writing.
  EXPECT_EQ(EGifOpenFileHandle(fd, &error), nullptr);
  EXPECT_EQ(error, GifEncOpenFailed);
  // F_GETFD still succeeds, which shows the refused open did not close the caller's descriptor.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
  unlink(path.c_str());

  error = -1;
  EXPECT_EQ(EGifOpenFileHandle(-1, &error), nullptr);
  EXPECT_EQ(error, GifEncOpenFailed);

  // A callback open without a callback would have nowhere to write.
  error = -1;
  EXPECT_EQ(EGifOpen(nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, GifEncOpenFailed);
}

TEST(EGifOpen, CallbackHandleAndClose) {
  Sink sink;
  int error = -1;
  GifFile* gif = EGifOpen(&sink, egif_test::SinkWrite, &error);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(error, -1);
  // The context passed to EGifOpen is kept as UserContext, which is how the write callback finds
  // the sink.
  EXPECT_EQ(gif->UserContext, &sink);
  // A callback handle has no stdio stream behind it.
  EXPECT_EQ(gif->Internal->Stream, nullptr);
  EXPECT_EQ(gif->PixelAspect, 0);
  EXPECT_TRUE(sink.bytes.empty());  // an open writes nothing
  EXPECT_EQ(EGifCloseFile(gif, &error), GifOk);
  EXPECT_EQ(error, GifSucceeded);
  EXPECT_EQ(sink.bytes, Bytes{0x3B});

  error = 55;
  // With no handle there is nothing to report into, so the caller's error value stays 55.
  EXPECT_EQ(EGifCloseFile(nullptr, &error), GifFail);
  EXPECT_EQ(error, 55);
}

TEST(EGifClose, FailuresReleaseTheHandle) {
  // A stream whose descriptor was closed behind its back: fclose fails.
  const std::string path = TempPath("close.gif");
  int error = -1;
  GifFile* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  // Closing the descriptor under the stream makes the later fclose fail, and that failure is
  // reported as GifEncCloseFailed.
  close(gif->Internal->FileDescriptor);
  EXPECT_EQ(EGifCloseFile(gif, &error), GifFail);
  EXPECT_EQ(error, GifEncCloseFailed);
  unlink(path.c_str());

  // Not a write handle: refused, but nothing leaks (checked under ASan).
  Sink sink;
  gif = egif_test::OpenSink(&sink);
  gif->GlobalColorMap = egif_test::GrayMap(4);
  // Marking the handle as a reader makes the close refuse it. The global map set above must still
  // be freed, so a leak would show under ASan.
  gif->Internal->Flags = GifStateRead;
  error = -1;
  EXPECT_EQ(EGifCloseFile(gif, &error), GifFail);
  EXPECT_EQ(error, GifEncNotWritable);
  // A refused close writes no trailer.
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(EGifVersion, ChosenFromTheModelsExtensionCodes) {
  struct Case {
    const char* name;
    std::vector<int> image_codes, trailing_codes;
    bool set_first, set_value;
    const char* expected;
  };
  // Labels 0x00 and 0x02 leave the version at 87a. Graphic control (0xF9), plain text (0x01),
  // application (0xFF) and comment (0xFE) each raise it to 89a, whether on an image or trailing.
  // Setting the version to false cannot lower it below what the blocks need, while setting it to
  // true forces 89a.
  const Case kCases[] = {
      {"no blocks", {}, {}, false, false, "GIF87a"},
      {"continuation and unknown labels only", {0x00, 0x02}, {0x02}, false, false, "GIF87a"},
      {"graphic control on an image", {0xF9}, {}, false, false, "GIF89a"},
      {"plain text trailing", {}, {0x01}, false, false, "GIF89a"},
      {"application trailing", {}, {0xFF}, false, false, "GIF89a"},
      {"set false cannot undo a comment", {}, {0xFE}, true, false, "GIF89a"},
      {"set true without blocks", {}, {}, true, true, "GIF89a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Writer w;
    // The image has no pixels: its blocks still count.
    GifSavedImage* image = egif_test::AddImage(w.gif, 2, 2, {});
    const GifByte data[4] = {0, 0, 0, 0};
    for (int code : c.image_codes) {
      GifAddExtensionBlock(&image->ExtensionCount, &image->Extensions, code, 4, data);
    }
    for (int code : c.trailing_codes) {
      GifAddExtensionBlock(&w.gif->TrailingExtensionCount, &w.gif->TrailingExtensions, code, 4,
                           data);
    }
    // Only the last two cases call the setter; the rest test the choice made from the blocks
    // alone.
    if (c.set_first) EGifSetGifVersion(w.gif, c.set_value);
    EXPECT_STREQ(EGifGetGifVersion(w.gif), c.expected);
  }
}

TEST(EGifScreenDesc, Bytes) {
  struct Case {
    const char* name;
    int map_size;  // 0: no map
    bool sorted;
    const char* expected;  // without the table
  };
  // Signature "GIF87a", then width 10 and height 5 as little-endian pairs (0A 00, 05 00). The
  // packed byte is F1: 0x80 marks the global map, 0x70 is colour resolution 8 - 1 shifted by four,
  // and 1 is the size field for 2^(1+1) = 4 entries. A sorted map adds 0x08 (F9). With no map the
  // byte is 77. Background and aspect are both 00.
  const Case kCases[] = {
      {"unsorted 4-entry map", 4, false, "47 49 46 38 37 61 0A 00 05 00 F1 00 00"},
      {"sorted 4-entry map", 4, true, "47 49 46 38 37 61 0A 00 05 00 F9 00 00"},
      {"no map", 0, false, "47 49 46 38 37 61 0A 00 05 00 77 00 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Writer w;
    GifColorMap* map = nullptr;
    if (c.map_size != 0) {
      map = egif_test::MakeMap({0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
      map->Sorted = c.sorted;
    }
    ASSERT_EQ(EGifPutScreenDesc(w.gif, 10, 5, 8, 0, map), GifOk);
    std::string expected = c.expected;
    // The four entries follow, three bytes each, in the order MakeMap was given.
    if (map != nullptr) expected += " 00 00 00 FF 00 00 00 FF 00 00 00 FF";
    EXPECT_EQ(w.Out(), expected);
    // The handle keeps a copy, which is unsorted like every new map.
    if (map != nullptr) {
      ASSERT_NE(w.gif->GlobalColorMap, nullptr);
      EXPECT_NE(w.gif->GlobalColorMap, map);
      // The copy drops the Sorted flag, even when the caller's map was sorted.
      EXPECT_FALSE(w.gif->GlobalColorMap->Sorted);
      // Writes made: 6 for the signature, 2 each for width and height, 3 for packed, background
      // and aspect, then one 3-byte write per colour entry.
      EXPECT_EQ(w.sink.writes, (std::vector<int>{6, 2, 2, 3, 3, 3, 3, 3}));
    } else {
      EXPECT_EQ(w.gif->GlobalColorMap, nullptr);
    }
    EXPECT_EQ(w.gif->ScreenWidth, 10);
    // A successful screen descriptor adds GifStateScreen to the flags.
    EXPECT_EQ(w.gif->Internal->Flags, GifStateWrite | GifStateScreen);
    GifFreeMapObject(map);
  }
}

TEST(EGifScreenDesc, Refusals) {
  {
    SCOPED_TRACE("a 3-entry map is refused after the signature");
    Writer w;
    GifRgb entries[3] = {};
    // A count of 3 is not a power of two. It is refused only after the signature has gone out, and
    // it is reported as out of memory.
    GifColorMap three = {3, 2, false, entries};
    EXPECT_EQ(EGifPutScreenDesc(w.gif, 1, 1, 8, 0, &three), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncOutOfMemory);
    EXPECT_EQ(w.Out(), "47 49 46 38 37 61");
    EXPECT_EQ(w.gif->GlobalColorMap, nullptr);
    EXPECT_EQ(w.gif->Internal->Flags & GifStateScreen, 0);
  }
  {
    SCOPED_TRACE("a 512-entry map cannot be carried: nothing is written");
    Writer w;
    // 512 entries do not fit the 3-bit size field, and this check comes before any byte, even the
    // signature.
    GifColorMap* big = GifMakeMapObject(512, nullptr);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(EGifPutScreenDesc(w.gif, 1, 1, 8, 0, big), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncOutOfMemory);
    EXPECT_TRUE(w.sink.bytes.empty());
    GifFreeMapObject(big);
  }
  {
    SCOPED_TRACE("the second call writes nothing");
    Writer w;
    ASSERT_EQ(EGifPutScreenDesc(w.gif, 1, 1, 8, 0, nullptr), GifOk);
    const size_t written = w.sink.bytes.size();
    // A second screen descriptor is refused before any output.
    EXPECT_EQ(EGifPutScreenDesc(w.gif, 1, 1, 8, 0, nullptr), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncHasScreenDesc);
    EXPECT_EQ(w.sink.bytes.size(), written);
  }
  {
    SCOPED_TRACE("short write of the signature");
    Writer w;
    // A 3-byte budget cannot hold the 6-byte signature. The budget is set back to -1 afterwards so
    // the close in the destructor can write.
    w.sink.budget = 3;
    EXPECT_EQ(EGifPutScreenDesc(w.gif, 1, 1, 8, 0, nullptr), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncWriteFailed);
    w.sink.budget = -1;
  }
  {
    SCOPED_TRACE("short write of a colour entry");
    Writer w;
    GifColorMap* map = egif_test::GrayMap(4);
    // 13 bytes cover the signature and the screen fields; the 4 bytes after them let the first
    // 3-byte entry through and cut the second short.
    w.sink.budget = 13 + 4;
    EXPECT_EQ(EGifPutScreenDesc(w.gif, 1, 1, 8, 0, map), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncWriteFailed);
    // A screen whose colour table was not fully written is not marked as put.
    EXPECT_EQ(w.gif->Internal->Flags & GifStateScreen, 0);
    w.sink.budget = -1;
    GifFreeMapObject(map);
  }
}

TEST(EGifScreenDesc, TheHandlesOwnMapIsKept) {
  Writer w;
  GifColorMap* own = egif_test::GrayMap(2);
  w.gif->GlobalColorMap = own;
  // The map passed is the handle's own pointer, so it is kept as it is, with no copy made and
  // nothing freed.
  ASSERT_EQ(EGifPutScreenDesc(w.gif, 3, 3, 1, 1, own), GifOk);
  EXPECT_EQ(w.gif->GlobalColorMap, own);  // neither copied nor released
  // Width and height 3 (03 00 03 00). Packed 0x80 gives colour resolution 1 → 0, and size field 0
  // for 2 entries. Background is 01 and aspect 00, then black and white.
  EXPECT_EQ(w.Out(), "47 49 46 38 37 61 03 00 03 00 80 01 00 00 00 00 FF FF FF");
}

TEST(EGifImageDesc, Bytes) {
  struct Case {
    const char* name;
    int map_size;  // local map; 0: none
    bool interlaced;
    const char* expected;  // descriptor without the table and data
  };
  // 2C opens an image descriptor, with left 1, top 2, width 259 = 0x0103 (03 01) and height 4.
  // 0x80 | 7 marks a 256-entry local map (87), interlace adds 0x40 (C7), and 2 entries give size
  // field 0 (80).
  const Case kCases[] = {
      {"256-entry map", 256, false, "2C 01 00 02 00 03 01 04 00 87"},
      {"256-entry map, interlaced", 256, true, "2C 01 00 02 00 03 01 04 00 C7"},
      {"2-entry map", 2, false, "2C 01 00 02 00 03 01 04 00 80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Writer w;
    GifColorMap* map = egif_test::GrayMap(c.map_size);
    ASSERT_EQ(EGifPutImageDesc(w.gif, 1, 2, 259, 4, c.interlaced, map), GifOk);
    const size_t table = 3 * static_cast<size_t>(c.map_size);
    // Ten descriptor bytes, the table, then the single LZW minimum code size byte.
    ASSERT_EQ(w.sink.bytes.size(), 10 + table + 1);
    EXPECT_EQ(ToHex(Bytes(w.sink.bytes.begin(), w.sink.bytes.begin() + 10)), c.expected);
    // The code size is at least 2, so maps of up to four entries give 2; 256 entries give
    // GifBitSize(256).
    EXPECT_EQ(w.sink.bytes.back(), c.map_size <= 4 ? 2 : GifBitSize(c.map_size));  // code size
    // Pixels still expected for this image: 259 × 4 = 1036.
    EXPECT_EQ(w.gif->Internal->PixelsLeft, 259u * 4u);
    EXPECT_NE(w.gif->CurrentImage.LocalColorMap, map);
    EXPECT_TRUE(w.gif->CurrentImage.Interlaced == c.interlaced);
    GifFreeMapObject(map);
  }
}

TEST(EGifImageDesc, WithoutAnyMap) {
  for (bool interlaced : {false, true}) {
    Writer w;
    EXPECT_EQ(EGifPutImageDesc(w.gif, 0, 0, 4, 4, interlaced, nullptr), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncNoColorMap);
    // The descriptor bytes are written before the missing map is found. With no map, only the
    // interlace bit 0x40 can be set.
    EXPECT_EQ(w.Out(), interlaced ? "2C 00 00 00 00 04 00 04 00 40"
                                  : "2C 00 00 00 00 04 00 04 00 00");
    EXPECT_EQ(w.gif->Internal->Flags & GifStateImage, 0);
  }
}

TEST(EGifImageDesc, OutstandingPixels) {
  Writer w;
  GifColorMap* map = egif_test::GrayMap(4);
  ASSERT_EQ(EGifPutImageDesc(w.gif, 0, 0, 4, 4, false, map), GifOk);
  // The previous image is left unfinished; a new descriptor is accepted.
  ASSERT_EQ(EGifPutImageDesc(w.gif, 0, 0, 2, 2, false, map), GifOk);
  // The new 2 × 2 descriptor replaces the count that was outstanding: 4 pixels left.
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 4u);

  // Only more than 0xFFFF0000 outstanding pixels block a descriptor.
  w.gif->Internal->PixelsLeft = 0xFFFF0000u;
  ASSERT_EQ(EGifPutImageDesc(w.gif, 0, 0, 2, 2, false, map), GifOk);
  w.gif->Internal->PixelsLeft = 0xFFFF0001u;
  EXPECT_EQ(EGifPutImageDesc(w.gif, 0, 0, 2, 2, false, map), GifFail);
  EXPECT_EQ(w.gif->ErrorCode, GifEncHasImageDesc);
  w.gif->Internal->PixelsLeft = 4;

  GifFreeMapObject(map);
}

// The stream holds sizes and positions in 16 bits: anything outside
// 0..65535 would be written as its low bits (65537 as 1) and read back as
// another picture, so it is refused before a byte of the record is written,
// and the handle's fields keep what they held.
TEST(EGifDescriptors, SixteenBitFieldsAreRangeChecked) {
  struct Case { int left, top, width, height; bool ok; };
  constexpr Case kCases[] = {
      {0, 0, 65535, 65535, true}, {65535, 65535, 1, 1, true}, {0, 0, 0, 0, true},
      {0, 0, 65536, 1, false},    {0, 0, 65537, 1, false},    {0, 0, 1, 65536, false},
      {0, 0, -1, 1, false},       {0, 0, 1, -1, false},       {65536, 0, 1, 1, false},
      {0, -1, 1, 1, false},       {-1, 0, 1, 1, false},       {0, 70000, 1, 1, false},
  };
  GifColorMap* map = egif_test::GrayMap(4);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " " << c.width << "x"
                                    << c.height);
    {
      Writer w;
      const size_t before = w.sink.bytes.size();
      const int result = EGifPutImageDesc(w.gif, c.left, c.top, c.width, c.height, false, map);
      EXPECT_EQ(result, c.ok ? GifOk : GifFail);
      if (!c.ok) {
        EXPECT_EQ(w.gif->ErrorCode, GifEncDataTooBig);
        EXPECT_EQ(w.sink.bytes.size(), before);
        // The refused values are not stored: CurrentImage.Width keeps its initial 0.
        EXPECT_EQ(w.gif->CurrentImage.Width, 0);
        EXPECT_EQ(w.gif->Internal->Flags & GifStateImage, 0);
      }
    }
    // The position cases apply only to images; the screen is checked with width and height alone.
    if (c.left != 0 || c.top != 0) continue;  // the screen has no position
    Writer w;
    const size_t before = w.sink.bytes.size();
    const int result = EGifPutScreenDesc(w.gif, c.width, c.height, 8, 0, map);
    EXPECT_EQ(result, c.ok ? GifOk : GifFail);
    if (!c.ok) {
      EXPECT_EQ(w.gif->ErrorCode, GifEncDataTooBig);
      EXPECT_EQ(w.sink.bytes.size(), before);
      EXPECT_EQ(w.gif->ScreenWidth, 0);
      EXPECT_EQ(w.gif->Internal->Flags & GifStateScreen, 0);
    }
  }
  GifFreeMapObject(map);
}

TEST(EGifImageDesc, DeepMapsAreRefusedBeforeWriting) {
  GifColorMap* big = GifMakeMapObject(512, nullptr);
  ASSERT_NE(big, nullptr);
  {
    SCOPED_TRACE("local");
    Writer w;
    EXPECT_EQ(EGifPutImageDesc(w.gif, 0, 0, 4, 4, false, big), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncOutOfMemory);
    EXPECT_TRUE(w.sink.bytes.empty());
  }
  {
    SCOPED_TRACE("global map swapped in by the caller after the screen");
    Writer w;
    ASSERT_EQ(EGifPutScreenDesc(w.gif, 4, 4, 8, 0, nullptr), GifOk);
    const size_t written = w.sink.bytes.size();
    // A 512-entry global map set directly skips the check in EGifPutScreenDesc. The image
    // descriptor must check the global map itself before writing.
    w.gif->GlobalColorMap = big;
    EXPECT_EQ(EGifPutImageDesc(w.gif, 0, 0, 4, 4, false, nullptr), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncOutOfMemory);
    EXPECT_EQ(w.sink.bytes.size(), written);
    // Detached before the Writer closes, so the map stays this test's to free below.
    w.gif->GlobalColorMap = nullptr;
  }
  GifFreeMapObject(big);
}

TEST(EGifExtension, Bytes) {
  const GifByte app[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const GifByte three[3] = {1, 2, 3};
  {
    Writer w;
    // Code 0 writes no leader: only the sized sub-block and the zero terminator.
    ASSERT_EQ(EGifPutExtension(w.gif, 0, 3, three), GifOk);
    EXPECT_EQ(w.Out(), "03 01 02 03 00");
  }
  {
    Writer w;
    ASSERT_EQ(EGifPutExtension(w.gif, 0xFF, 11, app), GifOk);
    EXPECT_EQ(w.Out(), "21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30 00");
    // Three writes: the leader and length byte together (21 FF 0B), the 11 data bytes, then the
    // terminator.
    EXPECT_EQ(w.sink.writes, (std::vector<int>{3, 11, 1}));
  }
  {
    // The same record in pieces.
    Writer w;
    // 0x1FF keeps only its low byte, FF, as the label.
    ASSERT_EQ(EGifPutExtensionLeader(w.gif, 0x1FF), GifOk);  // low byte only
    ASSERT_EQ(EGifPutExtensionBlock(w.gif, 3, three), GifOk);
    ASSERT_EQ(EGifPutExtensionTrailer(w.gif), GifOk);
    EXPECT_EQ(w.Out(), "21 FF 03 01 02 03 00");
  }
}

TEST(EGifExtension, LengthsTheLengthByteCannotCarryAreRefused) {
  std::vector<GifByte> data(300, 7);
  // The length byte holds 0..255, so -1, 256 and 100000 are all refused, by both the whole-record
  // call and the block call.
  for (int length : {-1, 256, 100000}) {
    SCOPED_TRACE(length);
    Writer w;
    EXPECT_EQ(EGifPutExtension(w.gif, 0xFE, length, data.data()), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncWriteFailed);
    // Reset so the next expectation reflects the block call alone.
    w.gif->ErrorCode = 0;
    EXPECT_EQ(EGifPutExtensionBlock(w.gif, length, data.data()), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncWriteFailed);
    EXPECT_TRUE(w.sink.bytes.empty());
  }
  Writer w;
  // A non-zero length with null data is refused without output.
  EXPECT_EQ(EGifPutExtensionBlock(w.gif, 4, nullptr), GifFail);
  EXPECT_TRUE(w.sink.bytes.empty());
}

TEST(EGifExtension, NeedAWriteHandle) {
  Writer w;
  w.gif->Internal->Flags = GifStateRead;
  const GifByte one[1] = {1};
  EXPECT_EQ(EGifPutExtensionLeader(w.gif, 0xFE), GifFail);
  EXPECT_EQ(EGifPutExtensionBlock(w.gif, 1, one), GifFail);
  EXPECT_EQ(EGifPutExtensionTrailer(w.gif), GifFail);
  EXPECT_EQ(EGifPutExtension(w.gif, 0xFE, 1, one), GifFail);
  EXPECT_EQ(EGifPutComment(w.gif, "x"), GifFail);
  EXPECT_EQ(w.gif->ErrorCode, GifEncNotWritable);
  EXPECT_TRUE(w.sink.bytes.empty());
  // Restored so the Writer's close is accepted.
  w.gif->Internal->Flags = GifStateWrite;
}

TEST(EGifComment, SplitIntoSubBlocks) {
  struct Case {
    size_t length;
    std::vector<size_t> blocks;
  };
  // An empty comment is the label and the terminator alone: a zero-length
  // data sub-block would itself read as the terminator and leave a stray
  // zero byte where the next record should start.
  const Case kCases[] = {{0, {}},           {1, {1}},         {255, {255}},
                         {256, {255, 1}},   {510, {255, 255}}, {600, {255, 255, 90}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'a');
    // The letters cycle so a sub-block boundary in the wrong place changes the bytes compared. For
    // example, 600 bytes give blocks of 255, 255 and 90.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Writer w;
    ASSERT_EQ(EGifPutComment(w.gif, text.c_str()), GifOk);
    Bytes expected = {0x21, 0xFE};
    size_t at = 0;
    for (size_t n : c.blocks) {
      expected.push_back(static_cast<uint8_t>(n));
      expected.insert(expected.end(), text.begin() + static_cast<long>(at),
                      text.begin() + static_cast<long>(at + n));
      at += n;
    }
    expected.push_back(0x00);
    EXPECT_EQ(ToHex(w.sink.bytes), ToHex(expected));
  }
}

TEST(EGifGCB, PackedBytes) {
  struct Case {
    GifGraphicsControl gcb;
    const char* bytes;
  };
  // The fields are disposal, user input, delay and transparent index. Disposal 2 << 2 = 08, delay
  // 300 = 0x012C (2C 01), and -1 writes FF with no transparency bit. The second case is 1 << 2 | 2
  // for user input | 1 for transparency = 07. Disposal 9 & 7 = 1 gives 04. Index 255 still sets
  // the transparency bit, which with 3 << 2 gives 0D.
  const Case kCases[] = {
      {{2, false, 300, -1}, "08 2C 01 FF"},
      {{1, true, 10, 5}, "07 0A 00 05"},
      {{9, false, 0, -1}, "04 00 00 FF"},  // disposal masked to three bits
      {{3, false, 65535, 255}, "0D FF FF FF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    // Prefilled with EE, so any byte the packer leaves unwritten would show in the hex.
    Bytes out(4, 0xEE);
    EXPECT_EQ(EGifGCBToExtension(&c.gcb, out.data()), 4u);
    EXPECT_EQ(ToHex(out), c.bytes);
  }
}

TEST(EGifGCB, IntoTheSavedModel) {
  Writer w;
  GifSavedImage* with = egif_test::AddImage(w.gif, 1, 1, {0});
  GifSavedImage* without = egif_test::AddImage(w.gif, 1, 1, {0});
  // The second AddImage may move the Images array, so the first pointer is taken again.
  with = &w.gif->Images[0];
  const GifByte old_gcb[4] = {0, 0, 0, 0};
  const GifByte comment[2] = {'h', 'i'};
  GifAddExtensionBlock(&with->ExtensionCount, &with->Extensions, 0xFE, 2, comment);
  GifAddExtensionBlock(&with->ExtensionCount, &with->Extensions, 0xF9, 4, old_gcb);
  GifAddExtensionBlock(&without->ExtensionCount, &without->Extensions, 0xFE, 2, comment);

  const GifGraphicsControl gcb = {2, false, 300, -1};
  ASSERT_EQ(EGifGCBToSavedExtension(&gcb, w.gif, 0), GifOk);
  // The existing 0xF9 block is overwritten in place; no second one is added.
  ASSERT_EQ(with->ExtensionCount, 2);  // rewritten in place
  EXPECT_EQ(ToHex(Bytes(with->Extensions[1].Data, with->Extensions[1].Data + 4)),
            "08 2C 01 FF");

  ASSERT_EQ(EGifGCBToSavedExtension(&gcb, w.gif, 1), GifOk);
  // An image without a graphic-control block gets one appended after its comment.
  ASSERT_EQ(without->ExtensionCount, 2);  // appended at the end
  EXPECT_EQ(without->Extensions[1].FunctionCode, 0xF9);
  EXPECT_EQ(without->Extensions[1].Length, 4);
  EXPECT_EQ(ToHex(Bytes(without->Extensions[1].Data, without->Extensions[1].Data + 4)),
            "08 2C 01 FF");

  // Indices past the last image, or negative, are refused.
  EXPECT_EQ(EGifGCBToSavedExtension(&gcb, w.gif, 2), GifFail);
  EXPECT_EQ(EGifGCBToSavedExtension(&gcb, w.gif, -1), GifFail);

  // A first graphic-control block too short to hold the fields: refused,
  // and a later one is not looked at.
  with->Extensions[0].FunctionCode = 0xF9;
  with->Extensions[1].Data[0] = 0x55;
  EXPECT_EQ(EGifGCBToSavedExtension(&gcb, w.gif, 0), GifFail);
  // The later real block is untouched, which shows the search stops at the first 0xF9.
  EXPECT_EQ(with->Extensions[1].Data[0], 0x55);
  EXPECT_EQ(with->ExtensionCount, 2);
  // This refusal does not set the handle's error code.
  EXPECT_EQ(w.gif->ErrorCode, GifSucceeded);
}

}  // namespace
