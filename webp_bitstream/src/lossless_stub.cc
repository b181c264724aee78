// Placeholder until the lossless and alpha decoders land; delete then.
#include "decoder_internal.h"

namespace dovrin {
Status ReadVp8lHeader(Bytes, ImageHeader*) { return BitstreamUnsupported; }
Status DecodeVp8l(Bytes, const OutputTarget&) { return BitstreamUnsupported; }
Status DecodeAlphaPlane(Bytes, int, int, uint8_t*, size_t) { return BitstreamUnsupported; }
}  // namespace dovrin
