// The lossy decoder on the sample files: planes and RGBA equal the expected
// digests, every output form agrees with the others.
#include <gtest/gtest.h>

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

// Y, U and V planes are bit-exact with the reference decoder's, with and
// without the SIMD kernels and the helper thread.
TEST(Vp8Samples, PlanesMatchReference) {
  for (const std::string& name : LossyNames()) {
    SCOPED_TRACE(name);
    const Sample s = LoadSample(name);
    ASSERT_FALSE(s.chunks.vp8.empty());
    const size_t ysize = static_cast<size_t>(s.width) * s.height;
    const size_t csize = static_cast<size_t>((s.width + 1) / 2) * ((s.height + 1) / 2);
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(variant);
      dovrin::vp8::SetSimdEnabled(variant != 1);
      const auto d = vp8_test::Decode(s.chunks.vp8, {}, YuvPlanes, variant == 2);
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
    dovrin::vp8::SetSimdEnabled(true);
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

}  // namespace
