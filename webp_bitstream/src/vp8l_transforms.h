// Inverse transforms of lossless streams, applied one row at a time.
//
// Pixels are 32-bit ARGB words (alpha in bits 31..24). Every function works
// on one row of the image that the transform saw when it was read, so the
// caller can undo all transforms right after each row is decoded while the
// row is still in cache.
#ifndef DOVRIN_VP8L_TRANSFORMS_H_
#define DOVRIN_VP8L_TRANSFORMS_H_

#include <cstdint>

namespace dovrin {

enum TransformType { kPredictor = 0, kCrossColor = 1, kSubtractGreen = 2, kColorIndexing = 3 };

struct Transform {
  TransformType type = kPredictor;
  int bits = 0;        // block size bits (predictor, cross colour) or width_bits (indexing)
  int width = 0;       // width of the image when the transform was read
  int sub_width = 0;   // width of the sub-image (blocks per row)
  uint32_t* data = nullptr;  // sub-image; for indexing a 256-entry palette
};

// `row` holds residuals of row `y` and receives the prediction-corrected
// pixels. `above` is the previous corrected row, ignored when y == 0.
void InversePredictorRow(const Transform& t, int y, const uint32_t* above, uint32_t* row);

void InverseCrossColorRow(const Transform& t, int y, uint32_t* row);

void AddGreenRow(uint32_t* row, int width);

// Expands `t.width` pixels from the packed row. `packed` may equal `out`.
void ColorIndexRow(const Transform& t, const uint32_t* packed, uint32_t* out);

// Per-channel helpers shared with the tests.
inline uint32_t AddPixels(uint32_t a, uint32_t b) {
  const uint32_t ag = (a & 0xFF00FF00u) + (b & 0xFF00FF00u);
  const uint32_t rb = (a & 0x00FF00FFu) + (b & 0x00FF00FFu);
  return (ag & 0xFF00FF00u) | (rb & 0x00FF00FFu);
}

inline uint32_t Average2(uint32_t a, uint32_t b) {
  return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b);
}

}  // namespace dovrin

#endif  // DOVRIN_VP8L_TRANSFORMS_H_
