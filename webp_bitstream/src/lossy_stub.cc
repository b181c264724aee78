// Placeholder until the lossy decoder lands; delete then.
#include "decoder_internal.h"

namespace dovrin {
Status ReadVp8Header(Bytes, ImageHeader*) { return BitstreamUnsupported; }
Status DecodeVp8(Bytes, Bytes, const OutputTarget&) { return BitstreamUnsupported; }
}  // namespace dovrin
