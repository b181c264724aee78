// WebPDecode on lossless payloads: the input is a bare VP8L stream, or the
// same wrapped in a "VP8L" chunk header.
#include <vector>

#include "webp_decode_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const uint8_t option = in.TakeOption();
  const uint8_t slack = in.TakeOption();
  if (in.size == 0) return 0;
  if ((slack & 0x80) == 0) {
    fuzz::DecodeWithGuards(in.data, in.size, in.data, in.size, option, slack);
    return 0;
  }
  uint8_t* chunk = static_cast<uint8_t*>(std::malloc(in.size + 8));
  std::memcpy(chunk, "VP8L", 4);
  const uint32_t n = static_cast<uint32_t>(in.size);
  for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  std::memcpy(chunk + 8, in.data, in.size);
  fuzz::DecodeWithGuards(chunk, in.size + 8, chunk, in.size + 8, option, slack);
  std::free(chunk);
  return 0;
}
