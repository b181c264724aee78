// Runs WebPDecode on a payload with a layout, stride, target size and SIMD
// level taken from option bytes, into a buffer with guard bytes on both
// sides that must stay untouched.
#ifndef CODECS_FUZZ_WEBP_DECODE_COMMON_H_
#define CODECS_FUZZ_WEBP_DECODE_COMMON_H_

#include "bitstream_decoder.h"
#include "fuzz_common.h"
#include "simd_level.h"

namespace fuzz {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

// `header`/`header_size` is where the image header is read from: the payload
// itself, or its "VP8 " chunk when the payload starts with an "ALPH" chunk.
inline void DecodeWithGuards(const uint8_t* payload, size_t size, const uint8_t* header,
                             size_t header_size, uint8_t option, uint8_t slack) {
  BitstreamInfo info;
  const int status = WebPGetFeaturesInternal(header, header_size, &info, BitstreamApiLevel);
  if (status != BitstreamOk) return;
  FUZZ_CHECK(info.ImageWidth > 0 && info.ImageHeight > 0);
  // Runs stay fast through the decoder's own bound: a larger frame must be
  // refused as such, before its target is even looked at.
  if (static_cast<uint64_t>(info.ImageWidth) * info.ImageHeight > kMaxPixels) {
    DecodeJob bounded;
    FUZZ_CHECK(WebPInitDecoderConfigInternal(&bounded, BitstreamApiLevel));
    uint8_t pixel[4];
    bounded.PixelTarget = pixel;
    bounded.RowStride = 4;
    bounded.TargetSize = sizeof pixel;
    bounded.MaxPixels = static_cast<uint32_t>(kMaxPixels);
    const int refused = WebPDecode(payload, size, &bounded);
    FUZZ_CHECK(refused != BitstreamOk && refused != BitstreamTargetTooSmall);
    return;
  }
  static constexpr int32_t kLayouts[] = {RedFirstStraight, BlueFirstStraight,
                                         RedFirstPremultiplied, BlueFirstPremultiplied,
                                         ArgbWords, YuvPlanes, RedFirstStraight,
                                         RedFirstStraight};
  // The upper bits of `slack` pick the kernels (clamped to what the CPU
  // runs), so that every level meets the inputs.
  dovrin::SetSimdLevel(static_cast<dovrin::SimdLevel>((slack >> 4) % dovrin::kSimdLevelCount));
  DecodeJob job;
  FUZZ_CHECK(WebPInitDecoderConfigInternal(&job, BitstreamApiLevel));
  job.OutputMode = kLayouts[option & 7];
  job.ThreadedDecode = (option >> 3) & 1;
  const uint64_t width = static_cast<uint64_t>(info.ImageWidth);
  const uint64_t height = static_cast<uint64_t>(info.ImageHeight);
  const uint64_t stride = width * 4 + ((option >> 4) & 3) * (slack & 15);
  uint64_t needed;
  if (job.OutputMode == YuvPlanes) {
    const uint64_t half = ((width + 1) / 2) * ((height + 1) / 2);
    needed = width * height + 2 * half;
  } else {
    needed = (height - 1) * stride + width * 4;
  }
  // Sometimes a target one byte too small, which must be refused.
  const bool short_target = (option & 0xC0) == 0xC0;
  const uint64_t target = short_target ? needed - 1 : needed;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(target + 2 * kGuard));
  FUZZ_CHECK(buffer != nullptr);
  std::memset(buffer, kGuardByte, target + 2 * kGuard);
  job.PixelTarget = buffer + kGuard;
  job.RowStride = static_cast<int32_t>(stride);
  job.TargetSize = target;
  job.MaxPixels = static_cast<uint32_t>(kMaxPixels);
  const int result = WebPDecode(payload, size, &job);
  FUZZ_CHECK(result != BitstreamLimitExceeded);
  if (short_target) FUZZ_CHECK(result != BitstreamOk);
  for (size_t i = 0; i < kGuard; ++i) {
    FUZZ_CHECK(buffer[i] == kGuardByte);
    FUZZ_CHECK(buffer[kGuard + target + i] == kGuardByte);
  }
  std::free(buffer);
}

}  // namespace fuzz

#endif  // CODECS_FUZZ_WEBP_DECODE_COMMON_H_
