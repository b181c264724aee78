// LZW compressor, pixel writes, raw sub-blocks and the exported dictionary.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "egif_test_util.h"
#include "gif_codec.h"
#include "gif_state.h"

namespace {

using egif_test::Bytes;
using egif_test::Hex;
using egif_test::ImageData;
using egif_test::Sink;
using egif_test::ToHex;

// A write handle with one image descriptor already written, its local map
// given, the output recorded in `sink`. `data_offset` is where the image
// data (the code-size byte) start.
struct ImageWriter {
  Sink sink;
  GifFile* gif = nullptr;
  size_t data_offset = 0;

  ImageWriter(int width, int height, int map_size) {
    gif = egif_test::OpenSink(&sink);
    GifColorMap* map = egif_test::GrayMap(map_size);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, map), GifOk);
    data_offset = 10 + 3 * static_cast<size_t>(map_size);
    GifFreeMapObject(map);
  }
  ~ImageWriter() { EGifCloseFile(gif, nullptr); }

  // The image data written so far, from the code-size byte on.
  Bytes Data() const {
    return Bytes(sink.bytes.begin() + static_cast<long>(data_offset), sink.bytes.end());
  }
};

Bytes RandomPixels(size_t n, int colors, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& p : out) p = static_cast<uint8_t>(rng() % static_cast<uint32_t>(colors));
  return out;
}

// Smooth gradients with a little noise: long repeated strings, the case in
// which the dictionary fills with long entries and resets.
Bytes PhotoLikePixels(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = (x / 7 + y / 5 + static_cast<int>(rng() % 3)) & 0xFF;
      out[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(v);
    }
  }
  return out;
}

struct Example {
  const char* name;
  int width, height, map_size;
  const char* pixels;  // hex, rows top to bottom
  const char* data;    // expected image data, code-size byte to terminator
};

// Worked examples of the compressor: the 4x1 image runs codes 4 (clear),
// 0, 6 and 0 in 3 bits, then the end code 5 in 4 bits; the 4x4 image is
// four flat rows of four colours.
constexpr Example kExamples[] = {
    {"4x1 two colours", 4, 1, 2, "00000000", "02 02 84 51 00"},
    {"4x4 four colours", 4, 4, 4, "00000000 01010101 02020202 03030303",
     "02 07 84 11 19 C2 32 3F 0A 00"},
};

TEST(LzwEncoder, WorkedExamplesGiveTheSameBytesHoweverPixelsAreGiven) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(e.name);
    const Bytes pixels = Hex(e.pixels);
    const Bytes expected = Hex(e.data);

    ImageWriter whole(e.width, e.height, e.map_size);
    Bytes copy = pixels;
    ASSERT_EQ(EGifPutLine(whole.gif, copy.data(), static_cast<int>(copy.size())), GifOk);
    EXPECT_EQ(ToHex(whole.Data()), ToHex(expected));

    ImageWriter rows(e.width, e.height, e.map_size);
    copy = pixels;
    for (int y = 0; y < e.height; ++y) {
      ASSERT_EQ(EGifPutLine(rows.gif, copy.data() + y * e.width, 0), GifOk);  // 0: a whole row
    }
    EXPECT_EQ(ToHex(rows.Data()), ToHex(expected));

    ImageWriter single(e.width, e.height, e.map_size);
    for (uint8_t p : pixels) ASSERT_EQ(EGifPutPixel(single.gif, p), GifOk);
    EXPECT_EQ(ToHex(single.Data()), ToHex(expected));
  }
}

