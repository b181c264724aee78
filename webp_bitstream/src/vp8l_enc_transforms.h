// Forward transforms of the lossless encoder, each the exact inverse of the
// decoder's: colour indexing with pixel bundling, subtract green, the
// predictor with a mode per tile and the colour transform with multipliers
// per tile. Modes and multipliers are chosen by estimated entropy.
#ifndef DOVRIN_VP8L_ENC_TRANSFORMS_H_
#define DOVRIN_VP8L_ENC_TRANSFORMS_H_

#include <cstddef>
#include <cstdint>

#include "vp8l_enc_common.h"

namespace dovrin {

struct Palette {
  uint32_t colors[256];
  int size = 0;
};

// The distinct colours of `argb` in increasing order, or false when there
// are more than 256.
[[nodiscard]] bool FindPalette(const uint32_t* argb, size_t count, Palette* palette);

// Index bits per packed pixel: 3 (8 pixels each) for 1..2 colours, 2 for
// up to 4, 1 for up to 16, 0 above.
int PaletteWidthBits(int size);

// Writes the packed index image, DivRoundUp(width, width bits) x height,
// each index in the green channel with alpha 255.
void ApplyPalette(const uint32_t* argb, int width, int height, const Palette& palette,
                  uint32_t* packed);

void SubtractGreen(uint32_t* argb, size_t count);

// Whether subtracting green makes red and blue cheaper, estimated on a
// sample of the pixels.
bool SubtractGreenHelps(const uint32_t* argb, size_t count);

// Replaces `argb` by its residuals under one mode per tile of (1 << bits)
// pixels, chosen among the modes effort allows; `modes` receives the
// predictor image (mode in green, alpha 255), DivRoundUp(width, bits) x
// DivRoundUp(height, bits).
[[nodiscard]] Status ApplyPredictor(uint32_t* argb, int width, int height, int bits, int effort,
                                    uint32_t* modes);

// Applies the colour transform with multipliers chosen per tile; `elements`
// receives the transform image in the layout the decoder reads.
void ApplyCrossColor(uint32_t* argb, int width, int height, int bits, int effort,
                     uint32_t* elements);

}  // namespace dovrin

#endif  // DOVRIN_VP8L_ENC_TRANSFORMS_H_
