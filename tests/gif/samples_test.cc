// Every bundled sample decodes to the model its .expect file describes,
// whole-file and record by record, from a file and from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gif_codec.h"
#include "gif_expect.h"

namespace {

// Each test looks up a sample file and its .expect file here, by appending the test parameter to
// this directory.
const std::string kDir = std::string(TEST_DATA_DIR) + "/gif/";

struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
  int max_chunk = 1 << 30;  // a reader that gives less than asked fails the read
};

// Copies up to count bytes from pos and advances it; near the end it returns fewer without
// failing, so with 10 bytes, pos 8 and count 4 it copies 2 and leaves pos at 10.
int ReadMemory(GifFile* gif, GifByte* dest, int count) {
  auto* m = static_cast<Memory*>(gif->UserContext);
  size_t n = std::min<size_t>(static_cast<size_t>(count), m->bytes->size() - m->pos);
  memcpy(dest, m->bytes->data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

// The parameter is a sample file name; SetUp loads the expected model and the raw bytes once per
// test, and the memory-based tests decode bytes_ directly.
class Sample : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on want_
    // being loaded.
    ASSERT_TRUE(testutil::LoadGifExpect(kDir + GetParam() + ".expect", &want_, &error)) << error;
    bytes_ = testutil::ReadFileBytes(kDir + GetParam());
    // An empty read counts as a failure, so every body can assume the file has bytes.
    ASSERT_FALSE(bytes_.empty());
  }

  // Points m at bytes_ and opens a decoder with m as its context; it uses EXPECT because a
  // value-returning function cannot hold an ASSERT, so callers check the result.
  GifFile* OpenMemory(Memory* m) {
    m->bytes = &bytes_;
    int error = -1;
    GifFile* gif = DGifOpen(m, ReadMemory, &error);
    EXPECT_NE(gif, nullptr) << error;
    return gif;
  }

  testutil::GifExpect want_;
  std::vector<uint8_t> bytes_;
};

// Opens by path instead of a read callback, and checks that the handle's error code and the
// close's output both report success.
TEST_P(Sample, SlurpFromFileMatchesExpect) {
  int error = -1;
  GifFile* gif = DGifOpenFileName((kDir + GetParam()).c_str(), &error);
  ASSERT_NE(gif, nullptr) << error;
  EXPECT_EQ(gif->ErrorCode, GifSucceeded);
  ASSERT_EQ(DGifSlurp(gif), GifOk) << GifErrorString(gif->ErrorCode);
  // An empty string from the comparison means the decoded model matches; the version read from the
  // header is passed along.
  EXPECT_EQ(testutil::CompareGifModel(gif, want_, DGifGetGifVersion(gif)), "");
  EXPECT_EQ(DGifCloseFile(gif, &error), GifOk);
  EXPECT_EQ(error, GifSucceeded);
}

TEST_P(Sample, SlurpFromMemoryMatchesExpect) {
  Memory m;
  GifFile* gif = OpenMemory(&m);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->UserContext, &m);
  ASSERT_EQ(DGifSlurp(gif), GifOk) << GifErrorString(gif->ErrorCode);
  EXPECT_EQ(testutil::CompareGifModel(gif, want_, DGifGetGifVersion(gif)), "");
  EXPECT_EQ(m.pos, bytes_.size()) << "stops right after the trailer";
  EXPECT_EQ(DGifCloseFile(gif, nullptr), GifOk);
}

// How one image's pixels are taken in the record-by-record reads.
enum class Mode { kRows, kOddChunks, kWholeImage, kPixels };

// Reads every record by hand; image pixels come in stream order, so the
// result is compared with the expected raster after undoing interlacing.
void ReadRecords(GifFile* gif, const testutil::GifExpect& want, Mode mode) {
  GifRecordType type = GifRecordUndefined;
  int image_index = 0;
  do {
    ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk) << GifErrorString(gif->ErrorCode);
    if (type == GifRecordExtension) {
      int label = 0;
      GifByte* block = nullptr;
      // Extension contents go unchecked here; every sub-block is drained until null so that the
      // next record type is read from the right place.
      ASSERT_EQ(DGifGetExtension(gif, &label, &block), GifOk);
      while (block != nullptr) ASSERT_EQ(DGifGetExtensionNext(gif, &block), GifOk);
    } else if (type == GifRecordImageDesc) {
      ASSERT_EQ(DGifGetImageDesc(gif), GifOk);
      ASSERT_LT(image_index, static_cast<int>(want.images.size()));
      const GifImageDescriptor& d = gif->CurrentImage;
      const size_t w = static_cast<size_t>(d.Width);
      const size_t h = static_cast<size_t>(d.Height);
      std::vector<GifByte> stream_order(w * h);
      size_t done = 0;
      // In the odd-chunk mode the lengths run 1, 8, 57, 400, 783 and so on, so reads cross row
      // boundaries at irregular points.
      size_t chunk = 1;
      while (done < stream_order.size()) {
        size_t n = 0;
        switch (mode) {
          case Mode::kRows: n = w; break;
          case Mode::kOddChunks: n = chunk; chunk = chunk * 7 % 1009 + 1; break;
          case Mode::kWholeImage: n = stream_order.size(); break;
          case Mode::kPixels: n = 1; break;
        }
        // Clamps the last request to what remains: asking for 783 with 100 pixels left reads 100.
        n = std::min(n, stream_order.size() - done);
        if (mode == Mode::kPixels) {
          ASSERT_EQ(DGifGetPixel(gif, &stream_order[done]), GifOk);
        } else {
          ASSERT_EQ(DGifGetLine(gif, &stream_order[done], static_cast<int>(n)), GifOk)
              << GifErrorString(gif->ErrorCode) << " at pixel " << done;
        }
        done += n;
      }
      std::vector<GifByte> display(w * h);
      if (d.Interlaced) {
        // Rows arrive pass by pass; src_row walks the stream in order while each pass places its
        // rows from InterlacedOffset in steps of InterlacedJumps.
        size_t src_row = 0;
        for (int pass = 0; pass < 4; ++pass) {
          for (size_t row = InterlacedOffset[pass]; row < h; row += InterlacedJumps[pass]) {
            memcpy(&display[row * w], &stream_order[src_row++ * w], w);
          }
        }
      } else {
        display = stream_order;
      }
      // Compares a SHA-256 of the display-order raster with the digest in the .expect file.
      EXPECT_EQ(testing_sha256::Sha256Hex(display.data(), display.size()),
                want.images[static_cast<size_t>(image_index)].raster_sha256)
          << "image " << image_index;
      ++image_index;
    }
  } while (type != GifRecordTerminate);
  // Every expected image must have been seen, and the handle's image count must agree.
  EXPECT_EQ(image_index, static_cast<int>(want.images.size()));
  EXPECT_EQ(gif->ImageTotal, image_index);
}

