// Decoder opens, screen and image descriptors, extensions, the graphic
// control decoding and the close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gif_codec.h"
#include "gif_state.h"
#include "stream_builder.h"

namespace {

using gifbuild::Bytes;
using gifbuild::Reader;

TEST(DGifOpen, HeaderAndVersion) {
  struct Case {
    const char* header;
    const char* version;  // null: the open fails with `status`
    int status;
  };
  const Case cases[] = {
      {"GIF89a", "GIF89a", 0},
      {"GIF87a", "GIF87a", 0},
      {"GIF99b", "GIF89a", 0},  // only the middle version digit matters
      {"GIF\0\0\0", "GIF87a", 0},
      {"gif89a", nullptr, GifDecNotGif},
      {"GIX89a", nullptr, GifDecNotGif},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Reader r;
    // A header plus a screen descriptor with packed 0, so the stream has no global map.
    r.bytes = gifbuild::Screen(1, 1, 0, c.header);
    int error = -1;
    GifFile* gif = gifbuild::Open(&r, &error);
    if (c.version == nullptr) {
      EXPECT_EQ(gif, nullptr);
      EXPECT_EQ(error, c.status);
      continue;
    }
    ASSERT_NE(gif, nullptr);
    // On success the open leaves the error argument untouched.
    EXPECT_EQ(error, -1) << "success writes no status";
    EXPECT_STREQ(DGifGetGifVersion(gif), c.version);
    EXPECT_EQ(gif->ErrorCode, GifSucceeded);
    EXPECT_EQ(gif->ImageTotal, 0);
    EXPECT_EQ(gif->Images, nullptr);
    EXPECT_EQ(gif->TrailingExtensionCount, 0);
    EXPECT_EQ(gif->TrailingExtensions, nullptr);
    EXPECT_EQ(gif->UserContext, &r);
    EXPECT_EQ(DGifCloseFile(gif, &error), GifOk);
    EXPECT_EQ(error, GifSucceeded);
  }
}

TEST(DGifOpen, ShortStreams) {
  // Packed 0x81 gives 2^(1+1) = 4 entries, so the stream is 6 + 7 + 12 = 25 bytes.
  const Bytes full = gifbuild::Screen(4, 3, 0x81);  // 4-entry global map
  struct Case {
    size_t length;
    int status;
  };
  // Cut in the header, in the screen descriptor, in the colour table.
  const Case cases[] = {{0, GifDecReadFailed},   {5, GifDecReadFailed},
                        {8, GifDecNoScreenDesc}, {12, GifDecNoScreenDesc},
                        {14, GifDecNoScreenDesc}, {full.size() - 1, GifDecNoScreenDesc}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Reader r;
    r.bytes.assign(full.begin(), full.begin() + static_cast<long>(c.length));
    int error = -1;
    EXPECT_EQ(gifbuild::Open(&r, &error), nullptr);
    EXPECT_EQ(error, c.status);
  }
  int error = -1;
  // A null read function fails the open with GifDecReadFailed.
  EXPECT_EQ(DGifOpen(nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, GifDecReadFailed);
}

TEST(DGifOpen, ScreenDescriptorFields) {
  struct Case {
    uint8_t packed;
    int resolution;
    int entries;  // 0: no global map
    bool sorted;
  };
  // Packed bits: bit 7 means a global map, bits 6–4 hold resolution − 1, bit 3 means sorted, and
  // bits 2–0 hold the size exponent. So 0xF7 gives resolution 8 and 2^8 = 256 entries, and 0xA2
  // gives resolution 3 and 8 entries. 0x07 has its size bits set but no map flag, so it has no
  // map.
  const Case cases[] = {{0x00, 1, 0, false}, {0xF7, 8, 256, false}, {0x88, 1, 2, true},
                        {0x07, 1, 0, false}, {0xA2, 3, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.packed));
    Reader r;
    r.bytes = gifbuild::Screen(300, 200, c.packed, "GIF89a", 7, 49);
    GifFile* gif = gifbuild::Open(&r);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->ScreenWidth, 300);
    EXPECT_EQ(gif->ScreenHeight, 200);
    EXPECT_EQ(gif->ColorResolution, c.resolution);
    EXPECT_EQ(gif->BackgroundIndex, 7);
    EXPECT_EQ(gif->PixelAspect, 49);
    if (c.entries == 0) {
      EXPECT_EQ(gif->GlobalColorMap, nullptr);
    } else {
      ASSERT_NE(gif->GlobalColorMap, nullptr);
      EXPECT_EQ(gif->GlobalColorMap->EntryCount, c.entries);
      EXPECT_EQ(gif->GlobalColorMap->Sorted, c.sorted);
      // The test expects the builder's table pattern: for the last entry, red is n − 1 and blue is
      // n + 1.
      const GifRgb last = gif->GlobalColorMap->Entries[c.entries - 1];
      EXPECT_EQ(last.Red, static_cast<GifByte>(c.entries - 1));
      EXPECT_EQ(last.Blue, static_cast<GifByte>(c.entries + 1));
    }
    DGifCloseFile(gif, nullptr);
  }
}

