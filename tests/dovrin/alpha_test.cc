// ALPH payloads: raw and lossless-coded planes, the four filters, header
// bits that must be ignored, invalid payloads, and the alpha planes of every
// lossy+alpha sample.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "decoder_internal.h"
#include "sha256.h"
#include "vp8l_test_util.h"

namespace dovrin {
namespace {

using vp8l_test::ByteVec;
using vp8l_test::DecodeThroughApi;
using vp8l_test::FromHex;

// Decodes into a plane with `pad` spare bytes after each row and checks
// that the padding is left alone.
Status DecodePlane(Bytes payload, int width, int height, ByteVec* plane, size_t pad = 0) {
  const size_t stride = static_cast<size_t>(width) + pad;
  ByteVec padded(stride * height, 0xA5);
  const Status s = DecodeAlphaPlane(payload, width, height, padded.data(), stride);
  plane->clear();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = padded.data() + y * stride;
    plane->insert(plane->end(), row, row + width);
    for (size_t i = 0; i < pad; ++i) EXPECT_EQ(row[width + i], 0xA5) << "padding of row " << y;
  }
  return s;
}

struct Vector {
  const char* name;
  const char* payload;
  int width, height;
  const char* alpha;
};

const Vector kVectors[] = {
    // Horizontal filter over raw bytes: wraps modulo 256.
    {"raw_horizontal_4x3", "041005FB00200101FFF0001080", 4, 3, "101510103031323120203" "0B0"},
    // Gradient filter over a lossless plane: the predictor clips at 0 and 255.
    {"lossless_gradient_3x3", "0D50000000A9F4FFFFFFFFFFFFFFFFFFFF8BE87F043810F81382020A6403", 3,
     3, "80F010FF200500" "40C0"},
    // Vertical filter: the top row still predicts from the left.
    {"raw_vertical_3x2", "08" "0102030A0B0C", 3, 2, "0103060B0E12"},
    // No filter, and the reserved and pre-processing bits set: ignored.
    {"raw_unfiltered_header_bits_set_2x2", "F0" "01020304FFFF", 2, 2, "01020304"},
};

TEST(AlphaPlane, Vectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    ByteVec plane;
    ASSERT_EQ(DecodePlane(FromHex(v.payload), v.width, v.height, &plane, 3), BitstreamOk);
    EXPECT_EQ(plane, FromHex(v.alpha));
  }
}

TEST(AlphaPlane, RejectsInvalidPayloads) {
  const struct {
    const char* name;
    const char* payload;
    int width, height;
  } kInvalid[] = {
      {"empty", "", 2, 2},
      {"compression_2", "02" "01020304", 2, 2},
      {"compression_3", "03" "01020304", 2, 2},
      {"raw_one_byte_short", "00" "010203", 2, 2},
      {"lossless_repeated_transform", "01" "2D0000000000000000", 2, 2},
      {"lossless_header_only", "01", 2, 2},
  };
  for (const auto& c : kInvalid) {
    SCOPED_TRACE(c.name);
    ByteVec plane;
    EXPECT_NE(DecodePlane(FromHex(c.payload), c.width, c.height, &plane), BitstreamOk);
  }
  uint8_t plane[4];
  const ByteVec raw = FromHex("0001020304");
  EXPECT_EQ(DecodeAlphaPlane(raw, 2, 2, nullptr, 2), BitstreamBadArgument);
  EXPECT_EQ(DecodeAlphaPlane(raw, 2, 2, plane, 1), BitstreamBadArgument);
  EXPECT_EQ(DecodeAlphaPlane(raw, 0, 2, plane, 2), BitstreamBadArgument);
  EXPECT_EQ(DecodeAlphaPlane(raw, 1 << 20, 1, plane, size_t{1} << 20), BitstreamBadArgument);
}

struct AlphaSample {
  std::string name;
  ByteVec frame;    // from the ALPH chunk header to the end of the VP8 chunk
  ByteVec payload;  // of the ALPH chunk
  int width = 0, height = 0;
  std::string alpha_sha256;
};

