// Lossless image streams below the 5-byte header: shared by the lossless
// frame decoder and the ALPH decoder, whose payload is such a stream.
#ifndef DOVRIN_VP8L_DECODER_H_
#define DOVRIN_VP8L_DECODER_H_

#include <cstdint>

#include "bit_reader.h"
#include "decoder_internal.h"

namespace dovrin {

// Receives each finished row of the image, top to bottom, after every
// inverse transform: `width` ARGB words. A status other than BitstreamOk
// stops decoding and is returned.
using RowSink = Status (*)(void* context, int y, const uint32_t* row, int width);

// Decodes the transform list and the main image of a width x height stream,
// starting at the reader's position, and hands every row to `sink`.
Status DecodeImageStream(BitReader& br, int width, int height, RowSink sink, void* context);

}  // namespace dovrin

#endif  // DOVRIN_VP8L_DECODER_H_
