// The caller's bounds on the animation decoder (DecodeLimits): each refuses
// its bomb before the canvases are allocated, with ContainerLimitExceeded and
// nothing left allocated, and accepts an input exactly at it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitstream_decoder.h"
#include "fail_alloc.h"
#include "webp_bombs.h"
#include "webp_container.h"

namespace {

using webp_bombs::Bytes;

DecodeLimits Limits(uint64_t canvas, uint64_t total, uint32_t frames) {
  DecodeLimits l{};
  l.MaxCanvasPixels = canvas;
  l.MaxTotalPixels = total;
  l.MaxFrames = frames;
  return l;
}

TEST(WebPAnimDecoderNewLimited, RefusesEachBombBeforeTheCanvases) {
  const Bytes huge_canvas = webp_bombs::TinyFrameAnimation(16384, 16384, 1, 1, 1);
  ASSERT_EQ(huge_canvas.size(), 86u);
  const Bytes many_frames = webp_bombs::TinyFrameAnimation(16384, 16384, 200, 1, 1, true);
  const Bytes big_frames = webp_bombs::TinyFrameAnimation(4096, 4096, 1000, 16, 16, true);
  const struct {
    const char* name;
    const Bytes* input;
    DecodeLimits limits;
  } kCases[] = {
      {"canvas", &huge_canvas, Limits((uint64_t{1} << 28) - 1, 0, 0)},
      {"frame count", &many_frames, Limits(0, 0, 199)},
      {"total pixels", &big_frames, Limits(0, 1000 * 256 - 1, 0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ByteSpan input{c.input->data(), c.input->size()};
    const long live = fail_alloc::live;
    int32_t why = ContainerOk;
    EXPECT_EQ(WebPAnimDecoderNewLimitedWithStatus(&input, nullptr, &c.limits, &why,
                                                  ContainerApiLevel),
              nullptr);
    EXPECT_EQ(why, ContainerLimitExceeded);
    EXPECT_EQ(fail_alloc::live, live);  // everything freed
    EXPECT_EQ(WebPAnimDecoderNewLimited(&input, nullptr, &c.limits, ContainerApiLevel), nullptr);
  }
  // The canvas is refused before anything at all is allocated.
  const ByteSpan input{huge_canvas.data(), huge_canvas.size()};
  const DecodeLimits small = Limits(1 << 20, 0, 0);
  int32_t why = ContainerOk;
  fail_alloc::FailAfter(0);
  EXPECT_EQ(WebPAnimDecoderNewLimitedWithStatus(&input, nullptr, &small, &why, ContainerApiLevel),
            nullptr);
  fail_alloc::Off();
  EXPECT_EQ(why, ContainerLimitExceeded);
}

// At every bound exactly, and with no bounds (null or all zero), every
// frame decodes, on both passes.
TEST(WebPAnimDecoderNewLimited, PlaysAtTheBounds) {
  const Bytes file = webp_bombs::TinyFrameAnimation(64, 48, 30, 4, 4, true, true);
  const ByteSpan input{file.data(), file.size()};
  const DecodeLimits exact = Limits(64 * 48, 30 * 16, 30);
  const DecodeLimits none{};
  for (const DecodeLimits* limits : {&exact, &none, static_cast<const DecodeLimits*>(nullptr)}) {
    int32_t why = -1;
    AnimCompositor* anim =
        WebPAnimDecoderNewLimitedWithStatus(&input, nullptr, limits, &why, ContainerApiLevel);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(why, ContainerOk);
    for (int pass = 0; pass < 2; ++pass) {
      int frames = 0;
      uint8_t* canvas = nullptr;
      int32_t timestamp = 0;
      while (WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) ++frames;
      EXPECT_EQ(frames, 30);
      EXPECT_EQ(WebPAnimDecoderGetLastStatus(anim), ContainerNoFrameLeft);
      WebPAnimDecoderReset(anim);
    }
    WebPAnimDecoderDelete(anim);
  }
  // One below each bound refuses.
  for (const DecodeLimits& below :
       {Limits(64 * 48 - 1, 0, 0), Limits(0, 30 * 16 - 1, 0), Limits(0, 0, 29)}) {
    int32_t why = ContainerOk;
    EXPECT_EQ(
        WebPAnimDecoderNewLimitedWithStatus(&input, nullptr, &below, &why, ContainerApiLevel),
        nullptr);
    EXPECT_EQ(why, ContainerLimitExceeded);
  }
}

// The bounds come after the argument and input checks: a bad call or input
// keeps its own reason.
TEST(WebPAnimDecoderNewLimited, OtherRefusalsKeepTheirReasons) {
  const Bytes file = webp_bombs::TinyFrameAnimation(64, 48, 2, 4, 4);
  const DecodeLimits tight = Limits(1, 1, 1);
  const ByteSpan cut{file.data(), file.size() - 1};
  int32_t why = ContainerOk;
  EXPECT_EQ(WebPAnimDecoderNewLimitedWithStatus(nullptr, nullptr, &tight, &why, ContainerApiLevel),
            nullptr);
  EXPECT_EQ(why, ContainerBadArgument);
  EXPECT_EQ(WebPAnimDecoderNewLimitedWithStatus(&cut, nullptr, &tight, &why, 0x0200), nullptr);
  EXPECT_EQ(why, ContainerBadArgument);
  const Bytes not_webp(40, 'x');
  const ByteSpan junk{not_webp.data(), not_webp.size()};
  EXPECT_EQ(WebPAnimDecoderNewLimitedWithStatus(&junk, nullptr, &tight, &why, ContainerApiLevel),
            nullptr);
  EXPECT_EQ(why, ContainerNotWebP);
}

}  // namespace