std::vector<AlphaSample> AlphaSamples() {
  std::vector<AlphaSample> samples;
  for (const std::string& name : vp8l_test::SampleNames("", ".webp")) {
    const ByteVec e = vp8l_test::ReadFile(vp8l_test::DataPath(name + ".expect"));
    const std::string expect(e.begin(), e.end());
    if (vp8l_test::ExpectValue(expect, "kind") != "lossy+alpha") continue;
    const ByteVec file = vp8l_test::ReadFile(vp8l_test::DataPath(name));
    const vp8l_test::Chunk c = vp8l_test::FindChunk(file, "ALPH");
    if (!c.found) continue;
    AlphaSample s;
    s.name = name;
    s.payload.assign(file.begin() + c.offset, file.begin() + c.offset + c.size);
    const vp8l_test::Chunk vp8 = vp8l_test::FindChunk(file, "VP8 ");
    if (vp8.found && vp8.offset > c.offset) {
      s.frame.assign(file.begin() + (c.offset - 8), file.begin() + vp8.offset + vp8.size);
    }
    std::istringstream size(vp8l_test::ExpectValue(expect, "size"));
    size >> s.width >> s.height;
    s.alpha_sha256 = vp8l_test::ExpectValue(expect, "alpha-sha256");
    samples.push_back(std::move(s));
  }
  return samples;
}

TEST(AlphaPlane, EverySampleMatchesItsExpectedPlane) {
  const std::vector<AlphaSample> samples = AlphaSamples();
  ASSERT_GE(samples.size(), 8u);
  for (const AlphaSample& s : samples) {
    SCOPED_TRACE(s.name);
    ByteVec plane;
    ASSERT_EQ(DecodePlane(s.payload, s.width, s.height, &plane, 5), BitstreamOk);
    EXPECT_EQ(testing_sha256::Sha256Hex(plane.data(), plane.size()), s.alpha_sha256);
    const std::string base = s.name.substr(0, s.name.rfind('.'));
    const ByteVec raw = vp8l_test::ReadFile(vp8l_test::DataPath(base + ".alpha"));
    if (!raw.empty()) {
      EXPECT_EQ(plane, raw);
    }
  }
}

// The exported entry point puts the plane into the alpha byte of every
// pixel of the lossy frame, in each 4-byte layout.
TEST(AlphaPlane, ThroughWebPDecode) {
  for (const AlphaSample& s : AlphaSamples()) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.frame.empty());
    ByteVec expected;
    ASSERT_EQ(DecodePlane(s.payload, s.width, s.height, &expected), BitstreamOk);
    for (const int layout : {RedFirstStraight, BlueFirstPremultiplied}) {
      ByteVec pixels;
      ASSERT_EQ(DecodeThroughApi(s.frame.data(), s.frame.size(), s.width, s.height, layout,
                                 &pixels),
                BitstreamOk);
      ByteVec alpha;
      for (size_t i = 3; i < pixels.size(); i += 4) alpha.push_back(pixels[i]);
      EXPECT_EQ(alpha, expected);
    }
  }
}

// A cut payload fails, or, when only unneeded trailing bits went, gives the
// full plane.
TEST(AlphaPlane, EveryPrefixFailsCleanly) {
  for (const AlphaSample& s : AlphaSamples()) {
    SCOPED_TRACE(s.name);
    ByteVec full;
    ASSERT_EQ(DecodePlane(s.payload, s.width, s.height, &full), BitstreamOk);
    for (size_t cut = 0; cut < s.payload.size(); ++cut) {
      const ByteVec prefix(s.payload.begin(), s.payload.begin() + cut);
      ByteVec plane;
      if (DecodePlane(prefix, s.width, s.height, &plane) == BitstreamOk) {
        ASSERT_EQ(plane, full) << "cut at " << cut;
      }
    }
  }
}

}  // namespace
}  // namespace dovrin