TEST(LzwEncoder, OutputDoesNotDependOnHowTheInputIsCut) {
  constexpr int kWidth = 301, kHeight = 97;
  const Bytes pixels = PhotoLikePixels(kWidth, kHeight, 7);

  ImageWriter reference(kWidth, kHeight, 256);
  Bytes copy = pixels;
  ASSERT_EQ(EGifPutLine(reference.gif, copy.data(), static_cast<int>(copy.size())), GifOk);
  const Bytes expected = reference.Data();

  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    ImageWriter cut(kWidth, kHeight, 256);
    copy = pixels;
    size_t at = 0;
    while (at < copy.size()) {
      // Pieces of 1 to 700 pixels, with single pixels mixed in.
      size_t n = 1 + rng() % 700;
      if (n > copy.size() - at) n = copy.size() - at;
      if (n % 5 == 0) {
        ASSERT_EQ(EGifPutPixel(cut.gif, copy[at]), GifOk);
        n = 1;
      } else {
        ASSERT_EQ(EGifPutLine(cut.gif, copy.data() + at, static_cast<int>(n)), GifOk);
      }
      at += n;
    }
    EXPECT_EQ(cut.Data(), expected);
  }
}

TEST(LzwEncoder, PixelsAreMaskedToTheCodeSize) {
  // A 2-entry map still codes with 2 bits, so the mask is 0x03, not 0x01.
  ImageWriter w(5, 1, 2);
  Bytes row = {3, 0xFF, 1, 2};
  ASSERT_EQ(EGifPutLine(w.gif, row.data(), 4), GifOk);
  EXPECT_EQ(row, (Bytes{3, 3, 1, 2}));  // masked in the caller's buffer
  ASSERT_EQ(EGifPutPixel(w.gif, 0xFE), GifOk);
  const egif_test::CodeStreamFacts facts =
      egif_test::DecodeCodes(egif_test::ReadImageData(w.sink.bytes, w.data_offset));
  ASSERT_TRUE(facts.ok);
  EXPECT_EQ(facts.pixels, (Bytes{3, 3, 1, 2, 2}));
}

TEST(LzwEncoder, PixelCountErrors) {
  ImageWriter w(4, 2, 4);
  Bytes row = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  const Bytes before = row;
  EXPECT_EQ(EGifPutLine(w.gif, row.data(), 9), GifFail);  // 9 > 8 pixels left
  EXPECT_EQ(w.gif->ErrorCode, GifEncDataTooBig);
  EXPECT_EQ(row, before);  // nothing consumed, nothing masked
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 8u);

  w.gif->ErrorCode = 0;
  EXPECT_EQ(EGifPutLine(w.gif, row.data(), -1), GifFail);  // never a byte count
  EXPECT_EQ(w.gif->ErrorCode, GifEncDataTooBig);
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 8u);

  ASSERT_EQ(EGifPutLine(w.gif, row.data(), 0), GifOk);  // one row of Width
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 4u);
  ASSERT_EQ(EGifPutLine(w.gif, row.data(), 4), GifOk);
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 0u);
  const size_t finished = w.sink.bytes.size();

  w.gif->ErrorCode = 0;
  EXPECT_EQ(EGifPutPixel(w.gif, 1), GifFail);
  EXPECT_EQ(w.gif->ErrorCode, GifEncDataTooBig);
  EXPECT_EQ(EGifPutLine(w.gif, row.data(), 0), GifFail);
  EXPECT_EQ(w.sink.bytes.size(), finished);
}

TEST(LzwEncoder, WritesNeedAWriteHandle) {
  ImageWriter w(4, 1, 4);
  const GifByte block[] = {1, 0x44};
  GifByte row[4] = {0, 1, 2, 3};
  w.gif->Internal->Flags = GifStateRead;
  EXPECT_EQ(EGifPutLine(w.gif, row, 4), GifFail);
  EXPECT_EQ(w.gif->ErrorCode, GifEncNotWritable);
  w.gif->ErrorCode = 0;
  EXPECT_EQ(EGifPutPixel(w.gif, 1), GifFail);
  EXPECT_EQ(w.gif->ErrorCode, GifEncNotWritable);
  w.gif->ErrorCode = 0;
  EXPECT_EQ(EGifPutCode(w.gif, 2, block), GifFail);
  EXPECT_EQ(w.gif->ErrorCode, GifEncNotWritable);
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 4u);
  w.gif->Internal->Flags = GifStateWrite | GifStateImage;
}

