// WebPLosslessEncode round trips: the input describes a small RGBA image
// and an effort; the stream must decode, with our decoder, to exactly the
// same bytes. Any difference aborts.
//
// Last bytes: effort (mod 10), width and height (1..256 each), a channel
// mask that thins out the colours (so that palettes, bundling and caches
// are reached). The rest are pixel bytes, repeated to fill the image, which
// makes long copies as often as noise.
#include <cstdlib>
#include <cstring>

#include "bitstream_decoder.h"
#include "bitstream_encoder.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const int effort = in.TakeOption() % 10;
  const int width = 1 + in.TakeOption();
  const int height = 1 + in.TakeOption();
  const uint8_t mask_option = in.TakeOption();
  // Bits per channel kept: 8 >> (mask bits), so 8, 4, 2 or 1.
  const uint8_t keep[4] = {
      static_cast<uint8_t>(0xFF << ((mask_option >> 0) & 7)),
      static_cast<uint8_t>(0xFF << ((mask_option >> 3) & 7)),
      static_cast<uint8_t>(0xFF << ((mask_option >> 6) & 3) * 2),
      static_cast<uint8_t>((mask_option & 0x80) != 0 ? 0xFF : 0xF0)};
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  uint8_t* rgba = static_cast<uint8_t*>(std::malloc(bytes));
  FUZZ_CHECK(rgba != nullptr);
  for (size_t i = 0; i < bytes; ++i) {
    const uint8_t v = in.size == 0 ? static_cast<uint8_t>(i * 7) : in.data[i % in.size];
    rgba[i] = v & keep[i & 3];
  }

  LosslessSettings settings = {};
  settings.Effort = effort;
  uint8_t* stream = nullptr;
  size_t stream_size = 0;
  const int status =
      WebPLosslessEncode(rgba, width, height, width * 4, &settings, &stream, &stream_size);
  FUZZ_CHECK(status == BitstreamOk);
  FUZZ_CHECK(stream != nullptr && stream_size >= 5);

  uint8_t* back = static_cast<uint8_t*>(std::malloc(bytes));
  FUZZ_CHECK(back != nullptr);
  DecodeJob job;
  FUZZ_CHECK(WebPInitDecoderConfigInternal(&job, BitstreamApiLevel) != 0);
  job.PixelTarget = back;
  job.RowStride = width * 4;
  job.TargetSize = bytes;
  FUZZ_CHECK(WebPDecode(stream, stream_size, &job) == BitstreamOk);
  FUZZ_CHECK(std::memcmp(back, rgba, bytes) == 0);
  WebPSafeFree(stream);
  std::free(back);
  std::free(rgba);
  return 0;
}
