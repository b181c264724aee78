// The lossy decoder on the sample files: planes and RGBA equal the expected
// digests, every output form agrees with the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bitstream_decoder.h"
#include "simd_levels.h"
#include "vp8_dsp.h"
#include "vp8_test_util.h"

namespace {

using vp8_test::ByteVec;

struct Sample {
  std::string name;
  std::string expect;
  vp8_test::Chunks chunks;
  int width = 0;
  int height = 0;
};

std::vector<std::string> LossyNames() {
  std::vector<std::string> out;
  for (const std::string& name :
       vp8_test::ListFiles("webp", {"lossy__", "extended__"}, ".webp")) {
    const std::string expect = vp8_test::ReadText(vp8_test::DataPath("webp/" + name + ".expect"));
    if (vp8_test::ExpectValue(expect, "kind").rfind("lossy", 0) == 0) out.push_back(name);
  }
  return out;
}

Sample LoadSample(const std::string& name) {
  Sample s;
  s.name = name;
  s.expect = vp8_test::ReadText(vp8_test::DataPath("webp/" + name + ".expect"));
  s.chunks = vp8_test::FindChunks(vp8_test::ReadFile(vp8_test::DataPath("webp/" + name)));
  std::istringstream size(vp8_test::ExpectValue(s.expect, "size"));
  size >> s.width >> s.height;
  return s;
}

TEST(Vp8Samples, Found) { EXPECT_GE(LossyNames().size(), 25u); }

// Y, U and V planes are bit-exact with the reference decoder's at every
// SIMD level and with the helper thread.
TEST(Vp8Samples, PlanesMatchReference) {
  for (const std::string& name : LossyNames()) {
    SCOPED_TRACE(name);
    const Sample s = LoadSample(name);
    ASSERT_FALSE(s.chunks.vp8.empty());
    const size_t ysize = static_cast<size_t>(s.width) * s.height;
    const size_t csize = static_cast<size_t>((s.width + 1) / 2) * ((s.height + 1) / 2);
    // Every SIMD level on one thread, then the best one with the helper.
    const auto levels = simd_test::Levels();
    for (size_t variant = 0; variant <= levels.size(); ++variant) {
      const bool threaded = variant == levels.size();
      const dovrin::SimdLevel level = threaded ? dovrin::CpuSimdLevel() : levels[variant];
      SCOPED_TRACE(std::string(dovrin::SimdLevelName(level)) + (threaded ? " threaded" : ""));
      simd_test::ScopedSimdLevel use(level);
      const auto d = vp8_test::Decode(s.chunks.vp8, {}, YuvPlanes, threaded);
      ASSERT_EQ(d.status, BitstreamOk);
      ASSERT_EQ(d.pixels.size(), ysize + 2 * csize);
      const uint8_t* p = d.pixels.data();
      ASSERT_EQ(vp8_test::ExpectValue(s.expect, "y-sha256").size(), 64u);
      EXPECT_EQ(testing_sha256::Sha256Hex(p, ysize), vp8_test::ExpectValue(s.expect, "y-sha256"));
      EXPECT_EQ(testing_sha256::Sha256Hex(p + ysize, csize),
                vp8_test::ExpectValue(s.expect, "u-sha256"));
      EXPECT_EQ(testing_sha256::Sha256Hex(p + ysize + csize, csize),
                vp8_test::ExpectValue(s.expect, "v-sha256"));
    }
  }
}

// The raw .i420 companions hold the same planes: a mismatch here points at
// the first differing byte.
TEST(Vp8Samples, PlanesMatchI420Files) {
  for (const std::string& name : LossyNames()) {
    SCOPED_TRACE(name);
    const Sample s = LoadSample(name);
    const std::string stem = name.substr(0, name.size() - 5);
    const ByteVec i420 = vp8_test::ReadFile(vp8_test::DataPath("webp/" + stem + ".i420"));
    if (i420.empty()) continue;
    const auto d = vp8_test::Decode(s.chunks.vp8, {}, YuvPlanes);
    ASSERT_EQ(d.status, BitstreamOk);
    ASSERT_EQ(d.pixels.size(), i420.size());
    const auto diff = std::mismatch(d.pixels.begin(), d.pixels.end(), i420.begin());
    EXPECT_EQ(diff.first - d.pixels.begin(), static_cast<ptrdiff_t>(i420.size()));
  }
}

// Decodes a whole sample file through the public entry point.
vp8_test::Decoded DecodeFile(const ByteVec& file, int width, int height, int layout,
                             int threaded = 0) {
  vp8_test::Decoded d;
  d.pixels.assign(static_cast<size_t>(width) * height * 4, 0xee);
  DecodeJob job;
  EXPECT_NE(WebPInitDecoderConfigInternal(&job, BitstreamApiLevel), 0);
  job.OutputMode = layout;
  job.ThreadedDecode = threaded;
  job.PixelTarget = d.pixels.data();
  job.RowStride = width * 4;
  job.TargetSize = d.pixels.size();
  d.status = static_cast<BitstreamStatus>(WebPDecode(file.data(), file.size(), &job));
  return d;
}

// RGBA through the public entry point (container, ALPH chunk and all)
// equals the expected picture; layouts 3, 7 and 8 and the 0xAARRGGBB words
// are the same pixels reordered and premultiplied.
TEST(Vp8Samples, RgbaAndOtherLayouts) {
  for (const std::string& name : LossyNames()) {
    SCOPED_TRACE(name);
    const Sample s = LoadSample(name);
    const ByteVec file = vp8_test::ReadFile(vp8_test::DataPath("webp/" + name));
    const auto rgba = DecodeFile(file, s.width, s.height, RedFirstStraight);
    ASSERT_EQ(rgba.status, BitstreamOk);
    EXPECT_EQ(vp8_test::Hex(rgba.pixels), vp8_test::ExpectValue(s.expect, "rgba-sha256"));
    const bool has_alpha = vp8_test::ExpectValue(s.expect, "kind") == "lossy+alpha";
    if (has_alpha) {
      ByteVec alpha;
      for (size_t i = 3; i < rgba.pixels.size(); i += 4) alpha.push_back(rgba.pixels[i]);
      EXPECT_EQ(vp8_test::Hex(alpha), vp8_test::ExpectValue(s.expect, "alpha-sha256"));
    }
    const auto bgra = DecodeFile(file, s.width, s.height, BlueFirstStraight);
    const auto rgba_pm = DecodeFile(file, s.width, s.height, RedFirstPremultiplied);
    const auto bgra_pm = DecodeFile(file, s.width, s.height, BlueFirstPremultiplied);
    const auto words = DecodeFile(file, s.width, s.height, ArgbWords);
    ASSERT_EQ(bgra.status, BitstreamOk);
    ASSERT_EQ(rgba_pm.status, BitstreamOk);
    ASSERT_EQ(bgra_pm.status, BitstreamOk);
    ASSERT_EQ(words.status, BitstreamOk);
    size_t mismatches = 0;
    for (size_t i = 0; i < rgba.pixels.size(); i += 4) {
      const uint8_t* c = &rgba.pixels[i];
      const uint32_t a = c[3];
      const uint8_t pm[3] = {dovrin::Premultiply(c[0], a), dovrin::Premultiply(c[1], a),
                             dovrin::Premultiply(c[2], a)};
      uint32_t word;
      std::memcpy(&word, &words.pixels[i], 4);
      const uint32_t argb = (a << 24) | (c[0] << 16) | (c[1] << 8) | c[2];
      mismatches += bgra.pixels[i] != c[2] || bgra.pixels[i + 1] != c[1] ||
                    bgra.pixels[i + 2] != c[0] || bgra.pixels[i + 3] != a;
      mismatches += rgba_pm.pixels[i] != pm[0] || rgba_pm.pixels[i + 1] != pm[1] ||
                    rgba_pm.pixels[i + 2] != pm[2] || rgba_pm.pixels[i + 3] != a;
      mismatches += bgra_pm.pixels[i] != pm[2] || bgra_pm.pixels[i + 1] != pm[1] ||
                    bgra_pm.pixels[i + 2] != pm[0] || bgra_pm.pixels[i + 3] != a;
      mismatches += word != argb;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

// The helper thread and the SIMD level change nothing in the RGBA output
// (with alpha and premultiplied, the longest path); both threads share one
// kernel table, so the threaded decode runs at every level too.
TEST(Vp8Samples, ThreadedAndEveryLevelAgree) {
  for (const std::string& name : LossyNames()) {
    SCOPED_TRACE(name);
    const Sample s = LoadSample(name);
    const ByteVec file = vp8_test::ReadFile(vp8_test::DataPath("webp/" + name));
    const auto ref = DecodeFile(file, s.width, s.height, RedFirstPremultiplied);
    ASSERT_EQ(ref.status, BitstreamOk);
    for (dovrin::SimdLevel level : simd_test::Levels()) {
      SCOPED_TRACE(dovrin::SimdLevelName(level));
      simd_test::ScopedSimdLevel use(level);
      for (int threaded : {0, 1}) {
        SCOPED_TRACE(threaded ? "threaded" : "one thread");
        const auto d = DecodeFile(file, s.width, s.height, RedFirstPremultiplied, threaded);
        EXPECT_EQ(d.status, BitstreamOk);
        EXPECT_TRUE(d.pixels == ref.pixels);
      }
    }
  }
}

// Rows land at RowStride; the bytes between rows and after the last row are
// never written, and a target one byte too small is refused untouched.
TEST(Vp8Samples, StrideAndTargetSize) {
  const Sample s = LoadSample("lossy__size_37x29.webp");
  const size_t row = static_cast<size_t>(s.width) * 4, stride = row + 12;
  const size_t exact = stride * (s.height - 1) + row;
  ByteVec buf(exact + 64, 0x5a);
  dovrin::OutputTarget out{RedFirstStraight, buf.data(), static_cast<int64_t>(stride), exact,
                           true};
  ASSERT_EQ(vp8_test::DecodeInto(s.chunks.vp8, out),
            BitstreamOk);
  const auto tight = vp8_test::Decode(s.chunks.vp8, {}, RedFirstStraight);
  for (int y = 0; y < s.height; ++y) {
    EXPECT_EQ(std::memcmp(&buf[y * stride], &tight.pixels[y * row], row), 0) << y;
    if (y + 1 < s.height) {
      EXPECT_EQ(std::count(&buf[y * stride + row], &buf[(y + 1) * stride], 0x5a), 12) << y;
    }
  }
  EXPECT_EQ(std::count(buf.begin() + static_cast<ptrdiff_t>(exact), buf.end(), 0x5a), 64);

  ByteVec small(exact, 0x5a);
  out.pixels = small.data();
  out.size = exact - 1;
  EXPECT_EQ(vp8_test::DecodeInto(s.chunks.vp8, out),
            BitstreamTargetTooSmall);
  EXPECT_EQ(std::count(small.begin(), small.end(), 0x5a), static_cast<ptrdiff_t>(exact));
  const size_t planes = static_cast<size_t>(s.width) * s.height + 2 * 19 * 15;
  out = dovrin::OutputTarget{YuvPlanes, small.data(), 0, planes - 1, false};
  EXPECT_EQ(vp8_test::DecodeInto(s.chunks.vp8, out),
            BitstreamTargetTooSmall);
}

}  // namespace
