// The exported lossless encoder: argument checks, then the internal
// encoder.
#include "bitstream_encoder.h"
#include "decoder_internal.h"
#include "vp8l_encoder.h"

extern "C" DOVRIN_API int WebPLosslessEncode(const uint8_t* rgba, int32_t width,
                                             int32_t height, int32_t stride,
                                             const LosslessSettings* settings, uint8_t** out,
                                             size_t* out_size) {
  // The outputs are cleared first, so a caller sees null and 0 after every failure, including
  // those found further down.
  if (out != nullptr) *out = nullptr;
  if (out_size != nullptr) *out_size = 0;
  if (rgba == nullptr || out == nullptr || out_size == nullptr) return BitstreamBadArgument;
  if (width < 1 || height < 1) return BitstreamBadArgument;
  const int effort = settings == nullptr ? dovrin::kDefaultEffort : settings->Effort;
  if (effort < 0 || effort > dovrin::kMaxEffort) return BitstreamBadArgument;
  if (width > dovrin::kMaxImageSize || height > dovrin::kMaxImageSize) {
    return BitstreamUnsupported;
  }
  // The stride must cover four bytes per pixel, and the product is taken in 64 bits.
  if (stride < 0 || static_cast<int64_t>(stride) < int64_t{width} * 4) {
    return BitstreamBadArgument;
  }
  // The input span ends at the last row's pixels rather than a full stride past it. For example, 3
  // rows of 2 pixels with stride 12 give 2 * 12 + 8 = 32 bytes.
  const size_t bytes = static_cast<size_t>(height - 1) * static_cast<size_t>(stride) +
                       static_cast<size_t>(width) * 4;
  dovrin::EncodedStream stream;
  const dovrin::Status s = dovrin::EncodeLossless(std::span<const uint8_t>(rgba, bytes), width,
                                                  height, static_cast<size_t>(stride), effort,
                                                  &stream);
  if (s != BitstreamOk) return dovrin::Exported(s);
  *out = stream.data;
  *out_size = stream.size;
  return BitstreamOk;
}
