// Whole-file writer: exact bytes of small models, its failure paths, and
// the round trip of every sample through the reader.
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "egif_test_util.h"
#include "gif_codec.h"
#include "gif_expect.h"
#include "gif_state.h"

namespace {

using egif_test::Bytes;
using egif_test::Hex;
using egif_test::MemoryInput;
using egif_test::Rewrite;
using egif_test::Sink;
using egif_test::SlurpMemory;
using egif_test::ToHex;

GifExtensionBlock* AddBlock(int* count, GifExtensionBlock** blocks, int code,
                            const std::string& data) {
  EXPECT_EQ(GifAddExtensionBlock(count, blocks, code, static_cast<unsigned>(data.size()),
                                 reinterpret_cast<const GifByte*>(data.data())),
            GifOk);
  return &(*blocks)[*count - 1];
}

// Writes the model prepared by `fill` through a callback; returns the
// result and leaves the bytes in `sink`, the status in `status`.
template <typename Fill>
int Spew(Sink* sink, int* status, Fill fill) {
  GifFile* gif = egif_test::OpenSink(sink);
  EXPECT_NE(gif, nullptr);
  fill(gif);
  return EGifSpew(gif, status);
}

// The model of the 60-byte example: one interlaced 4x4 image of four flat
// rows with a graphic control block, a two-byte comment after it.
void FillSixtyByteModel(GifFile* gif) {
  gif->ScreenWidth = 4;
  gif->ScreenHeight = 4;
  gif->ColorResolution = 2;
  gif->GlobalColorMap = egif_test::MakeMap({0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
  GifSavedImage* image = egif_test::AddImage(
      gif, 4, 4, Hex("00000000 01010101 02020202 03030303"), /*interlaced=*/true);
  GifByte gcb_bytes[4];
  const GifGraphicsControl gcb = {1, false, 10, -1};
  EGifGCBToExtension(&gcb, gcb_bytes);
  GifAddExtensionBlock(&image->ExtensionCount, &image->Extensions, 0xF9, 4, gcb_bytes);
  AddBlock(&gif->TrailingExtensionCount, &gif->TrailingExtensions, 0xFE, "hi");
}

constexpr char kSixtyBytes[] =
    "47 49 46 38 39 61 04 00 04 00 91 00 00 00 00 00 FF 00 00 00 FF 00 00 00 FF "
    "21 F9 04 04 0A 00 FF 00 2C 00 00 00 00 04 00 04 00 40 02 07 84 21 29 C1 31 3F "
    "0A 00 21 FE 02 68 69 00 3B";

TEST(EGifSpew, SixtyByteExample) {
  Sink sink;
  int status = -1;
  ASSERT_EQ(Spew(&sink, &status, FillSixtyByteModel), GifOk);
  EXPECT_EQ(status, GifSucceeded);
  EXPECT_EQ(sink.bytes.size(), 60u);
  EXPECT_EQ(ToHex(sink.bytes), ToHex(Hex(kSixtyBytes)));

  // The same bytes through a named file.
  const std::string path = "/tmp/egif_spew_" + std::to_string(getpid()) + ".gif";
  GifFile* gif = EGifOpenFileName(path.c_str(), false, &status);
  ASSERT_NE(gif, nullptr);
  FillSixtyByteModel(gif);
  ASSERT_EQ(EGifSpew(gif, nullptr), GifOk);  // no status wanted
  EXPECT_EQ(ToHex(testutil::ReadFileBytes(path)), ToHex(Hex(kSixtyBytes)));
  unlink(path.c_str());
}

TEST(EGifSpew, ModelsWithoutWritableImages) {
  {
    SCOPED_TRACE("no image at all");
    Sink sink;
    int status = -1;
    ASSERT_EQ(Spew(&sink, &status,
                   [](GifFile* gif) {
                     gif->ScreenWidth = 2;
                     gif->ScreenHeight = 1;
                     gif->ColorResolution = 1;
                     gif->GlobalColorMap = egif_test::MakeMap({0x000000, 0xFFFFFF});
                     AddBlock(&gif->TrailingExtensionCount, &gif->TrailingExtensions, 0xFE,
                              "ok");
                   }),
              GifOk);
    EXPECT_EQ(status, GifSucceeded);
    EXPECT_EQ(ToHex(sink.bytes),
              "47 49 46 38 39 61 02 00 01 00 80 00 00 00 00 00 FF FF FF 21 FE 02 6F 6B 00 3B");
  }
  {
    SCOPED_TRACE("an image without pixels is left out with its blocks, yet stamps 89a");
    Sink sink;
    int status = -1;
    ASSERT_EQ(Spew(&sink, &status,
                   [](GifFile* gif) {
                     gif->ScreenWidth = 1;
                     gif->ScreenHeight = 1;
                     gif->ColorResolution = 1;
                     GifSavedImage* image = egif_test::AddImage(gif, 1, 1, {});
                     AddBlock(&image->ExtensionCount, &image->Extensions, 0x01, "plain");
                   }),
              GifOk);
    EXPECT_EQ(ToHex(sink.bytes), "47 49 46 38 39 61 01 00 01 00 07 00 00 3B");
  }
}

TEST(EGifSpew, ExtensionListsBecomeRecords) {
  const std::string a(255, 'a'), b(255, 'b'), c(10, 'c');
  Sink sink;
  int status = -1;
  ASSERT_EQ(Spew(&sink, &status,
                 [&](GifFile* gif) {
                   gif->ColorResolution = 1;
                   int* n = &gif->TrailingExtensionCount;
                   GifExtensionBlock** list = &gif->TrailingExtensions;
                   AddBlock(n, list, 0xFE, a);  // one comment in three sub-blocks
                   AddBlock(n, list, 0x00, b);
                   AddBlock(n, list, 0x00, c);
                   AddBlock(n, list, 0xFE, "x");  // two adjacent comments
                   AddBlock(n, list, 0xFE, "y");
                   AddBlock(n, list, 0xFE, "");  // empty: label and terminator only
                   AddBlock(n, list, 0x02, "z");  // unknown label carried through
                 }),
            GifOk);
  Bytes expected = Hex("47 49 46 38 39 61 00 00 00 00 07 00 00 21 FE FF");
  expected.insert(expected.end(), a.begin(), a.end());
  expected.push_back(0xFF);
  expected.insert(expected.end(), b.begin(), b.end());
  expected.push_back(0x0A);
  expected.insert(expected.end(), c.begin(), c.end());
  const Bytes tail = Hex("00 21 FE 01 78 00 21 FE 01 79 00 21 FE 00 21 02 01 7A 00 3B");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ToHex(sink.bytes), ToHex(expected));
}

TEST(EGifSpew, InterlacedRowsGoInPassOrder) {
  constexpr int kHeight = 10;
  Bytes pixels;
  for (int row = 0; row < kHeight; ++row) pixels.insert(pixels.end(), 3, static_cast<uint8_t>(row));
  Sink sink;
  int status = -1;
  ASSERT_EQ(Spew(&sink, &status,
                 [&](GifFile* gif) {
                   gif->ColorResolution = 4;
                   gif->GlobalColorMap = egif_test::GrayMap(16);
                   egif_test::AddImage(gif, 3, kHeight, pixels, /*interlaced=*/true);
                 }),
            GifOk);
  const size_t data_at = 13 + 48 + 10;
  const egif_test::CodeStreamFacts facts =
      egif_test::DecodeCodes(egif_test::ReadImageData(sink.bytes, data_at));
  ASSERT_TRUE(facts.ok);
  Bytes order;
  for (size_t i = 0; i < facts.pixels.size(); i += 3) order.push_back(facts.pixels[i]);
  EXPECT_EQ(order, (Bytes{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
}

TEST(EGifSpew, ImageWithoutAnyColorMap) {
  Sink sink;
  int status = -1;
  EXPECT_EQ(Spew(&sink, &status,
                 [](GifFile* gif) {
                   gif->ScreenWidth = 2;
                   gif->ScreenHeight = 2;
                   gif->ColorResolution = 1;
                   GifSavedImage* image = egif_test::AddImage(gif, 2, 2, {0, 1, 1, 0});
                   AddBlock(&image->ExtensionCount, &image->Extensions, 0x02, "q");
                 }),
            GifFail);
  EXPECT_EQ(status, GifEncNoColorMap);
  EXPECT_EQ(ToHex(sink.bytes),
            "47 49 46 38 37 61 02 00 02 00 07 00 00 21 02 01 71 00 "
            "2C 00 00 00 00 02 00 02 00 00 3B");
}

TEST(EGifSpew, ShortWritesAreReportedAndEverythingReleased) {
  // Two 256-colour images, the second interlaced with a local map. Once the
  // callback starts answering short, the status tells which write failed;
  // the handle and the model are released whatever happened (checked by
  // the sanitizers) and the trailer is still attempted.
  Bytes pixels(128 * 128);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  }
  auto fill = [&](GifFile* gif) {
    gif->ScreenWidth = 128;
    gif->ScreenHeight = 128;
    gif->ColorResolution = 8;
    gif->GlobalColorMap = egif_test::GrayMap(256);
    egif_test::AddImage(gif, 128, 128, pixels);
    egif_test::AddImage(gif, 128, 128, pixels, true, egif_test::GrayMap(256));
    AddBlock(&gif->TrailingExtensionCount, &gif->TrailingExtensions, 0xFE, "end");
  };
  Sink complete;
  ASSERT_EQ(Spew(&complete, nullptr, fill), GifOk);
  const size_t first_data = 13 + 768 + 10;
  const size_t second_desc = egif_test::ReadImageData(complete.bytes, first_data).end;
  const size_t second_data = second_desc + 10 + 768;
  ASSERT_GT(complete.bytes.size(), second_data + 2000);

  struct Case {
    const char* what;
    size_t budget;
    int status;
  };
  const Case kCases[] = {
      {"signature", 3, GifEncWriteFailed},
      {"global colour entry", 400, GifEncWriteFailed},
      {"first image data", first_data + 700, GifEncDiskFull},
      {"local colour entry", second_desc + 100, GifEncWriteFailed},
      {"second image data", second_data + 1000, GifEncDiskFull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Sink sink;
    sink.budget = static_cast<long>(c.budget);
    int status = -1;
    EXPECT_EQ(Spew(&sink, &status, fill), GifFail);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(sink.writes.back(), 1);
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), complete.bytes.begin()));
  }
}

TEST(EGifSpew, HandlesItCannotUse) {
  int status = -1;
  EXPECT_EQ(EGifSpew(nullptr, &status), GifFail);
  EXPECT_EQ(status, GifEncNotWritable);
  EXPECT_EQ(EGifSpew(nullptr, nullptr), GifFail);

  // A handle whose flags say it is not for writing: everything released.
  Sink sink;
  status = -1;
  EXPECT_EQ(Spew(&sink, &status,
                 [](GifFile* gif) {
                   gif->GlobalColorMap = egif_test::GrayMap(2);
                   egif_test::AddImage(gif, 1, 1, {1});
                   gif->Internal->Flags = GifStateRead;
                 }),
            GifFail);
  EXPECT_EQ(status, GifEncNotWritable);
  EXPECT_TRUE(sink.bytes.empty());

  // Everything written, then the close fails.
  const std::string path = "/tmp/egif_spew_close_" + std::to_string(getpid()) + ".gif";
  GifFile* gif = EGifOpenFileName(path.c_str(), false, &status);
  ASSERT_NE(gif, nullptr);
  FillSixtyByteModel(gif);
  close(gif->Internal->FileDescriptor);
  status = -1;
  EXPECT_EQ(EGifSpew(gif, &status), GifFail);
  EXPECT_EQ(status, GifEncCloseFailed);
  unlink(path.c_str());
}

TEST(EGifSpew, ImagesWithoutPixelsOrWithNegativeSize) {
  // Zero by something: the data are a clear and an end code, and a reader
  // walking the records finds the trailer right after them.
  Sink sink;
  int status = -1;
  ASSERT_EQ(Spew(&sink, &status,
                 [](GifFile* gif) {
                   gif->ColorResolution = 1;
                   gif->GlobalColorMap = egif_test::GrayMap(2);
                   egif_test::AddImage(gif, 0, 3, {0});
                   egif_test::AddImage(gif, 2, 0, {0});
                 }),
            GifOk);
  const Bytes image_data = Hex("02 01 2C 00");
  const Bytes descriptor_0 = Hex("2C 00 00 00 00 00 00 03 00 00");
  const Bytes descriptor_1 = Hex("2C 00 00 00 00 02 00 00 00 00");
  Bytes expected = Hex("47 49 46 38 37 61 00 00 00 00 80 00 00 00 00 00 FF FF FF");
  for (const Bytes* d : {&descriptor_0, &descriptor_1}) {
    expected.insert(expected.end(), d->begin(), d->end());
    expected.insert(expected.end(), image_data.begin(), image_data.end());
  }
  expected.push_back(0x3B);
  EXPECT_EQ(ToHex(sink.bytes), ToHex(expected));

  // A negative size has no raster to walk: refused before its records.
  Sink refused;
  status = -1;
  EXPECT_EQ(Spew(&refused, &status,
                 [](GifFile* gif) {
                   gif->GlobalColorMap = egif_test::GrayMap(2);
                   egif_test::AddImage(gif, -2, 3, {0, 0, 0, 0, 0, 0});
                 }),
            GifFail);
  EXPECT_EQ(status, GifEncDataTooBig);
  EXPECT_EQ(refused.bytes.size(), 13u + 6u + 1u);
}

// A handle fresh from the open has ColorResolution 0. Without a global map
// the packed byte must still say "no global table" (the resolution keeps to
// its three bits), or the file announces a 256-entry table that never
// comes and its own reader refuses it.
TEST(EGifSpew, UnsetColorResolutionWithoutGlobalMap) {
  Sink sink;
  int status = -1;
  ASSERT_EQ(Spew(&sink, &status,
                 [](GifFile* gif) {
                   gif->ScreenWidth = 2;
                   gif->ScreenHeight = 1;
                   egif_test::AddImage(gif, 2, 1, {1, 0}, false, egif_test::GrayMap(2));
                 }),
            GifOk);
  EXPECT_EQ(status, GifSucceeded);
  ASSERT_GE(sink.bytes.size(), 13u);
  EXPECT_EQ(sink.bytes[10] & 0x87, 0x07) << "flag clear, size bits as written without a map";
  MemoryInput in;
  GifFile* read = SlurpMemory(sink.bytes, &in);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GlobalColorMap, nullptr);
  ASSERT_EQ(read->ImageTotal, 1);
  const GifSavedImage& image = read->Images[0];
  ASSERT_NE(image.Descriptor.LocalColorMap, nullptr);
  EXPECT_EQ(image.Descriptor.LocalColorMap->EntryCount, 2);
  EXPECT_EQ(Bytes(image.Pixels, image.Pixels + 2), (Bytes{1, 0}));
  DGifCloseFile(read, nullptr);
}

// ---- Round trip of the samples ------------------------------------------

// The encoder masks every index to its image's code size (the map's depth,
// at least 2 bits), so a raster holding indices beyond that comes back
// masked. Adjusts the expected digests of such images; true when one was.
bool ExpectMaskedRasters(const Bytes& original, testutil::GifExpect* want) {
  MemoryInput in;
  GifFile* gif = SlurpMemory(original, &in);
  if (gif == nullptr) return false;
  bool masked = false;
  for (int i = 0; i < gif->ImageTotal && static_cast<size_t>(i) < want->images.size(); ++i) {
    GifSavedImage& image = gif->Images[i];
    const GifColorMap* map = image.Descriptor.LocalColorMap != nullptr
                                 ? image.Descriptor.LocalColorMap
                                 : gif->GlobalColorMap;
    if (map == nullptr) continue;
    const GifByte mask = static_cast<GifByte>((1 << std::max(2, map->Depth)) - 1);
    const size_t n = static_cast<size_t>(image.Descriptor.Width) *
                     static_cast<size_t>(image.Descriptor.Height);
    bool changed = false;
    for (size_t p = 0; p < n; ++p) {
      changed |= (image.Pixels[p] & ~mask) != 0;
      image.Pixels[p] &= mask;
    }
    if (changed) {
      want->images[static_cast<size_t>(i)].raster_sha256 = testutil::RasterSha256(image);
      masked = true;
    }
  }
  DGifCloseFile(gif, nullptr);
  return masked;
}

TEST(EGifSpewRoundTrip, EverySampleReadsBackToTheSameModel) {
  const std::vector<std::string> names = testutil::SampleNames(std::string(TEST_DATA_DIR) + "/gif");
  ASSERT_GE(names.size(), 70u);
  std::vector<std::string> masked;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = std::string(TEST_DATA_DIR) + "/gif/" + name;
    testutil::GifExpect want;
    std::string why;
    ASSERT_TRUE(testutil::LoadGifExpect(path + ".expect", &want, &why)) << why;
    if (ExpectMaskedRasters(testutil::ReadFileBytes(path), &want)) masked.push_back(name);

    // To a callback.
    const Bytes first = Rewrite(testutil::ReadFileBytes(path));
    ASSERT_FALSE(first.empty());
    MemoryInput in;
    GifFile* again = SlurpMemory(first, &in);
    ASSERT_NE(again, nullptr);
    // Our signature follows the model's extension codes, which may differ
    // from the version the sample was stamped with; the sort flag of the
    // global map is written as held.
    EXPECT_EQ(testutil::CompareGifModel(again, want, nullptr), "");
    DGifCloseFile(again, nullptr);

    // The written model written again: the same bytes.
    EXPECT_TRUE(Rewrite(first) == first);

    // To a named file: the same bytes as through the callback.
    const std::string out = "/tmp/egif_roundtrip_" + std::to_string(getpid()) + ".gif";
    int error = 0;
    GifFile* read = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(DGifSlurp(read), GifOk);
    GifFile* write = EGifOpenFileName(out.c_str(), false, &error);
    ASSERT_NE(write, nullptr);
    egif_test::MoveModel(read, write);
    DGifCloseFile(read, nullptr);
    ASSERT_EQ(EGifSpew(write, &error), GifOk);
    EXPECT_TRUE(testutil::ReadFileBytes(out) == first);
    unlink(out.c_str());
  }
  // Only the two samples built with indices past their tables lose bits.
  EXPECT_EQ(masked, (std::vector<std::string>{"gs-assembled-60f.gif",
                                              "hand-index-beyond-table.gif"}));
}

}  // namespace
