// Small WebP inputs that declare far more pixels than they carry: the
// lossless stream whose prefix codes all have one symbol (no bits a pixel)
// and animations of tiny frames on a huge canvas. The limits tests, the
// benchmarks and bounds_probe all build them here, field by field.
#ifndef CODECS_TESTS_WEBP_BOMBS_H_
#define CODECS_TESTS_WEBP_BOMBS_H_

#include <cstdint>
#include <vector>

namespace webp_bombs {

using Bytes = std::vector<uint8_t>;

// Least significant bit first, as lossless streams are written.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (used_ % 8));
      ++used_;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int used_ = 0;
};

// A bare lossless stream of width x height pixels, all `argb`, in which
// every prefix code is a simple code of one symbol: eight bytes whatever
// the size when every channel is 0 or 1, twelve at most. `alpha_hint` sets the header's alpha bit.
inline Bytes OneSymbolVp8l(uint32_t width, uint32_t height, uint32_t argb,
                           bool alpha_hint = false) {
  BitWriter w;
  w.Put(0x2f, 8);                    // signature
  w.Put(width - 1, 14);              // width - 1
  w.Put(height - 1, 14);             // height - 1
  w.Put(alpha_hint ? 1 : 0, 1);      // alpha hint
  w.Put(0, 3);                       // version 0
  w.Put(0, 1);                       // no transform
  w.Put(0, 1);                       // no colour cache
  w.Put(0, 1);                       // no entropy image: one group
  const uint32_t symbols[4] = {(argb >> 8) & 0xFF, (argb >> 16) & 0xFF, argb & 0xFF,
                               argb >> 24};  // green, red, blue, alpha
  for (uint32_t symbol : symbols) {
    const int bits = symbol < 2 ? 1 : 8;
    w.Put(1, 1);             // simple code
    w.Put(0, 1);             // one symbol
    w.Put(bits == 8, 1);     // of 1 or 8 bits
    w.Put(symbol, bits);     // the symbol
  }
  w.Put(1, 1);  // distance: simple code
  w.Put(0, 1);  // one symbol
  w.Put(0, 1);  // of 1 bit
  w.Put(0, 1);  // symbol 0
  return w.bytes();
}

inline void PutLe(Bytes* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Byte by byte: a range insert into an empty vector draws a false overflow
// warning from the compiler.
inline void PutChunk(Bytes* out, const char* code, const Bytes& payload) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(code[i]));
  PutLe(out, static_cast<uint32_t>(payload.size()), 4);
  for (uint8_t b : payload) out->push_back(b);
  if (payload.size() % 2 != 0) out->push_back(0);  // pad byte
}

// An animation on a canvas_width x canvas_height canvas of `frames` frames
// of frame_width x frame_height, each a one-symbol lossless stream. Frame i
// sits at the top-left corner, or with `spread` further along the diagonal
// each time (wrapping around), so that frames land all over the canvas.
// Each frame lasts 10 ms, is blended and left in place, or cleared with
// `dispose_clear`. 86 bytes for one 1x1 frame, 42 more per frame.
inline Bytes TinyFrameAnimation(uint32_t canvas_width, uint32_t canvas_height, uint32_t frames,
                                uint32_t frame_width, uint32_t frame_height, bool spread = false,
                                bool dispose_clear = false) {
  Bytes body;
  Bytes vp8x;
  PutLe(&vp8x, 0x02, 1);                 // flags: animation
  PutLe(&vp8x, 0, 3);                    // reserved
  PutLe(&vp8x, canvas_width - 1, 3);     // canvas width - 1
  PutLe(&vp8x, canvas_height - 1, 3);    // canvas height - 1
  PutChunk(&body, "VP8X", vp8x);
  Bytes anim;
  PutLe(&anim, 0xFFFFFFFF, 4);  // background colour
  PutLe(&anim, 0, 2);           // loop forever
  PutChunk(&body, "ANIM", anim);
  // Offsets are stored halved, so frames sit on even columns and rows.
  const uint32_t room_x = (canvas_width - frame_width) / 2 + 1;
  const uint32_t room_y = (canvas_height - frame_height) / 2 + 1;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint64_t step = spread ? uint64_t{i} * 7919 : 0;  // a prime stride
    Bytes image;
    PutChunk(&image, "VP8L",
             OneSymbolVp8l(frame_width, frame_height, 0xFF000000u | ((i * 0x010203u) & 0xFFFFFFu)));
    Bytes anmf;
    PutLe(&anmf, static_cast<uint32_t>(step % room_x), 3);        // x offset / 2
    PutLe(&anmf, static_cast<uint32_t>(step * 3 % room_y), 3);    // y offset / 2
    PutLe(&anmf, frame_width - 1, 3);                             // width - 1
    PutLe(&anmf, frame_height - 1, 3);                            // height - 1
    PutLe(&anmf, 10, 3);                                          // duration
    PutLe(&anmf, dispose_clear ? 1 : 0, 1);                       // blend, dispose
    anmf.insert(anmf.end(), image.begin(), image.end());
    PutChunk(&body, "ANMF", anmf);
  }
  Bytes file = {'R', 'I', 'F', 'F'};
  PutLe(&file, static_cast<uint32_t>(4 + body.size()), 4);
  file.insert(file.end(), {'W', 'E', 'B', 'P'});
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace webp_bombs

#endif  // CODECS_TESTS_WEBP_BOMBS_H_