TEST(DGifOpen, FileNameAndDescriptor) {
  int error = -1;
  EXPECT_EQ(DGifOpenFileName("/nonexistent/missing.gif", &error), nullptr);
  EXPECT_EQ(error, GifDecOpenFailed);
  error = -1;
  EXPECT_EQ(DGifOpenFileHandle(-1, &error), nullptr);
  EXPECT_EQ(error, GifDecOpenFailed);

  char path[] = "/tmp/dgif_records_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const Bytes screen = gifbuild::Screen(2, 2, 0x80);
  // Ten bytes are the 6-byte header plus 4 of the 7 descriptor bytes.
  ASSERT_EQ(write(fd, screen.data(), 10), 10);  // cut inside the screen descriptor
  lseek(fd, 0, SEEK_SET);
  error = -1;
  EXPECT_EQ(DGifOpenFileHandle(fd, &error), nullptr);
  EXPECT_EQ(error, GifDecNoScreenDesc);
  // fcntl returns -1 for a descriptor that is no longer open.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed on failure";

  // Rewrites the same path as the whole stream: "wb" truncates the cut copy.
  FILE* f = fopen(path, "wb");
  fwrite(screen.data(), 1, screen.size(), f);
  fclose(f);
  GifFile* gif = DGifOpenFileName(path, &error);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->GlobalColorMap->EntryCount, 2);
  // A stream whose descriptor was closed behind its back fails to close.
  close(gif->Internal->FileDescriptor);
  error = -1;
  EXPECT_EQ(DGifCloseFile(gif, &error), GifFail);
  EXPECT_EQ(error, GifDecCloseFailed);
  unlink(path);

  error = -1;
  // Closing a null handle fails without writing a status.
  EXPECT_EQ(DGifCloseFile(nullptr, &error), GifFail);
  EXPECT_EQ(error, -1);
}

// Builds a stream: screen without a global map, then `body`, then a trailer.
GifFile* OpenBody(Reader* r, const Bytes& body) {
  r->bytes = gifbuild::Screen(8, 8, 0);
  r->bytes.insert(r->bytes.end(), body.begin(), body.end());
  gifbuild::Trailer(&r->bytes);
  return gifbuild::Open(r);
}

TEST(DGifRecords, RecordTypes) {
  Reader r;
  Bytes body;
  // The body is an empty comment extension, then a stray 0x00 record byte, then the trailer added
  // by OpenBody.
  gifbuild::Extension(&body, GifExtComment, {});
  body.push_back(0x00);
  GifFile* gif = OpenBody(&r, body);
  ASSERT_NE(gif, nullptr);
  GifRecordType type = GifRecordUndefined;
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  EXPECT_EQ(type, GifRecordExtension);
  int label = 0;
  // `block` starts non-null so the test can see the call reset it.
  GifByte* block = reinterpret_cast<GifByte*>(&label);
  ASSERT_EQ(DGifGetExtension(gif, &label, &block), GifOk);
  EXPECT_EQ(label, GifExtComment);
  EXPECT_EQ(block, nullptr) << "an extension without data ends at once";
  // `type` is preset so the test can see it reset to GifRecordUndefined on the unknown byte.
  type = GifRecordImageDesc;
  EXPECT_EQ(DGifGetRecordType(gif, &type), GifFail);
  EXPECT_EQ(type, GifRecordUndefined);
  EXPECT_EQ(gif->ErrorCode, GifDecWrongRecord);
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk) << "nothing was skipped";
  EXPECT_EQ(type, GifRecordTerminate);
  // After the trailer there are no bytes left, so the next record read fails.
  EXPECT_EQ(DGifGetRecordType(gif, &type), GifFail);
  EXPECT_EQ(gif->ErrorCode, GifDecReadFailed);
  DGifCloseFile(gif, nullptr);
}

