// Internal interface between libdovrin's front end (decode_api.cc) and its
// lossless, alpha and lossy decoders. Not installed.
#ifndef DOVRIN_DECODER_INTERNAL_H_
#define DOVRIN_DECODER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "bitstream_decoder.h"

namespace dovrin {

using Bytes = std::span<const uint8_t>;

// Statuses are the public ones, so decoders return them unchanged.
using Status = BitstreamStatus;

// Where and how a decoder writes a frame. The front end has already checked
// that the layout is known, the stride is at least width * bytes per pixel
// (or ignored for YuvPlanes) and that TargetSize covers every row.
struct OutputTarget {
  PixelLayout layout;
  uint8_t* pixels;   // top-left pixel of the frame
  int64_t stride;    // bytes between rows
  uint64_t size;     // bytes that may be written from `pixels`
  bool threaded;     // a helper thread may be used
};

// Size information of a bitstream header.
struct ImageHeader {
  int width = 0;
  int height = 0;
  bool has_alpha = false;  // VP8L: the alpha hint bit; VP8: always false
};

// --- lossless (vp8l_*.cc) ---------------------------------------------------
// `data` is a bare VP8L stream starting with the 0x2f signature byte.
Status ReadVp8lHeader(Bytes data, ImageHeader* header);
Status DecodeVp8l(Bytes data, const OutputTarget& out);

// --- alpha (alpha_decoder.cc) -----------------------------------------------
// `data` is an ALPH chunk payload (header byte first). Writes width * height
// alpha values to `plane` with `stride` bytes between rows.
Status DecodeAlphaPlane(Bytes data, int width, int height, uint8_t* plane,
                        size_t stride);

// --- lossy (vp8_*.cc) -------------------------------------------------------
// `data` is a bare VP8 key frame (frame tag first). `alpha` is an ALPH
// payload or empty; when present it fills the alpha bytes of the output.
Status ReadVp8Header(Bytes data, ImageHeader* header);
Status DecodeVp8(Bytes data, Bytes alpha, const OutputTarget& out);

// --- shared output helpers (output.cc) ----------------------------------------
// Bytes per pixel of a 4-byte layout; 0 for YuvPlanes.
int BytesPerPixel(PixelLayout layout);
// (c * a + 127) / 255 without a division.
constexpr uint8_t Premultiply(uint32_t c, uint32_t a) {
  const uint32_t t = c * a + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

}  // namespace dovrin

#endif  // DOVRIN_DECODER_INTERNAL_H_
