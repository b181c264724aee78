// Output stage of the lossy decoder.
#include "vp8_output.h"

#include <cstdlib>
#include <cstring>

#include "vp8_dsp.h"

namespace dovrin::vp8 {

// Entries around each blend row: one on the left, the rest on the right.
constexpr int kBlendPad = 20;

OutputStage::~OutputStage() {
  std::free(alpha_);
  std::free(blend_);
}

Status OutputStage::Init(const OutputTarget& out, int width, int height, Bytes alpha,
                         const Dsp* dsp) {
  out_ = out;
  dsp_ = dsp;
  width_ = width;
  height_ = height;
  cw_ = (width + 1) / 2;
  ch_ = (height + 1) / 2;
  if (out.layout == YuvPlanes) return BitstreamOk;
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  // EmitRgb writes 0xAARRGGBB words as B, G, R, A bytes, which only a
  // little-endian host reads back as such words.
  if (out.layout == ArgbWords) return BitstreamBadArgument;
#endif
  // Two blend rows, each with one edge column on either side and room for
  // the vector kernels' over-read.
  blend_ = static_cast<uint16_t*>(
      std::malloc(2 * (static_cast<size_t>(cw_) + kBlendPad) * sizeof(uint16_t)));
  if (blend_ == nullptr) return BitstreamNoMemory;
  if (!alpha.empty()) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    alpha_ = static_cast<uint8_t*>(std::malloc(pixels));
    if (alpha_ == nullptr) return BitstreamNoMemory;
    const Status s = DecodeAlphaPlane(alpha, width, height, alpha_, static_cast<size_t>(width));
    if (s != BitstreamOk) return s;
  }
  return BitstreamOk;
}

void OutputStage::EmitRows(const Planes& planes, int ready) {
  if (ready > height_) ready = height_;
  if (ready <= next_row_) return;
  if (out_.layout == YuvPlanes) {
    EmitPlanes(planes, ready);
  } else {
    EmitRgb(planes, ready);
  }
  next_row_ = ready;
}

void OutputStage::EmitPlanes(const Planes& planes, int ready) {
  uint8_t* dst = out_.pixels;
  const size_t w = static_cast<size_t>(width_), cw = static_cast<size_t>(cw_);
  for (int y = next_row_; y < ready; ++y) {
    std::memcpy(dst + y * w, planes.Luma(y), w);
  }
  uint8_t* u = dst + w * static_cast<size_t>(height_);
  uint8_t* v = u + cw * static_cast<size_t>(ch_);
  for (int j = (next_row_ + 1) / 2; j < (ready + 1) / 2; ++j) {
    std::memcpy(u + j * cw, planes.Cb(j), cw);
    std::memcpy(v + j * cw, planes.Cr(j), cw);
  }
}

void OutputStage::EmitRgb(const Planes& planes, int ready) {
  const Dsp& dsp = *dsp_;
  const bool bgr = out_.layout == BlueFirstStraight || out_.layout == BlueFirstPremultiplied ||
                   out_.layout == ArgbWords;
  const bool premultiply =
      alpha_ != nullptr &&
      (out_.layout == RedFirstPremultiplied || out_.layout == BlueFirstPremultiplied);
  const int r_off = bgr ? 2 : 0, b_off = bgr ? 0 : 2;
  uint16_t* tu = blend_ + 1;
  uint16_t* tv = blend_ + cw_ + kBlendPad + 1;
  for (int y = next_row_; y < ready; ++y) {
    // Nearest and next-nearest chroma rows; the edge rows repeat.
    const int j0 = y >> 1;
    int j1 = (y & 1) ? j0 + 1 : j0 - 1;
    if (j1 < 0) j1 = 0;
    if (j1 > ch_ - 1) j1 = ch_ - 1;
    const uint8_t* u0 = planes.Cb(j0);
    const uint8_t* u1 = planes.Cb(j1);
    const uint8_t* v0 = planes.Cr(j0);
    const uint8_t* v1 = planes.Cr(j1);
    dsp.blend_rows(u0, u1, cw_, tu);
    dsp.blend_rows(v0, v1, cw_, tv);
    // The edge columns repeat (the upsampling's clamp at both sides).
    tu[-1] = tu[0];
    tv[-1] = tv[0];
    for (int i = cw_; i < cw_ + kBlendPad - 1; ++i) {
      tu[i] = tu[cw_ - 1];
      tv[i] = tv[cw_ - 1];
    }
    uint8_t* row = out_.pixels + static_cast<ptrdiff_t>(y) * out_.stride;
    dsp.yuv_row(planes.Luma(y), tu, tv, width_, cw_, row,
                r_off, b_off);
    if (alpha_ == nullptr) continue;
    const uint8_t* a = alpha_ + static_cast<size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) {
      uint8_t* px = row + 4 * x;
      px[3] = a[x];
      if (premultiply) {
        px[0] = Premultiply(px[0], a[x]);
        px[1] = Premultiply(px[1], a[x]);
        px[2] = Premultiply(px[2], a[x]);
      }
    }
  }
}

}  // namespace dovrin::vp8
