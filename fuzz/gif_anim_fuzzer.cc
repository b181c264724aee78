// The GIF animation decoder over whole files: every frame in a layout
// chosen by the last byte, then, when that byte asks, a reset and a second
// pass that must repeat the first. Checks the rules' invariants on the
// canvases: every pixel is opaque or the transparent (0, 0, 0, 0), and
// timestamps never go back.
//
// The option byte stays part of the input: reading ends at the trailer, so
// bytes after it choose options without changing the stream, and a sample
// ending in its trailer (0x3B) gets layout 8 and the second pass.
#include <cstring>

#include "fuzz_common.h"

namespace {

constexpr int kLayouts[] = {GifAnimRgba, GifAnimBgra, GifAnimRgbaPremultiplied,
                            GifAnimBgraPremultiplied};
constexpr int kMaxFrames = 2000;

// What one pass over the frames saw; a sampled digest keeps big canvases
// cheap.
struct Pass {
  int frames = 0;
  int status = GifSucceeded;
  uint64_t digest = 0;
  int32_t last_timestamp = 0;
};

Pass PlayAll(GifAnimDecoder* dec, size_t canvas_bytes) {
  Pass pass;
  int32_t previous = 0;
  while (GifAnimDecoderHasMoreFrames(dec) && pass.frames < kMaxFrames) {
    GifByte* canvas = nullptr;
    int32_t timestamp = -1;
    if (GifAnimDecoderGetNext(dec, &canvas, &timestamp) == GifFail) {
      pass.status = GifAnimDecoderGetError(dec);
      FUZZ_CHECK(pass.status != GifSucceeded && GifErrorString(pass.status) != nullptr);
      FUZZ_CHECK(!GifAnimDecoderHasMoreFrames(dec));
      break;
    }
    FUZZ_CHECK(canvas != nullptr);
    FUZZ_CHECK(timestamp >= previous);
    previous = timestamp;
    ++pass.frames;
    for (size_t p = 0; p + 4 <= canvas_bytes; p += 4 * 61) {
      const GifByte* px = canvas + p;
      FUZZ_CHECK(px[3] == 255 || (px[0] | px[1] | px[2] | px[3]) == 0);
      uint32_t v;
      memcpy(&v, px, 4);
      pass.digest = (pass.digest ^ v) * 0x100000001B3ull;
    }
  }
  pass.last_timestamp = previous;
  return pass;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t option = size > 0 ? data[size - 1] : 0;
  // Keep runs fast through the caller's bounds: the library takes any
  // screen and image, the target caps what they may cost.
  GifLimits limits{};
  limits.MaxImagePixels = 1u << 20;
  limits.MaxTotalPixels = 1u << 22;
  int error = -1;
  GifAnimDecoder* dec =
      GifAnimDecoderNewLimited(data, size, kLayouts[option & 3], &limits, &error);
  if (dec == nullptr) {
    FUZZ_CHECK(GifErrorString(error) != nullptr);
    return 0;
  }
  FUZZ_CHECK(error == -1);
  GifAnimInfo info;
  FUZZ_CHECK(GifAnimDecoderGetInfo(dec, &info) == GifOk);
  FUZZ_CHECK(info.FrameCount > 0 && info.LoopCount >= -1 && info.LoopCount <= 65535);
  const size_t canvas_bytes = static_cast<size_t>(info.CanvasWidth) * info.CanvasHeight * 4;
  const Pass first = PlayAll(dec, canvas_bytes);
  FUZZ_CHECK(first.frames <= info.FrameCount);
  if (first.status == GifSucceeded && first.frames < kMaxFrames)
    FUZZ_CHECK(first.frames == info.FrameCount);
  if (option & 8) {
    GifAnimDecoderReset(dec);
    FUZZ_CHECK(GifAnimDecoderGetError(dec) == GifSucceeded);
    const Pass second = PlayAll(dec, canvas_bytes);
    FUZZ_CHECK(second.frames == first.frames && second.status == first.status &&
               second.digest == first.digest && second.last_timestamp == first.last_timestamp);
  }
  GifAnimDecoderDelete(dec);
  return 0;
}
