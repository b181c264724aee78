// Row writers from ARGB words into the caller's pixel layouts.
#ifndef DOVRIN_OUTPUT_H_
#define DOVRIN_OUTPUT_H_

#include <cstdint>

#include "decoder_internal.h"

namespace dovrin {

// Writes `width` pixels of `argb` (0xAARRGGBB words) to `dst` in one layout.
using ArgbRowWriter = void (*)(const uint32_t* argb, int width, uint8_t* dst);

// The writer of a 4-byte layout, or null for YuvPlanes and unknown layouts.
ArgbRowWriter ArgbWriterFor(PixelLayout layout);

}  // namespace dovrin

#endif  // DOVRIN_OUTPUT_H_
