// Internal interface of the animation decoder: the compositor record and the
// compositing steps it runs per frame (key-frame decision, canvas
// preparation, rectangle blending, disposal). Not installed.
#ifndef VORLAN_COMPOSITOR_H_
#define VORLAN_COMPOSITOR_H_

#include <cstddef>
#include <cstdint>

#include "bitstream_decoder.h"
#include "simd_level.h"
#include "webp_container.h"

namespace vorlan {

// Blends `count` pixels of `dst` (the frame just decoded) over `under` (the
// canvas before the frame) in place. Pixels are 32-bit words whose byte 0 is
// the first byte in memory and whose top byte is alpha, in every layout the
// animation decoder accepts. A count of 0 or less does nothing.
using RowBlender = void (*)(uint32_t* dst, const uint32_t* under, int32_t count);

// Straight-alpha layouts (RedFirstStraight, BlueFirstStraight).
void BlendPixelRowNonPremult(uint32_t* dst, const uint32_t* under, int32_t count);
// Premultiplied layouts (RedFirstPremultiplied, BlueFirstPremultiplied).
void BlendPixelRowPremult(uint32_t* dst, const uint32_t* under, int32_t count);

// The blender for a canvas layout at a SIMD level (the one in force unless
// a test asks for another; never above the CPU's), or null for a layout the
// animation decoder does not deliver. Every level blends identically; at
// kScalar the two functions above are returned.
RowBlender BlenderForLayout(int32_t layout, dovrin::SimdLevel level = dovrin::ActiveSimdLevel());

// True when `frame` can be drawn without looking at the previous canvas:
// frame 1, a full-canvas frame that hides everything under it, or a frame
// whose predecessor cleared the whole canvas on disposal.
bool IsKeyFrame(const FrameCursor& frame, const FrameCursor& prior,
                bool prior_was_key, uint32_t canvas_width,
                uint32_t canvas_height);

// True when the frame's rectangle is non-empty and lies on the canvas.
bool FrameFitsCanvas(const FrameCursor& frame, uint32_t canvas_width,
                     uint32_t canvas_height);

// A rectangle of canvas pixels: columns [left, right), rows [top, bottom).
// Empty when it holds no pixel.
struct Rect {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

// The frame's rectangle; the frame must lie on the canvas.
Rect FrameRect(const FrameCursor& frame);

// Rectangles that together cover a set of pixels. A few are kept apart so
// that two small rectangles far from each other (the frame just drawn and
// the one before it) do not stand for everything between them; past that
// the last one grows to the bounding box of what is added.
struct RectSet {
  static constexpr int kMax = 4;
  Rect rects[kMax];
  int count = 0;
  void Add(const Rect& r);
};

// What is known of the contents of the two canvases, so that a frame touches
// only pixels that can change instead of whole canvases: outside `drawn` the
// canvas is zero, outside `prior_drawn` the prior canvas is zero, and outside
// `differs` the two are equal. `drawn` and `prior_drawn` are bounding
// boxes, so they may also hold zero pixels. Zero-filled canvases start with
// nothing drawn and nothing differing.
struct CanvasState {
  Rect drawn;
  Rect prior_drawn;
  RectSet differs;
};

// Before decoding: makes the canvas transparent black (key frame) or a copy
// of the prior canvas, writing only where it can differ from that. Then
// marks the frame's rectangle as written, since the decode that follows may
// write there even when it fails; after a failure, the next call restores
// the canvas from the same prior canvas.
void PrepareCanvas(bool key_frame, const FrameCursor& frame, uint32_t canvas_width,
                   uint8_t* canvas, const uint8_t* prior_canvas, CanvasState* state);

// After the frame has been decoded and blended: the prior canvas becomes a
// copy of the canvas, then the frame's disposal applies to it. Copies only
// where the two differ.
void CommitFrame(const FrameCursor& frame, uint32_t canvas_width, const uint8_t* canvas,
                 uint8_t* prior_canvas, CanvasState* state);

// Blends the frame's rectangle of `canvas` over the same pixels of
// `prior_canvas`, skipping the part of each row that the previous frame
// cleared on disposal. Both rectangles must lie on the canvas.
void BlendFrameRect(const FrameCursor& frame, const FrameCursor& prior,
                    RowBlender blend, uint32_t canvas_width, uint8_t* canvas,
                    const uint8_t* prior_canvas);

// Clears the frame's rectangle in `prior_canvas` when its disposal asks for
// it; a DisposeLeave frame leaves the canvas as it is.
void DisposeFrameRect(const FrameCursor& frame, uint32_t canvas_width,
                      uint8_t* prior_canvas);

}  // namespace vorlan

// The animation decoder's state; opaque to callers of the public header.
struct AnimCompositor {
  DemuxHandle* Demux;           // owned
  DecodeJob Job;                // handed to WebPDecode for every frame
  vorlan::RowBlender BlendRow;  // chosen from the layout
  AnimSummary Summary;
  uint8_t* Canvas;              // owned; what callers receive
  uint8_t* PriorCanvas;         // owned; previous canvas after its disposal
  vorlan::CanvasState Contents; // where the canvases can be non-zero or differ
  int32_t PriorTimestamp;       // end time of the previous frame
  FrameCursor PriorFrame;       // all zero before the first frame
  int32_t PriorWasKey;
  int32_t NextIndex;            // frame number to deliver next, from 1
  int32_t LastStatus;           // why the last WebPAnimDecoderGetNext failed, or 0
};

#endif  // VORLAN_COMPOSITOR_H_
