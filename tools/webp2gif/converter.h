// Turns composited canvases into GIF images: one image per frame covering
// what changed, pixels that stay as shown written as the transparent
// entry, colours from one palette for the whole animation or from the
// frame's own, mapped with error diffusion.
//
// Each image keeps what lies under it (disposal "keep"). GIF cannot turn a
// shown pixel transparent again under "keep", so when a frame clears pixels
// the previous image is written with disposal "restore to background" over
// a rectangle that includes them.
#ifndef CODECS_TOOLS_WEBP2GIF_CONVERTER_H_
#define CODECS_TOOLS_WEBP2GIF_CONVERTER_H_

#include <algorithm>
#include <cstdint>
#include <string>

#include "block.h"
#include "dither.h"
#include "gif_codec.h"
#include "palette.h"

namespace webp2gif {

struct ConvertOptions {
  int colors = 256;  // per palette, the transparent entry included
  DitherOptions dither;
  PaletteOptions palette;
  // Rounds of moving each entry to the mean of the colours the ditherer
  // wanted from it (the pixels plus their received error), which widens
  // the palette towards the colours that dithering has to mix. Each round
  // costs a dithering pass and a cold nearest-entry table: a round gave
  // 0.8 dB of seen quality for 3% more bytes and half again the time, so
  // none by default.
  int dither_rounds = 0;
  // A frame takes the animation's palette unless its own would have less
  // than 1 / (1 + tolerance) of the squared error; below 0, there is no
  // animation palette.
  double global_tolerance = 0.25;
  bool verbose = false;
};

class Converter {
 public:
  Converter(const ConvertOptions& options, GifFile* gif, int width, int height, int total);

  bool Allocate();

  // The optional first pass: every canvas in order, before any AddFrame,
  // gathers the colours of the whole animation for its palette.
  void Survey(const uint8_t* canvas);

  // Ends the survey, if any, with the animation's palette. The screen
  // descriptor and, for an animation (`loops` >= 0), the loop count are
  // written with the first image.
  bool WriteHeader(int loops);

  // Takes the next composited canvas (RGBA, straight alpha) and its end
  // time in milliseconds. The canvas of frame k is written when frame k + 1
  // (or the end) shows whether frame k must be cleared after its display
  // time.
  bool AddFrame(const uint8_t* canvas, int32_t timestamp);

  bool Finish() {
    if (pending_) return WritePending();
    return !header_pending_ || PutHeader();
  }

  int images_written() const { return images_; }
  const std::string& error() const { return error_; }

 private:
  // Half-open pixel rectangle; empty when x0 >= x1 or y0 >= y1.
  struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
    bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    // Inline: the converter grows rectangles pixel by pixel.
    void Add(int x, int y) {
      if (Empty()) {
        *this = {x, y, x + 1, y + 1};
        return;
      }
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1);
      y1 = std::max(y1, y + 1);
    }
    void Add(const Rect& r) {
      if (r.Empty()) return;
      Add(r.x0, r.y0);
      Add(r.x1 - 1, r.y1 - 1);
    }
  };

  bool PutHeader();
  bool WritePending();
  bool WriteImage(const Rect& rect, int disposal, int64_t delay, bool filler);
  bool WriteFiller(const Rect& rect, int disposal, int64_t delay);
  // Sorts the pixels of `rect` of the pending canvas into kinds; true when
  // any is not drawn.
  bool ClassifyPixels(const Rect& rect);
  // The palette for the frame's colours and its squared error over them.
  bool ChoosePalette(int entries, bool* global, double* error);
  bool PutImage(const Rect& rect, int disposal, int64_t delay, int transparent,
                const Palette* local, const uint8_t* raster, size_t raster_stride);

  const ConvertOptions& opt_;
  GifFile* gif_;
  int width_, height_, total_;
  // Canvases: the pending frame, the frame before it, and what a decoder
  // shows once every image written so far is drawn and disposed of.
  Block<uint8_t> pending_canvas_, before_, shown_;
  Block<uint8_t> kinds_, raster_;
  ColorHistogram frame_colors_, survey_colors_;
  NearestColor nearest_, global_nearest_;
  Ditherer ditherer_;
  Palette frame_palette_, global_palette_;
  bool surveyed_ = false;  // and the animation's palette is in use
  bool header_pending_ = false;
  int loops_ = -1;
  int global_transparent_ = GifNoTransparentIndex;
  int32_t prev_timestamp_ = 0;
  int64_t elapsed_ms_ = 0;
  bool pending_ = false;
  Rect pending_rect_;
  int pending_disposal_ = GifDisposeKeep;
  int64_t pending_delay_ = 0;
  int pending_index_ = 0;
  int images_ = 0;
  std::string error_;
};

}  // namespace webp2gif

#endif  // CODECS_TOOLS_WEBP2GIF_CONVERTER_H_
