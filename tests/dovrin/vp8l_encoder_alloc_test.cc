// The lossless encoder when memory runs out: every allocation it makes may
// fail, and each failure must give BitstreamNoMemory, no stream and no
// leaked block.
#include <gtest/gtest.h>

#include <vector>

#include "fail_alloc.h"
#include "bitstream_decoder.h"
#include "bitstream_encoder.h"

namespace {

#define REQUIRE_FAIL_ALLOC() \
  if (!fail_alloc::kSupported) GTEST_SKIP() << "allocator is owned by the sanitizer"

// A palette picture and a many-coloured one, so that both codings, the
// sub-images, the entropy image and the shortest path all allocate.
std::vector<uint8_t> Picture(int width, int height, bool few_colours) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const int v = few_colours ? ((x / 7 + y / 5) % 6) * 40 : x * 3 + y * 5 + (x * y) % 11;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v * 2 + y);
      p[2] = static_cast<uint8_t>(255 - v);
      p[3] = static_cast<uint8_t>(few_colours ? 255 : 200 + (x & 7));
    }
  }
  return rgba;
}

TEST(LosslessEncoderAlloc, EveryFailureIsReportedAndReleased) {
  REQUIRE_FAIL_ALLOC();
  constexpr int kWidth = 90;
  constexpr int kHeight = 70;
  for (bool few_colours : {true, false}) {
    const std::vector<uint8_t> rgba = Picture(kWidth, kHeight, few_colours);
    for (int effort : {0, 5, 9}) {
      SCOPED_TRACE(testing::Message() << "few colours " << few_colours << " effort " << effort);
      LosslessSettings settings = {};
      settings.Effort = effort;
      bool succeeded = false;
      long failures = 0;
      for (long n = 0; n < 10000 && !succeeded; ++n) {
        const long live = fail_alloc::live;
        uint8_t* out = nullptr;
        size_t size = 0;
        fail_alloc::FailAfter(n);
        const int status =
            WebPLosslessEncode(rgba.data(), kWidth, kHeight, kWidth * 4, &settings, &out, &size);
        fail_alloc::Off();
        if (status == BitstreamOk) {
          succeeded = true;
          ASSERT_NE(out, nullptr);
          WebPSafeFree(out);
        } else {
          ASSERT_EQ(status, BitstreamNoMemory) << "allocation " << n;
          ++failures;
          EXPECT_EQ(out, nullptr);
          EXPECT_EQ(size, 0u);
        }
        ASSERT_EQ(fail_alloc::live, live) << "allocation " << n;
      }
      EXPECT_TRUE(succeeded);
      // The picture, the writer, the chains, the codes...: many allocations.
      EXPECT_GE(failures, 5);
    }
  }
}

}  // namespace