// Every code size from 2 to 8 (maps of 2 to 256 entries), random pixels
// that keep the dictionary resetting, and long-string pictures: a reader
// written from the format's rules gets the pixels back, no code is wider
// than 12 bits or above 4094, and a full table is always followed by a clear.
TEST(LzwEncoder, CodeStreamObeysTheTwelveBitLimit) {
  struct Case {
    int map_size, width, height;
    bool photo;
  };
  constexpr Case kCases[] = {{2, 300, 200, false},  {4, 300, 200, false},
                             {16, 300, 200, false}, {256, 512, 512, false},
                             {256, 640, 480, true}, {8, 1000, 300, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.map_size << " colours " << c.width << "x" << c.height);
    const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    Bytes pixels = c.photo ? PhotoLikePixels(c.width, c.height, 3) : RandomPixels(n, c.map_size, 11);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(p % c.map_size);
    ImageWriter w(c.width, c.height, c.map_size);
    Bytes copy = pixels;
    ASSERT_EQ(EGifPutLine(w.gif, copy.data(), static_cast<int>(n)), GifOk);

    const ImageData data = egif_test::ReadImageData(w.sink.bytes, w.data_offset);
    EXPECT_EQ(data.code_size, c.map_size <= 4 ? 2 : GifBitSize(c.map_size));
    ASSERT_TRUE(data.terminated);
    EXPECT_EQ(data.end, w.sink.bytes.size());
    const egif_test::CodeStreamFacts facts = egif_test::DecodeCodes(data);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.pixels, pixels);
    EXPECT_LE(facts.max_width, 12);
    EXPECT_LE(facts.max_data_code, 4094);
    EXPECT_TRUE(facts.clear_when_full);
    EXPECT_GT(facts.clears, 1);  // the table did fill and restart

    // Whole 255-byte sub-blocks, one shorter last block, each sent as one
    // 256-byte write, then the one-byte terminator.
    ASSERT_FALSE(data.blocks.empty());
    for (size_t i = 0; i + 1 < data.blocks.size(); ++i) ASSERT_EQ(data.blocks[i].size(), 255u);
    EXPECT_GE(data.blocks.back().size(), 1u);
    const std::vector<int>& writes = w.sink.writes;
    const size_t full = data.blocks.size() - 1;
    ASSERT_GE(writes.size(), full + 2);
    for (size_t i = writes.size() - full - 2; i < writes.size() - 2; ++i) {
      ASSERT_EQ(writes[i], 256);
    }
    EXPECT_EQ(writes[writes.size() - 2], static_cast<int>(data.blocks.back().size()) + 1);
    EXPECT_EQ(writes.back(), 1);
  }
}

// The compressor's rules applied one step at a time with the exported
// dictionary operations: the codes, clear and end included, that every
// image's data must carry.
std::vector<int> RuleByRuleCodes(const Bytes& pixels, int code_size) {
  const int clear = 1 << code_size;
  const int end = clear + 1;
  std::vector<int> codes = {clear};
  GifCodeHashTable* table = _InitHashTable();
  int next = clear + 2;
  if (!pixels.empty()) {
    int prefix = pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
      const uint32_t key = static_cast<uint32_t>(prefix) * 256 + pixels[i];
      const int found = _ExistsHashTable(table, key);
      if (found >= 0) {
        prefix = found;
        continue;
      }
      codes.push_back(prefix);
      if (next < 4095) {
        _InsertHashTable(table, key, next++);
      } else {
        codes.push_back(clear);
        next = clear + 2;
        _ClearHashTable(table);
      }
      prefix = pixels[i];
    }
    codes.push_back(prefix);
  }
  codes.push_back(end);
  free(table);
  return codes;
}