TEST_P(Sample, RecordByRecordAgrees) {
  const int max_pixels = 300000;  // pixel-at-a-time only on small images
  for (Mode mode : {Mode::kRows, Mode::kOddChunks, Mode::kWholeImage, Mode::kPixels}) {
    if (mode == Mode::kPixels) {
      bool small = true;
      for (const auto& image : want_.images) {
        // The long cast keeps width times height from overflowing int; pixel mode runs only when
        // every image is within the limit.
        small = small && static_cast<long>(image.width) * image.height <= max_pixels;
      }
      if (!small) continue;
    }
    SCOPED_TRACE(static_cast<int>(mode));
    Memory m;
    // A fresh decoder is opened for each mode because each pass reads the stream to its end.
    GifFile* gif = OpenMemory(&m);
    ASSERT_NE(gif, nullptr);
    ReadRecords(gif, want_, mode);
    EXPECT_EQ(m.pos, bytes_.size());
    DGifCloseFile(gif, nullptr);
  }
}

// Raw sub-blocks: copying them out and decoding the copy gives the same
// pixels, and each image's data ends exactly at its terminator.
TEST_P(Sample, RawCodeBlocksRoundTrip) {
  Memory m;
  GifFile* gif = OpenMemory(&m);
  ASSERT_NE(gif, nullptr);
  GifRecordType type = GifRecordUndefined;
  int image_index = 0;
  do {
    ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
    if (type == GifRecordExtension) {
      int label = 0;
      GifByte* block = nullptr;
      ASSERT_EQ(DGifGetExtension(gif, &label, &block), GifOk);
      while (block != nullptr) ASSERT_EQ(DGifGetExtensionNext(gif, &block), GifOk);
    } else if (type == GifRecordImageDesc) {
      // The nine bytes from here are the image descriptor, copied into the rebuilt stream below.
      const size_t desc_start = m.pos;  // just after the introducer
      ASSERT_EQ(DGifGetImageHeader(gif), GifOk);
      int code_size = 0;
      GifByte* block = nullptr;
      // Gives the LZW minimum code size and the first raw sub-block, whose first byte is its
      // length.
      ASSERT_EQ(DGifGetCode(gif, &code_size, &block), GifOk);
      // Rebuild a tiny stream holding only this image, without its map.
      std::vector<uint8_t> copy = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x2C};
      for (size_t k = 0; k < 9; ++k) copy.push_back(bytes_[desc_start + k]);
      // The local map's bytes are not copied, so the flags must declare none.
      copy.back() &= 0x40;  // keep the interlace flag, drop the local map
      copy.push_back(static_cast<uint8_t>(code_size));
      size_t blocks = 0;
      while (block != nullptr) {
        // Each sub-block is copied together with its length byte, 1 + block[0] bytes.
        copy.insert(copy.end(), block, block + 1 + block[0]);
        ++blocks;
        ASSERT_EQ(DGifGetCodeNext(gif, &block), GifOk);
      }
      // A zero-length sub-block ends the image data, and 0x3B is the trailer.
      copy.push_back(0);
      copy.push_back(0x3B);
      EXPECT_GT(blocks, 0u);
      Memory inner;
      inner.bytes = &copy;
      GifFile* again = DGifOpen(&inner, ReadMemory, nullptr);
      ASSERT_NE(again, nullptr);
      ASSERT_EQ(DGifSlurp(again), GifOk) << GifErrorString(again->ErrorCode);
      // No colour map is present in the copy, so only the raster digest is compared.
      EXPECT_EQ(testutil::RasterSha256(again->Images[0]),
                want_.images[static_cast<size_t>(image_index)].raster_sha256);
      DGifCloseFile(again, nullptr);
      ++image_index;
    }
  } while (type != GifRecordTerminate);
  EXPECT_EQ(m.pos, bytes_.size());
  DGifCloseFile(gif, nullptr);
}

// One instance is made per name from SampleNames, and each is named by SampleTestName of its file
// name.
INSTANTIATE_TEST_SUITE_P(Gif, Sample, testing::ValuesIn(testutil::SampleNames(kDir)),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return testutil::SampleTestName(param.param);
                         });

}  // namespace
