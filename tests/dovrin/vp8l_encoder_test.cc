// The lossless encoder: every stream it writes is decoded by our decoder
// and must give back every input byte, colours under zero alpha included.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "bitstream_encoder.h"
#include "vp8l_enc_bit_writer.h"
#include "vp8l_enc_common.h"
#include "vp8l_enc_prefix.h"
#include "vp8l_huffman.h"
#include "vp8l_test_util.h"

namespace {

using vp8l_test::ByteVec;

struct Image {
  int width = 0;
  int height = 0;
  ByteVec rgba;  // packed rows
};

// Encodes at `effort`, decodes with our decoder and compares every byte.
void ExpectRoundTrip(const Image& img, int effort, size_t* encoded_size = nullptr) {
  SCOPED_TRACE(testing::Message() << img.width << "x" << img.height << " effort " << effort);
  LosslessSettings settings = {};
  settings.Effort = effort;
  uint8_t* stream = nullptr;
  size_t size = 0;
  ASSERT_EQ(WebPLosslessEncode(img.rgba.data(), img.width, img.height, img.width * 4, &settings,
                               &stream, &size),
            BitstreamOk);
  ASSERT_NE(stream, nullptr);
  ASSERT_GE(size, 5u);
  EXPECT_EQ(stream[0], 0x2F);
  ByteVec decoded;
  const int status = vp8l_test::DecodeThroughApi(stream, size, img.width, img.height,
                                                 RedFirstStraight, &decoded);
  WebPSafeFree(stream);
  ASSERT_EQ(status, BitstreamOk);
  ASSERT_EQ(decoded.size(), img.rgba.size());
  size_t first_diff = 0;
  while (first_diff < decoded.size() && decoded[first_diff] == img.rgba[first_diff]) ++first_diff;
  EXPECT_EQ(first_diff, decoded.size()) << "first differing byte";
  if (encoded_size != nullptr) *encoded_size = size;
}

enum class Content { kNoise, kSmooth, kBlocks };
enum class Alpha { kOpaque, kBinary, kAny, kZeroNoisyColours };

// A random image of `colours` distinct ARGB values (up to 2^24 with any
// alpha) laid out as `content` describes.
Image MakeImage(std::mt19937& rng, int width, int height, uint32_t colours, Content content,
                Alpha alpha) {
  Image img;
  img.width = width;
  img.height = height;
  img.rgba.resize(static_cast<size_t>(width) * height * 4);
  std::vector<uint32_t> palette(colours < 4096 ? colours : 0);
  for (uint32_t& c : palette) c = rng();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t v;
      switch (content) {
        case Content::kNoise: v = rng(); break;
        case Content::kSmooth:
          v = static_cast<uint32_t>((x * 3 + y) & 0xFF) << 16 |
              static_cast<uint32_t>((x + y * 2) & 0xFF) << 8 |
              static_cast<uint32_t>((x * y / 7 + static_cast<int>(rng() % 3)) & 0xFF);
          break;
        case Content::kBlocks:
        default: v = static_cast<uint32_t>(((x / 5) * 131 + (y / 3) * 71) ^ (x * y % 17)) * 2654435761u;
      }
      if (!palette.empty()) {
        v = palette[v % colours];
      } else if (colours < (1u << 24)) {
        v %= colours;
      }
      uint8_t* p = &img.rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(v >> 16);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v);
      switch (alpha) {
        case Alpha::kOpaque: p[3] = 255; break;
        case Alpha::kBinary: p[3] = (v >> 24) & 1 ? 255 : 0; break;
        case Alpha::kAny: p[3] = static_cast<uint8_t>(v >> 24); break;
        case Alpha::kZeroNoisyColours:
          // Transparent pixels keep arbitrary colours, which must survive.
          p[3] = (v >> 24) < 96 ? 0 : 255;
          if (p[3] == 0) {
            const uint32_t r = rng();
            memcpy(p, &r, 3);
          }
          break;
      }
    }
  }
  return img;
}

