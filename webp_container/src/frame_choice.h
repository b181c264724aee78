// How the animation writer stores one canvas as a frame: the rectangle, the
// blending and the previous frame's disposal that make the animation
// decoder rebuild the canvas exactly, chosen by encoded size. The rules it
// mirrors are the compositor's (compositor.h): key frames start from a
// transparent canvas and blend nothing, a blended pixel of alpha 0 shows the
// pixel under it and one of alpha 255 itself, and the part of a frame that
// overlaps the previous frame's cleared rectangle is not blended.
#ifndef VORLAN_FRAME_CHOICE_H_
#define VORLAN_FRAME_CHOICE_H_

#include <cstddef>
#include <cstdint>

#include "bitstream_decoder.h"
#include "status.h"

namespace vorlan {

// A pixel rectangle on the canvas; never empty where the writer uses it.
struct Rect {
  uint32_t left = 0, top = 0, width = 0, height = 0;

  bool Contains(uint32_t x, uint32_t y) const {
    return x - left < width && y - top < height;  // unsigned: also x < left
  }
  bool Covers(uint32_t canvas_width, uint32_t canvas_height) const {
    return width == canvas_width && height == canvas_height;
  }
};

// Whole RGBA canvases, straight alpha, rows `stride` bytes apart.
struct CanvasView {
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  uint32_t width = 0, height = 0;

  const uint8_t* Row(uint32_t y) const { return pixels + y * stride; }
};

// A lossless bitstream from the encoder, released with it.
class OwnedStream {
 public:
  OwnedStream() = default;
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;
  OwnedStream(OwnedStream&& other) noexcept { *this = static_cast<OwnedStream&&>(other); }
  OwnedStream& operator=(OwnedStream&& other) noexcept;
  ~OwnedStream() { WebPSafeFree(data_); }

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  // Hands the bytes over; the stream is empty afterwards.
  uint8_t* Release(size_t* size);

  // Encodes the width x height pixels at `rgba` (rows `stride` bytes apart)
  // into this stream, replacing what it held.
  Status Encode(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride,
                int32_t effort);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// What the choice of the next frame needs to know of the frame before it.
struct ShownFrame {
  Rect rect;
  bool key = false;        // the decoder drew it over a transparent canvas
  bool may_clear = false;  // its rectangle may be cleared after it is shown
};

// The frame chosen for a canvas.
struct FrameChoice {
  FrameChoice() = default;
  FrameChoice(FrameChoice&&) = default;
  FrameChoice& operator=(FrameChoice&&) = default;

  bool clear_previous = false;  // dispose of the previous frame's rectangle
  Rect rect;
  bool blend = false;           // BlendAlpha rather than BlendOverwrite
  bool key = false;             // the decoder will take it for a key frame
  bool alpha = false;           // some stored pixel is not opaque
  OwnedStream stream;
};

// The first frame: the decoder draws it over a transparent canvas, so it
// covers the pixels that are not transparent black, stored as they are.
// `scratch` holds a whole canvas.
Status ChooseFirstFrame(const CanvasView& canvas, int32_t effort, uint8_t* scratch,
                        FrameChoice* out);

// A frame that turns `previous` (the canvas the decoder shows after
// `shown`) into `next`, which differs from it. `scratch` holds a whole
// canvas.
Status ChooseNextFrame(const CanvasView& previous, const ShownFrame& shown,
                       const CanvasView& next, int32_t effort, uint8_t* scratch,
                       FrameChoice* out);

}  // namespace vorlan

#endif  // VORLAN_FRAME_CHOICE_H_
