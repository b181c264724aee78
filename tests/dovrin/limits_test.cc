// The caller's per-frame pixel bound (DecodeJob.MaxPixels): a frame above
// it is refused before anything is allocated or written, whatever form it
// comes in, and a frame exactly at it decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream_decoder.h"
#include "fail_alloc.h"
#include "webp_bombs.h"

namespace {

using webp_bombs::Bytes;

Bytes Chunk(const char* code, const Bytes& payload) {
  Bytes out;
  webp_bombs::PutChunk(&out, code, payload);
  return out;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out(a.size() + b.size());
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + static_cast<ptrdiff_t>(a.size()));
  return out;
}

Bytes Riff(const Bytes& body) {
  Bytes out = {'R', 'I', 'F', 'F'};
  webp_bombs::PutLe(&out, static_cast<uint32_t>(4 + body.size()), 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A lossy key frame header declaring width x height, then a 16-byte first
// partition of zeros and no token data: 26 bytes.
Bytes Vp8Bomb(uint32_t width, uint32_t height) {
  Bytes f;
  webp_bombs::PutLe(&f, 0u | 0u << 1 | 1u << 4 | 16u << 5, 3);  // key frame, shown, partition 16
  f.insert(f.end(), {0x9d, 0x01, 0x2a});                          // start code
  webp_bombs::PutLe(&f, width, 2);
  webp_bombs::PutLe(&f, height, 2);
  f.resize(f.size() + 16, 0);
  return f;
}

int Decode(const Bytes& data, uint32_t max_pixels, std::vector<uint8_t>* target) {
  DecodeJob job;
  WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
  job.PixelTarget = target->data();
  job.RowStride = 4;  // too narrow for any bomb: the bound is checked first
  job.TargetSize = target->size();
  job.MaxPixels = max_pixels;
  return WebPDecode(data.data(), data.size(), &job);
}

TEST(DecodeJobMaxPixels, RefusesEveryFormBeforeAllocatingOrWriting) {
  const Bytes lossless = webp_bombs::OneSymbolVp8l(16383, 16383, 0);  // 8 bytes
  ASSERT_EQ(lossless.size(), 8u);
  Bytes extended_body;
  webp_bombs::PutLe(&extended_body, 0, 4);       // VP8X flags, reserved
  webp_bombs::PutLe(&extended_body, 16382, 3);   // canvas width - 1
  webp_bombs::PutLe(&extended_body, 16382, 3);   // canvas height - 1
  const struct {
    const char* name;
    Bytes data;
  } kBombs[] = {
      {"bare lossless", lossless},
      {"lossless chunk", Chunk("VP8L", lossless)},
      {"simple RIFF lossless", Riff(Chunk("VP8L", lossless))},
      {"extended RIFF lossless",
       Riff(Concat(Chunk("VP8X", extended_body), Chunk("VP8L", lossless)))},
      {"bare lossy", Vp8Bomb(16383, 16383)},
      {"ALPH then lossy", Concat(Chunk("ALPH", Bytes{0, 0, 0}), Chunk("VP8 ", Vp8Bomb(16383, 16383)))},
  };
  std::vector<uint8_t> target(64, 0xA5);
  for (const auto& bomb : kBombs) {
    SCOPED_TRACE(bomb.name);
    const long live = fail_alloc::live;
    fail_alloc::FailAfter(0);  // any allocation would turn the result into NoMemory
    EXPECT_EQ(Decode(bomb.data, (1u << 28) - (1u << 20), &target), BitstreamLimitExceeded);
    fail_alloc::Off();
    EXPECT_EQ(fail_alloc::live, live);
    EXPECT_EQ(target, std::vector<uint8_t>(64, 0xA5));
    // Without a bound the same job fails only at the target check.
    EXPECT_EQ(Decode(bomb.data, 0, &target), BitstreamTargetTooSmall);
  }
}

TEST(DecodeJobMaxPixels, DecodesAFrameExactlyAtTheBound) {
  const Bytes stream = webp_bombs::OneSymbolVp8l(300, 200, 0xFF102030);
  std::vector<uint8_t> rgba(300 * 200 * 4);
  DecodeJob job;
  WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
  job.PixelTarget = rgba.data();
  job.RowStride = 300 * 4;
  job.TargetSize = rgba.size();
  job.MaxPixels = 300 * 200 - 1;
  EXPECT_EQ(WebPDecode(stream.data(), stream.size(), &job), BitstreamLimitExceeded);
  job.MaxPixels = 300 * 200;
  ASSERT_EQ(WebPDecode(stream.data(), stream.size(), &job), BitstreamOk);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    ASSERT_EQ(rgba[i], 0x10) << i;  // R, G, B, A of 0xFF102030
    ASSERT_EQ(rgba[i + 1], 0x20) << i;
    ASSERT_EQ(rgba[i + 2], 0x30) << i;
    ASSERT_EQ(rgba[i + 3], 0xFF) << i;
  }
}

}  // namespace
