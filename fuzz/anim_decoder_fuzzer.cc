// The animation decoder over whole files, every frame, in a layout chosen by
// the last byte; a reset and a second pass when asked.
#include "bitstream_decoder.h"
#include "fuzz_common.h"
#include "webp_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const uint8_t option = in.TakeOption();
  static constexpr int32_t kLayouts[] = {RedFirstStraight, BlueFirstStraight,
                                         RedFirstPremultiplied, BlueFirstPremultiplied};
  // Keep runs fast through the caller's bounds: the library handles any
  // canvas, the target caps what it lets through.
  DecodeLimits limits{};
  limits.MaxCanvasPixels = 1u << 20;
  limits.MaxTotalPixels = 1u << 24;
  limits.MaxFrames = 1000;
  AnimDecodeSettings settings;
  FUZZ_CHECK(WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel));
  settings.PixelLayout = kLayouts[option & 3];
  settings.Threaded = (option >> 2) & 1;
  ByteSpan span{in.data, in.size};
  int32_t status = -1;
  AnimCompositor* anim = WebPAnimDecoderNewLimitedWithStatus(&span, &settings, &limits, &status,
                                                             ContainerApiLevel);
  FUZZ_CHECK((anim != nullptr) == (status == ContainerOk));
  if (anim == nullptr) return 0;
  AnimSummary summary;
  FUZZ_CHECK(WebPAnimDecoderGetInfo(anim, &summary));
  FUZZ_CHECK(uint64_t{summary.Width} * summary.Height <= limits.MaxCanvasPixels);
  FUZZ_CHECK(summary.FrameTotal <= limits.MaxFrames);
  const int passes = (option & 8) ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    uint32_t frames = 0;
    while (WebPAnimDecoderHasMoreFrames(anim) && frames < 1000) {
      uint8_t* canvas = nullptr;
      int32_t timestamp = 0;
      if (!WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) {
        // A frame that fails says why.
        FUZZ_CHECK(WebPAnimDecoderGetLastStatus(anim) != ContainerOk);
        break;
      }
      FUZZ_CHECK(canvas != nullptr);
      FUZZ_CHECK(WebPAnimDecoderGetLastStatus(anim) == ContainerOk);
      ++frames;
    }
    WebPAnimDecoderReset(anim);
  }
  (void)WebPAnimDecoderGetDemuxer(anim);
  WebPAnimDecoderDelete(anim);
  return 0;
}
