// The animation writer when memory runs out: each allocation it (or the
// encoder under it) makes may fail; the call then reports no memory, keeps
// the writer as it was, so that the same call (or, after a failed
// assembly, more canvases) succeeds once memory is back, and nothing leaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "anim_canvases.h"
#include "bitstream_decoder.h"
#include "fail_alloc.h"
#include "webp_container.h"

namespace {

#define REQUIRE_FAIL_ALLOC() \
  if (!fail_alloc::kSupported) GTEST_SKIP() << "allocator is owned by the sanitizer"

using anim_canvases::Started;

constexpr uint32_t kWidth = 21, kHeight = 14;

// Noise, then a sprite, then a clear, then a repeat after a pause longer
// than a frame's duration field: every path of the writer allocates.
std::vector<Started> Canvases() {
  std::mt19937 rng(7);
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 4);
  for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
  std::vector<Started> out = {{p, 0}};
  for (size_t i = 0; i < 5 * 5 * 4; ++i) p[(i / 20) * kWidth * 4 + i % 20 + 8] = 255;
  out.push_back({p, 40});
  for (size_t i = 0; i < p.size() / 2; ++i) p[i] = 0;
  out.push_back({p, 80});
  out.push_back({p, 90});
  out.push_back({out[0].rgba, 20000000});
  return out;
}

bool IsNoMemory(int32_t status) {
  return status == ContainerNoMemory || status == BitstreamNoMemory;
}

TEST(AnimWriterAlloc, EveryFailureIsReportedUndoneAndReleased) {
  REQUIRE_FAIL_ALLOC();
  const std::vector<Started> canvases = Canvases();
  constexpr int32_t kEnd = 2000000000;
  for (const int effort : {0, 5}) {
    SCOPED_TRACE(testing::Message() << "effort " << effort);
    AnimWriterSettings settings = {};
    settings.Effort = effort;
    long failures = 0;
    bool clean_run = false;
    for (long n = 0; n < 20000 && !clean_run; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n);
      const long live = fail_alloc::live;
      long failed_here = 0;
      fail_alloc::FailAfter(n);
      int32_t status = ContainerOk;
      AnimWriter* w = WebPAnimWriterNewWithStatus(kWidth, kHeight, &settings, &status);
      if (w == nullptr) {
        fail_alloc::Off();
        ASSERT_TRUE(IsNoMemory(status)) << status;
        ASSERT_EQ(fail_alloc::live, live);
        ++failures;
        continue;
      }
      for (const Started& c : canvases) {
        if (!WebPAnimWriterAdd(w, c.rgba.data(), kWidth * 4, c.start_ms)) {
          fail_alloc::Off();
          ASSERT_TRUE(IsNoMemory(WebPAnimWriterGetLastStatus(w)));
          ++failed_here;
          ASSERT_TRUE(WebPAnimWriterAdd(w, c.rgba.data(), kWidth * 4, c.start_ms));
        }
      }
      ByteSpan file = {};
      bool extended = false;
      if (!WebPAnimWriterAssemble(w, kEnd, &file)) {
        fail_alloc::Off();
        ASSERT_TRUE(IsNoMemory(WebPAnimWriterGetLastStatus(w)));
        ++failed_here;
        // The writer still takes canvases after a failed assembly.
        ASSERT_TRUE(WebPAnimWriterAdd(w, canvases[1].rgba.data(), kWidth * 4, kEnd));
        extended = true;
        ASSERT_TRUE(WebPAnimWriterAssemble(w, kEnd + 10, &file));
      }
      fail_alloc::Off();
      clean_run = failed_here == 0;
      failures += failed_here;
      {
        // The writer was left as it was: the file is the one it would have
        // made without the failure.
        std::vector<Started> added = canvases;
        if (extended) added.push_back({canvases[1].rgba, kEnd});
        const std::vector<uint8_t> bytes(file.Start, file.Start + file.ByteCount);
        ASSERT_EQ(anim_canvases::MergeRepeats(anim_canvases::DecodeWebP(bytes).frames),
                  anim_canvases::WriterExpectation(added, extended ? kEnd + 10 : kEnd));
      }
      WebPAnimWriterDelete(w);
      ASSERT_EQ(fail_alloc::live, live);
    }
    EXPECT_TRUE(clean_run);
    EXPECT_GE(failures, 20);
  }
}

}  // namespace