TEST(DGifRecords, ExtensionSubBlocks) {
  Reader r;
  Bytes body;
  // The first sub-block is the 11-byte identifier and the second is 3 bytes. Each returned block
  // starts with its length byte.
  gifbuild::Extension(&body, GifExtApplication,
                      {Bytes{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, Bytes{1, 0, 0}});
  GifFile* gif = OpenBody(&r, body);
  ASSERT_NE(gif, nullptr);
  GifRecordType type;
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  int label = 0;
  GifByte* block = nullptr;
  ASSERT_EQ(DGifGetExtension(gif, &label, &block), GifOk);
  EXPECT_EQ(label, GifExtApplication);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 11);
  EXPECT_EQ(block[1], 'N');
  ASSERT_EQ(DGifGetExtensionNext(gif, &block), GifOk);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[1], 1);
  ASSERT_EQ(DGifGetExtensionNext(gif, &block), GifOk);
  EXPECT_EQ(block, nullptr);
  DGifCloseFile(gif, nullptr);
}

TEST(DGifRecords, ImageDescriptors) {
  struct Case {
    uint8_t packed;
    int depth;
    bool interlaced;
    int local_entries;
    bool ok;
  };
  // Packed 0x40 sets only the interlace bit, and 0x87 brings a local map of 2^(7+1) = 256 entries.
  // LZW code sizes 2 to 8 are accepted, while 0, 1 and 9 are refused with GifDecReadFailed.
  const Case cases[] = {{0x40, 2, true, 0, true},  {0x87, 8, false, 256, true},
                        {0x00, 8, false, 0, true}, {0x00, 1, false, 0, false},
                        {0x00, 9, false, 0, false}, {0x00, 0, false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "packed " << int{c.packed} << " depth " << c.depth);
    Reader r;
    Bytes body;
    // The builder is given a code size of at least 2; the byte is then overwritten with the size
    // under test.
    gifbuild::Image(&body, 1, 2, 3, 1, c.packed, {0, 1, 0}, c.depth < 2 ? 2 : c.depth);
    // The code size byte follows the introducer, descriptor and local map.
    body[10 + static_cast<size_t>(c.local_entries) * 3] = static_cast<uint8_t>(c.depth);
    GifFile* gif = OpenBody(&r, body);
    ASSERT_NE(gif, nullptr);
    GifRecordType type;
    ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
    const int result = DGifGetImageDesc(gif);
    const GifImageDescriptor& d = gif->CurrentImage;
    EXPECT_EQ(d.LeftPosition, 1);
    EXPECT_EQ(d.TopPosition, 2);
    EXPECT_EQ(d.Width, 3);
    EXPECT_EQ(d.Height, 1);
    if (!c.ok) {
      EXPECT_EQ(result, GifFail);
      EXPECT_EQ(gif->ErrorCode, GifDecReadFailed);
      EXPECT_EQ(gif->ImageTotal, 0);
      DGifCloseFile(gif, nullptr);
      continue;
    }
    ASSERT_EQ(result, GifOk);
    EXPECT_EQ(d.Interlaced, c.interlaced);
    ASSERT_EQ(gif->ImageTotal, 1);
    // Reading the descriptor appends a record, but this path leaves its raster null.
    EXPECT_EQ(gif->Images[0].Pixels, nullptr);
    if (c.local_entries == 0) {
      EXPECT_EQ(d.LocalColorMap, nullptr);
    } else {
      ASSERT_NE(d.LocalColorMap, nullptr);
      EXPECT_EQ(d.LocalColorMap->EntryCount, c.local_entries);
      EXPECT_FALSE(d.LocalColorMap->Sorted);
      ASSERT_NE(gif->Images[0].Descriptor.LocalColorMap, nullptr);
      // The record keeps its own copy of the map, separate from CurrentImage's.
      EXPECT_NE(gif->Images[0].Descriptor.LocalColorMap, d.LocalColorMap);
    }
    GifByte line[3];
    // With a length of 0 the test expects the full 3-pixel row, so line[1] holds the middle pixel,
    // 1.
    ASSERT_EQ(DGifGetLine(gif, line, 0), GifOk);
    EXPECT_EQ(line[1], 1);
    DGifCloseFile(gif, nullptr);
  }
}

