// Output stage of the lossy decoder: turns finished rows of the decoded
// planes into the caller's layout (planes, or RGB with alpha).
#ifndef DOVRIN_VP8_OUTPUT_H_
#define DOVRIN_VP8_OUTPUT_H_

#include <cstddef>
#include <cstdint>

#include "decoder_internal.h"

namespace dovrin::vp8 {

struct Dsp;

// A window of the decoder's planes (16-aligned, with borders): it holds the
// macroblock rows from `first_mb_row` on. `width` x `height` is the visible
// picture. Rows are addressed by their number in the whole picture.
struct Planes {
  uint8_t* y = nullptr;  // row 16 * first_mb_row, column 0
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int y_stride = 0;
  int uv_stride = 0;
  int width = 0;
  int height = 0;
  int first_mb_row = 0;

  uint8_t* Luma(int row) const {
    return y + static_cast<ptrdiff_t>(row - 16 * first_mb_row) * y_stride;
  }
  uint8_t* Cb(int row) const {
    return u + static_cast<ptrdiff_t>(row - 8 * first_mb_row) * uv_stride;
  }
  uint8_t* Cr(int row) const {
    return v + static_cast<ptrdiff_t>(row - 8 * first_mb_row) * uv_stride;
  }
};

class OutputStage {
 public:
  OutputStage() = default;
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;
  ~OutputStage();

  // Takes a target that CheckTarget accepted for the picture, and decodes the
  // alpha plane (when `alpha` is not empty and the layout has alpha).
  // `dsp` holds the conversion kernels, the decode's for its whole length.
  Status Init(const OutputTarget& out, int width, int height, Bytes alpha, const Dsp* dsp);

  // Writes picture rows from the last call's `ready` up to `ready` (luma
  // rows); every plane row those rows depend on must be final.
  void EmitRows(const Planes& planes, int ready);

 private:
  void EmitPlanes(const Planes& planes, int ready);
  void EmitRgb(const Planes& planes, int ready);

  OutputTarget out_{};
  const Dsp* dsp_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int cw_ = 0;
  int ch_ = 0;
  int next_row_ = 0;
  uint8_t* alpha_ = nullptr;    // width * height, or null for opaque
  uint16_t* blend_ = nullptr;   // 2 * cw: vertically blended U and V
};

}  // namespace dovrin::vp8

#endif  // DOVRIN_VP8_OUTPUT_H_