// A seeded sample of sizes, colour counts, layouts and alphas, each
// round-tripped at the lowest, the default and the highest effort.
TEST(LosslessEncoder, SeededRandomSampleRoundTrips) {
  struct Case {
    int width, height;
    uint32_t colours;
    Content content;
    Alpha alpha;
  };
  constexpr Case kCases[] = {
      {1, 1, 1, Content::kNoise, Alpha::kAny},
      {1, 37, 2, Content::kBlocks, Alpha::kOpaque},
      {37, 1, 3, Content::kNoise, Alpha::kBinary},
      {7, 9, 5, Content::kBlocks, Alpha::kAny},
      {33, 17, 16, Content::kBlocks, Alpha::kZeroNoisyColours},
      {65, 31, 17, Content::kNoise, Alpha::kOpaque},
      {129, 67, 256, Content::kBlocks, Alpha::kAny},
      {97, 101, 257, Content::kBlocks, Alpha::kOpaque},
      {123, 77, 5000, Content::kSmooth, Alpha::kBinary},
      {200, 150, 1u << 24, Content::kSmooth, Alpha::kOpaque},
      {255, 129, 1u << 24, Content::kNoise, Alpha::kAny},
      {301, 203, 1u << 24, Content::kSmooth, Alpha::kZeroNoisyColours},
      {1000, 700, 1u << 24, Content::kSmooth, Alpha::kAny},
      {1000, 700, 200, Content::kBlocks, Alpha::kOpaque},
  };
  std::mt19937 rng(20240516);
  for (const Case& c : kCases) {
    const Image img = MakeImage(rng, c.width, c.height, c.colours, c.content, c.alpha);
    for (int effort : {0, 5, 9}) ExpectRoundTrip(img, effort);
  }
}

// The stills our decoder tests with, re-encoded from their pixels at every
// effort: real pictures reach transforms, copies and caches that random
// images do not.
TEST(LosslessEncoder, SampleStillsRoundTripAtEveryEffort) {
  const auto names = vp8l_test::SampleNames("lossless__", ".rgba");
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string base = name.substr(0, name.size() - 5);
    const ByteVec file = vp8l_test::ReadFile(vp8l_test::DataPath(base + ".webp"));
    BitstreamInfo info;
    ASSERT_EQ(WebPGetFeaturesInternal(file.data(), file.size(), &info, BitstreamApiLevel),
              BitstreamOk);
    Image img;
    img.width = info.ImageWidth;
    img.height = info.ImageHeight;
    img.rgba = vp8l_test::ReadFile(vp8l_test::DataPath(name));
    ASSERT_EQ(img.rgba.size(), static_cast<size_t>(img.width) * img.height * 4);
    // The largest still only at the ends of the effort range.
    const bool large = img.rgba.size() > (1u << 20);
    for (int effort = 0; effort <= 9; ++effort) {
      if (large && effort != 0 && effort != 9) continue;
      ExpectRoundTrip(img, effort);
    }
  }
}

TEST(LosslessEncoder, StrideAndWidestImage) {
  // Rows apart by more than width * 4: the padding must not leak in.
  std::mt19937 rng(7);
  const Image img = MakeImage(rng, 31, 11, 40, Content::kBlocks, Alpha::kAny);
  const int stride = 31 * 4 + 13;
  ByteVec padded(static_cast<size_t>(stride) * 11, 0xA5);
  for (int y = 0; y < 11; ++y) {
    memcpy(&padded[static_cast<size_t>(y) * stride], &img.rgba[static_cast<size_t>(y) * 31 * 4],
           31 * 4);
  }
  uint8_t* stream = nullptr;
  size_t size = 0;
  ASSERT_EQ(WebPLosslessEncode(padded.data(), 31, 11, stride, nullptr, &stream, &size),
            BitstreamOk);
  ByteVec decoded;
  ASSERT_EQ(vp8l_test::DecodeThroughApi(stream, size, 31, 11, RedFirstStraight, &decoded),
            BitstreamOk);
  WebPSafeFree(stream);
  EXPECT_EQ(decoded, img.rgba);

  // The format's widest row, and its tallest column.
  ExpectRoundTrip(MakeImage(rng, 16384, 1, 1u << 24, Content::kSmooth, Alpha::kOpaque), 5);
  ExpectRoundTrip(MakeImage(rng, 1, 16384, 3, Content::kBlocks, Alpha::kBinary), 9);
}