// Two images read record by record: both are listed without rasters, and
// the first keeps its own copy of its local map after the second replaces
// the current one.
TEST(DGifRecords, TwoImagesRecordByRecord) {
  Reader r;
  Bytes body;
  gifbuild::Image(&body, 0, 0, 2, 1, 0x80, {1, 0});
  // The first image has a 2-entry local map (packed 0x80), and the second a 4-entry one (packed
  // 0x81).
  gifbuild::Image(&body, 0, 0, 1, 1, 0x81, {3});
  GifFile* gif = OpenBody(&r, body);
  ASSERT_NE(gif, nullptr);
  for (int image = 0; image < 2; ++image) {
    GifRecordType type;
    ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
    ASSERT_EQ(type, GifRecordImageDesc);
    ASSERT_EQ(DGifGetImageDesc(gif), GifOk);
    GifByte line[2];
    ASSERT_EQ(DGifGetLine(gif, line, 0), GifOk);
  }
  ASSERT_EQ(gif->ImageTotal, 2);
  EXPECT_EQ(gif->Images[0].Pixels, nullptr);
  EXPECT_EQ(gif->Images[1].Pixels, nullptr);
  ASSERT_NE(gif->Images[0].Descriptor.LocalColorMap, nullptr);
  EXPECT_EQ(gif->Images[0].Descriptor.LocalColorMap->EntryCount, 2);
  EXPECT_EQ(gif->Images[0].Descriptor.LocalColorMap->Entries[0].Red, 255);
  // CurrentImage now holds the second image's 4-entry map.
  EXPECT_EQ(gif->CurrentImage.LocalColorMap->EntryCount, 4);
  GifRecordType type;
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  EXPECT_EQ(type, GifRecordTerminate);
  DGifCloseFile(gif, nullptr);
}

TEST(DGifRecords, WriteHandleIsRefused) {
  Reader r;
  GifFile* gif = OpenBody(&r, {});
  ASSERT_NE(gif, nullptr);
  // Marking the handle as a write handle makes each of the decoder calls below fail with
  // GifDecNotReadable.
  gif->Internal->Flags = GifStateWrite;
  GifRecordType type;
  int code = 0;
  GifByte* block = nullptr;
  GifByte pixel;
  const int results[] = {DGifGetScreenDesc(gif),        DGifGetRecordType(gif, &type),
                         DGifGetImageHeader(gif),       DGifGetImageDesc(gif),
                         DGifGetExtension(gif, &code, &block), DGifGetLine(gif, &pixel, 1),
                         DGifGetPixel(gif, &pixel),     DGifGetCode(gif, &code, &block),
                         DGifGetLZCodes(gif, &code)};
  for (int result : results) EXPECT_EQ(result, GifFail);
  EXPECT_EQ(gif->ErrorCode, GifDecNotReadable);
  // Only the trailer byte remains unread, as it was right after the open.
  EXPECT_EQ(r.pos, r.bytes.size() - 1) << "nothing was read";
  // The decoder's close refuses a write handle and leaves it whole.
  int error = -1;
  EXPECT_EQ(DGifCloseFile(gif, &error), GifFail);
  EXPECT_EQ(error, GifDecNotReadable);
  // The read flag is restored so the close can free the handle.
  gif->Internal->Flags = GifStateRead;
  EXPECT_EQ(DGifCloseFile(gif, &error), GifOk);
}

TEST(DGifExtensionToGCB, Decoding) {
  // 0x0D packs disposal 3 in bits 4–2, bit 1 clear (no wait for input) and bit 0 set
  // (transparency). The delay is little-endian 0x0A, 0x00 = 10 and the transparent index is 7.
  // Only a length of exactly 4 is accepted.
  const GifByte data[5] = {0x0D, 0x0A, 0x00, 0x07, 0};
  GifGraphicsControl gcb{9, true, 9, 9};
  EXPECT_EQ(DGifExtensionToGCB(3, data, &gcb), GifFail);
  EXPECT_EQ(DGifExtensionToGCB(5, data, &gcb), GifFail);
  EXPECT_EQ(gcb.Disposal, 9) << "a refused block leaves the output alone";
  ASSERT_EQ(DGifExtensionToGCB(4, data, &gcb), GifOk);
  EXPECT_EQ(gcb.Disposal, 3);
  EXPECT_FALSE(gcb.WaitForInput);
  EXPECT_EQ(gcb.DelayCentiseconds, 10);
  EXPECT_EQ(gcb.TransparentIndex, 7);
  // 0x0B gives disposal 2, wait for input and transparency, and the delay 0x34, 0x12 reads as
  // 0x1234.
  const GifByte other[4] = {0x09 | 0x02, 0x34, 0x12, 200};
  ASSERT_EQ(DGifExtensionToGCB(4, other, &gcb), GifOk);
  EXPECT_EQ(gcb.Disposal, 2);
  EXPECT_TRUE(gcb.WaitForInput);
  EXPECT_EQ(gcb.DelayCentiseconds, 0x1234);
  EXPECT_EQ(gcb.TransparentIndex, 200);
  // 0x1C gives disposal 7 with the transparency bit clear, so index 5 is ignored and
  // GifNoTransparentIndex is reported.
  const GifByte none[4] = {0x1C, 0, 0, 5};
  ASSERT_EQ(DGifExtensionToGCB(4, none, &gcb), GifOk);
  EXPECT_EQ(gcb.Disposal, 7);
  EXPECT_EQ(gcb.TransparentIndex, GifNoTransparentIndex);
}

}  // namespace