TEST(LzwEncoder, CodesAreThoseOfTheRulesStepByStep) {
  // One handle writes every image in turn, so each image must start from
  // an empty dictionary whatever the one before left in it: large images
  // that filled the table many times, and small ones that did not.
  struct Case {
    int width, height, map_size;
    int kind;  // 0 random, 1 photo-like, 2 one colour, 3 two-colour stripes
  };
  constexpr Case kCases[] = {{1, 1, 2, 0},     {3, 2, 4, 0},      {640, 480, 256, 1},
                             {5, 5, 256, 0},   {700, 500, 2, 0},  {20, 20, 16, 1},
                             {2000, 1000, 256, 2}, {257, 3, 8, 3}, {900, 700, 64, 1},
                             {1, 1, 256, 0},   {300, 300, 256, 0}};
  Sink sink;
  GifFile* gif = egif_test::OpenSink(&sink);
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " of " << c.map_size);
    const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    Bytes pixels;
    switch (c.kind) {
      case 0: pixels = RandomPixels(n, c.map_size, ++seed); break;
      case 1: pixels = PhotoLikePixels(c.width, c.height, ++seed); break;
      case 2: pixels.assign(n, static_cast<uint8_t>(c.map_size - 1)); break;
      default:
        pixels.resize(n);
        for (size_t i = 0; i < n; ++i) pixels[i] = static_cast<uint8_t>((i / 3) % 2);
    }
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(p % c.map_size);
    GifColorMap* map = egif_test::GrayMap(c.map_size);
    ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, c.width, c.height, false, map), GifOk);
    GifFreeMapObject(map);
    const size_t offset = sink.bytes.size();
    Bytes copy = pixels;
    ASSERT_EQ(EGifPutLine(gif, copy.data(), static_cast<int>(n)), GifOk);

    const ImageData data = egif_test::ReadImageData(sink.bytes, offset - 1);
    const egif_test::CodeStreamFacts facts = egif_test::DecodeCodes(data);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.pixels, pixels);
    EXPECT_EQ(facts.codes, RuleByRuleCodes(pixels, data.code_size));
  }
  EGifCloseFile(gif, nullptr);
}

TEST(LzwEncoder, DataOfExactlyOneFullSubBlock) {
  // Find the pixel count whose data fill exactly 255 bytes, then check
  // that no empty block follows the full one, and that one more byte of
  // data opens a second block.
  const Bytes pool = RandomPixels(4000, 256, 5);
  size_t exact = 0;
  for (size_t n = 100; n < pool.size(); ++n) {
    ImageWriter w(static_cast<int>(n), 1, 256);
    Bytes copy(pool.begin(), pool.begin() + static_cast<long>(n));
    ASSERT_EQ(EGifPutLine(w.gif, copy.data(), 0), GifOk);
    const ImageData data = egif_test::ReadImageData(w.sink.bytes, w.data_offset);
    size_t total = 0;
    for (const Bytes& b : data.blocks) total += b.size();
    if (total == 255) {
      exact = n;
      ASSERT_EQ(data.blocks.size(), 1u);
      EXPECT_TRUE(data.terminated);
      EXPECT_EQ(w.sink.bytes[w.data_offset + 1], 0xFF);
      EXPECT_EQ(w.sink.bytes.back(), 0x00);
      EXPECT_EQ(w.sink.bytes.size(), w.data_offset + 1 + 256 + 1);
    }
    if (total > 255) {
      EXPECT_EQ(data.blocks.size(), 2u);
      EXPECT_EQ(data.blocks[0].size(), 255u);
      break;
    }
  }
  EXPECT_NE(exact, 0u);
}

TEST(LzwEncoder, ImagesWithoutPixelsEndWellFormed) {
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{0, 5}, Case{7, 0}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    ImageWriter w(c.width, c.height, 4);
    GifByte row[1] = {0x77};
    if (c.width == 0) {
      // A row of no pixels takes nothing, not even the first byte.
      EXPECT_EQ(EGifPutLine(w.gif, row, 0), GifOk);
      EXPECT_EQ(row[0], 0x77);
    }
    // Clear and end codes at 3 bits, then the terminator.
    EXPECT_EQ(ToHex(w.Data()), "02 01 2C 00");
    EXPECT_EQ(EGifPutPixel(w.gif, 1), GifFail);
    EXPECT_EQ(w.gif->ErrorCode, GifEncDataTooBig);
  }
}