TEST(LosslessEncoder, RefusedArguments) {
  uint8_t pixels[16 * 4] = {};
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  size_t size = 99;
  LosslessSettings effort10 = {};
  effort10.Effort = 10;
  LosslessSettings effort_negative = {};
  effort_negative.Effort = -1;
  struct Case {
    const char* what;
    const uint8_t* rgba;
    int32_t width, height, stride;
    const LosslessSettings* settings;
    bool null_out, null_size;
    int status;
  };
  const Case kCases[] = {
      {"null pixels", nullptr, 4, 4, 16, nullptr, false, false, BitstreamBadArgument},
      {"null out", pixels, 4, 4, 16, nullptr, true, false, BitstreamBadArgument},
      {"null size", pixels, 4, 4, 16, nullptr, false, true, BitstreamBadArgument},
      {"zero width", pixels, 0, 4, 16, nullptr, false, false, BitstreamBadArgument},
      {"negative height", pixels, 4, -1, 16, nullptr, false, false, BitstreamBadArgument},
      {"short stride", pixels, 4, 4, 15, nullptr, false, false, BitstreamBadArgument},
      {"negative stride", pixels, 4, 4, -16, nullptr, false, false, BitstreamBadArgument},
      {"effort 10", pixels, 4, 4, 16, &effort10, false, false, BitstreamBadArgument},
      {"effort -1", pixels, 4, 4, 16, &effort_negative, false, false, BitstreamBadArgument},
      {"too wide", pixels, 16385, 1, 16385 * 4, nullptr, false, false, BitstreamUnsupported},
      {"too tall", pixels, 1, 16385, 4, nullptr, false, false, BitstreamUnsupported},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    out = reinterpret_cast<uint8_t*>(1);
    size = 99;
    EXPECT_EQ(WebPLosslessEncode(c.rgba, c.width, c.height, c.stride, c.settings,
                                 c.null_out ? nullptr : &out, c.null_size ? nullptr : &size),
              c.status);
    if (!c.null_out) {
      EXPECT_EQ(out, nullptr);
    }
    if (!c.null_size) {
      EXPECT_EQ(size, 0u);
    }
  }
}

// Codes must stay within 15 bits (7 for the code-length code) and fill the
// code space exactly, which our decoder's table builder checks. Counts that
// grow like Fibonacci numbers give an unlimited Huffman code of depth n-1.
TEST(LosslessEncoderCodes, LengthLimitedCodesAreComplete) {
  struct Case {
    const char* what;
    int alphabet;
    int max_length;
    std::vector<uint32_t> counts;
  };
  std::vector<uint32_t> fib(40);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  std::vector<uint32_t> fib19(fib.begin(), fib.begin() + 19);
  std::vector<uint32_t> wide(2328, 0);
  for (size_t i = 0; i < wide.size(); i += 3) wide[i] = static_cast<uint32_t>(1 + (i * i) % 977);
  wide[2327] = 1u << 28;
  const Case kCases[] = {
      {"fibonacci, 15 bits", 40, 15, fib},
      {"fibonacci, code-length code", 19, 7, fib19},
      {"wide alphabet, one dominant symbol", 2328, 15, wide},
      {"two symbols", 256, 15, [] { std::vector<uint32_t> v(256); v[3] = 1; v[200] = 9; return v; }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> lengths(static_cast<size_t>(c.alphabet));
    dovrin::BuildCodeLengths(c.counts.data(), c.alphabet, c.max_length, lengths.data());
    uint64_t space = 0;
    for (int s = 0; s < c.alphabet; ++s) {
      EXPECT_LE(lengths[static_cast<size_t>(s)], c.max_length);
      EXPECT_EQ(lengths[static_cast<size_t>(s)] != 0, c.counts[static_cast<size_t>(s)] != 0);
      if (lengths[static_cast<size_t>(s)] != 0) space += 1u << (15 - lengths[static_cast<size_t>(s)]);
    }
    EXPECT_EQ(space, 1u << 15);
    int root_bits = 0;
    EXPECT_GT(dovrin::BuildPrefixTable(lengths.data(), c.alphabet, nullptr, &root_bits), 0);
  }
}

// Every distance maps to a code that the decoder's rule turns back into the
// same distance, on narrow and wide images.
TEST(LosslessEncoderCodes, DistanceCodesMapBack) {
  for (int width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 100}) {
    for (uint32_t dist = 1; dist < 1200; ++dist) {
      const int code = dovrin::DistanceToCode(width, dist);
      int64_t back;
      if (code > dovrin::kCodeToPlaneCodes) {
        back = code - dovrin::kCodeToPlaneCodes;
      } else {
        back = dovrin::kDistanceMap[code - 1][0] + int64_t{dovrin::kDistanceMap[code - 1][1]} * width;
        if (back < 1) back = 1;
      }
      ASSERT_EQ(back, static_cast<int64_t>(dist)) << "width " << width;
    }
  }
  // A pixel up and to the right uses a short code.
  EXPECT_EQ(dovrin::DistanceToCode(100, 99), 4);
}

}  // namespace
