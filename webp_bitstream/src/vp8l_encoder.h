// The lossless encoder's internal entry point, for the exported function
// and for callers inside the libraries that encode parts of a larger
// buffer (an animation frame's changed rectangle) without copying it.
#ifndef DOVRIN_VP8L_ENCODER_H_
#define DOVRIN_VP8L_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "vp8l_enc_common.h"

namespace dovrin {

constexpr int kDefaultEffort = 5;
constexpr int kMaxEffort = 9;

// A finished stream; `data` is released with WebPSafeFree.
struct EncodedStream {
  uint8_t* data = nullptr;
  size_t size = 0;
};

// Encodes width x height RGBA pixels whose rows start `stride` bytes apart
// in `rgba` (which must hold (height - 1) * stride + width * 4 bytes). The
// caller has checked the sizes (1..16384), the stride and the effort.
[[nodiscard]] Status EncodeLossless(std::span<const uint8_t> rgba, int width, int height,
                                    size_t stride, int effort, EncodedStream* out);

}  // namespace dovrin

#endif  // DOVRIN_VP8L_ENCODER_H_
