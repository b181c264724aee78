// WebPDecode on lossy payloads: a bare VP8 key frame, a "VP8 " chunk, or an
// "ALPH" chunk (its payload taken from the front of the input) followed by a
// "VP8 " chunk, the frame layout the demuxer hands out.
#include "webp_decode_common.h"

namespace {

size_t PutChunk(uint8_t* out, const char* fourcc, const uint8_t* payload, size_t n) {
  std::memcpy(out, fourcc, 4);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::memcpy(out + 8, payload, n);
  size_t written = 8 + n;
  if (n & 1) out[written++] = 0;
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const uint8_t option = in.TakeOption();
  const uint8_t slack = in.TakeOption();
  const uint8_t wrap = in.TakeOption();
  if (in.size == 0) return 0;
  if ((wrap & 3) == 0) {
    fuzz::DecodeWithGuards(in.data, in.size, in.data, in.size, option, slack);
    return 0;
  }
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(in.size + 32));
  size_t length;
  size_t vp8_start = 0;
  if ((wrap & 3) == 1) {
    length = PutChunk(buffer, "VP8 ", in.data, in.size);
  } else {
    // The first bytes of the input become the ALPH payload; its length is
    // the next two option bytes, low byte last, so that a real frame's alpha
    // and lossy payloads laid end to end make a seed.
    size_t alpha = in.TakeOption();
    alpha |= static_cast<size_t>(in.TakeOption()) << 8;
    if (alpha > in.size) alpha = in.size;
    length = PutChunk(buffer, "ALPH", in.data, alpha);
    vp8_start = length;
    length += PutChunk(buffer + length, "VP8 ", in.data + alpha, in.size - alpha);
  }
  fuzz::DecodeWithGuards(buffer, length, buffer + vp8_start, length - vp8_start, option,
                         slack);
  std::free(buffer);
  return 0;
}