TEST(LzwEncoder, ShortWriteInsideTheDataIsDiskFull) {
  ImageWriter w(256, 256, 256);
  w.sink.budget = static_cast<long>(w.sink.bytes.size()) + 1000;
  Bytes pixels = RandomPixels(256 * 256, 256, 9);
  EXPECT_EQ(EGifPutLine(w.gif, pixels.data(), static_cast<int>(pixels.size())), GifFail);
  EXPECT_EQ(w.gif->ErrorCode, GifEncDiskFull);
  EXPECT_STREQ(GifErrorString(w.gif->ErrorCode), "Write failed (disk full?)");
}

TEST(LzwEncoder, RawSubBlocksPassThrough) {
  ImageWriter w(4, 4, 4);
  const size_t start = w.sink.bytes.size();  // just past the code-size byte
  const GifByte block[] = {3, 0xAA, 0xBB, 0xCC};
  ASSERT_EQ(EGifPutCode(w.gif, 2, block), GifOk);
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 16u);
  ASSERT_EQ(EGifPutCodeNext(w.gif, nullptr), GifOk);
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 0u);
  // The clear code left in the accumulator by the descriptor never leaves.
  EXPECT_EQ(ToHex(Bytes(w.sink.bytes.begin() + static_cast<long>(start), w.sink.bytes.end())),
            "03 AA BB CC 00");

  w.sink.budget = 2;
  EXPECT_EQ(EGifPutCodeNext(w.gif, block), GifFail);
  EXPECT_EQ(w.gif->ErrorCode, GifEncWriteFailed);
  w.sink.budget = 0;
  w.gif->Internal->PixelsLeft = 9;
  EXPECT_EQ(EGifPutCodeNext(w.gif, nullptr), GifFail);
  EXPECT_EQ(w.gif->Internal->PixelsLeft, 9u);  // unchanged by the failed end
  w.sink.budget = -1;
}

TEST(HashTable, ExportedOperations) {
  GifCodeHashTable* table = _InitHashTable();
  ASSERT_NE(table, nullptr);
  for (uint32_t key = 0; key < (1u << 20); key += 997) EXPECT_EQ(_ExistsHashTable(table, key), -1);

  _InsertHashTable(table, (3u << 8) | 0x45, 7);
  EXPECT_EQ(table->HTable[0x345], (0x345u << 12) | 7u);
  EXPECT_EQ(_ExistsHashTable(table, 0x345), 7);

  // (1, 0) and (33, 2) share home slot 0x100: the second probes on.
  _InsertHashTable(table, (1u << 8) | 0, 300);
  _InsertHashTable(table, (33u << 8) | 2, 301);
  EXPECT_EQ(table->HTable[0x100] & 0xFFF, 300u);
  EXPECT_EQ(table->HTable[0x101] & 0xFFF, 301u);
  EXPECT_EQ(_ExistsHashTable(table, (1u << 8) | 0), 300);
  EXPECT_EQ(_ExistsHashTable(table, (33u << 8) | 2), 301);

  _ClearHashTable(table);
  EXPECT_EQ(_ExistsHashTable(table, 0x345), -1);
  for (uint32_t v : table->HTable) ASSERT_EQ(v, 0xFFFFFFFFu);

  // A table without an empty slot (only reachable through these calls):
  // both operations end, the insert storing nothing.
  for (uint32_t key = 0; key < 8192; ++key) _InsertHashTable(table, key, 1);
  _InsertHashTable(table, 0x12345, 2);
  EXPECT_EQ(_ExistsHashTable(table, 0x12345), -1);
  EXPECT_EQ(_ExistsHashTable(table, 17), 1);
  free(table);

  _ClearHashTable(nullptr);
  _InsertHashTable(nullptr, 1, 1);
  EXPECT_EQ(_ExistsHashTable(nullptr, 1), -1);
}

}  // namespace
