// Turns composited canvases into GIF images: one image per frame covering
// what changed, pixels that stay as shown written as the transparent
// entry, colours from one palette for the whole animation or from the
// frame's own, mapped with error diffusion.
//
// Each image keeps what lies under it (disposal "keep"). GIF cannot turn a
// shown pixel transparent again under "keep", so when a frame clears pixels
// the previous image is written with disposal "restore to background" over
// a rectangle that includes them.
//
// Two sides share the work: the deciding side (the caller's thread) sorts
// each frame's pixels, builds its palette and tracks what a decoder shows;
// the writing side (a thread of its own unless `threads` is 1) builds the
// animation's palette once surveyed, then dithers and encodes the images
// in order. Up to kMaxImages images are in flight between them, and the
// deciding side dithers queued ones rather than wait (while the
// animation's palette is being built, waiting ones with their own
// palettes, which most keep). Nothing dithered or encoded feeds back into
// a decision, and every lookup is exact, so the output is the same
// whichever thread does what.
#ifndef CODECS_TOOLS_WEBP2GIF_CONVERTER_H_
#define CODECS_TOOLS_WEBP2GIF_CONVERTER_H_

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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
  // 1: everything on the caller's thread; more: the writing side on a
  // thread of its own.
  int threads = 2;
  bool verbose = false;
};

class Converter {
 public:
  Converter(const ConvertOptions& options, GifFile* gif, int width, int height, int total);
  ~Converter() { StopWriter(); }

  bool Allocate();

  // The loop count to write for an animation (`loops` >= 0), with the
  // screen descriptor before the first image.
  void SetLoops(int loops) { loops_ = loops; }

  // The optional survey: every canvas in order gathers the colours of the
  // whole animation for its palette. Frames may be added meanwhile, while
  // CanAddFrame() says so: they wait, decided but for the choice between
  // the animation's palette and their own, until EndSurvey.
  void Survey(const uint8_t* canvas);
  bool EndSurvey();

  // Whether AddFrame can take a frame now without waiting for the writing
  // side, which waits for the survey to end.
  bool CanAddFrame();

  // Takes the next composited canvas (RGBA, straight alpha) and its end
  // time in milliseconds. The canvas of frame k is written when frame k + 1
  // (or the end) shows whether frame k must be cleared after its display
  // time. A `kept` canvas stays as it is until Finish, and is read where it
  // is instead of copied.
  bool AddFrame(const uint8_t* canvas, int32_t timestamp, bool kept = false);

  // Writes what is pending and waits for the writing side.
  bool Finish();

  int images_written() const { return images_written_; }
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

  // What dithering an image needs once its palette is chosen.
  struct Mapping {
    bool global = false;  // the animation's palette, else the image's own
    int transparent = GifNoTransparentIndex;
    float run_bias = 0;
  };

  // One image as the deciding side hands it over: everything but the
  // indices, which dithering gives.
  struct Image {
    // kWaiting: for the survey to end, which decides its palette;
    // kSpeculating: meanwhile dithered with its own palette.
    enum State { kFree, kWaiting, kSpeculating, kPrepared, kDithering, kDithered };
    State state = kFree;
    bool filler = false;      // draws nothing: carries a delay or a clearing
    bool put_header = false;  // the screen descriptor goes first...
    bool header_map = false;  // ... with the animation's palette
    Rect rect;                // the pixels mapped
    Rect drawn;               // the image written: what it draws or clears
    int disposal = GifDisposeKeep;
    int64_t delay = 0;
    int frame = 0;  // for -v
    Mapping mapping;
    bool speculated = false;  // the indices are those of its own palette
    // What the choice of palette goes by: whether some pixel is not drawn,
    // the frame's colours and the error of its own palette over them.
    bool hidden = false;
    Block<WeightedColor> points;
    size_t point_count = 0;
    uint64_t color_total = 0;
    double own_error = 0;
    const uint8_t* rgba = nullptr;  // the rectangle's RGBA, `stride` pixels a row:
    size_t stride = 0;              // in the kept canvas or in `pixels`
    Block<uint8_t> pixels;
    Block<uint8_t> kinds;   // PixelKind of each of them
    Block<uint8_t> raster;  // their indices
    Palette palette;        // the frame's own
    NearestColor nearest;   // set to `palette`
  };
  static constexpr int kMaxImages = 4;
  static constexpr size_t kImageBytes = size_t{64} << 20;  // for the images in flight

  // Grows `rect` by the first and the last pixel of row y for which
  // `hit(x)` holds, scanning in from both ends.
  template <typename Hit>
  void AddRowHits(int y, Rect* rect, Hit hit) const;
  bool PutHeader(bool global_map);
  bool WritePending();
  bool PrepareImage(const Rect& rect, int disposal, int64_t delay);
  bool PrepareFiller(const Rect& rect, int disposal, int64_t delay);
  // Sorts the pixels of `rect` of the pending canvas into kinds; true when
  // any is not drawn.
  bool ClassifyPixels(const Rect& rect, uint8_t* kinds);
  // The frame's own palette, its error, and the colours to judge the
  // animation's palette by.
  bool BuildOwnPalette(Image* image);
  // Between the animation's palette and the image's own; in the order of
  // the images, as the first decides whether there is a global map.
  void Decide(Image* image, NearestColor* global_nearest);
  Mapping MappingFor(const Image& image, bool global, double error) const;
  // The state of a decided image: dithered already when it keeps the
  // palette it was dithered with ahead of the choice.
  static Image::State Settled(const Image& image);
  // The animation's palette, from the survey; false when memory is short
  // (with write_error_).
  bool BuildGlobalPalette();
  // Decides the images that waited for the animation's palette (with the
  // lock held).
  void ReleaseWaiting(NearestColor* global_nearest);
  // The images a frame now would hand over.
  int ImagesToWrite() const;

  // The hand-over: a free image to fill (null once the writing side has
  // failed; while none is free, the deciding side dithers queued ones),
  // then its submission.
  Image* FreeImage();
  // Dithers, on the deciding side, a queued image the writing side has not
  // reached; false when there is none. Called with the lock held, which it
  // lets go while it works.
  bool DitherAhead(std::unique_lock<std::mutex>* lock);
  // The same for an image waiting for the choice of palette, dithered with
  // its own; false when there is none.
  bool DitherWaiting(std::unique_lock<std::mutex>* lock);
  bool Submit(Image* image);
  void WriterLoop();
  bool StopWriter();
  // Maps an image onto its palette, on either side, each with its own
  // ditherer and table for the animation's palette.
  void Dither(Image* image, const Mapping& mapping, Ditherer* ditherer,
              NearestColor* global_nearest);
  // The writing side, in order.
  bool Encode(Image* image);
  bool PutImage(const Rect& rect, int disposal, int64_t delay, int transparent,
                const Palette* local, const uint8_t* raster, size_t raster_stride);

  const ConvertOptions& opt_;
  GifFile* gif_;
  int width_, height_, total_;
  // The deciding side's state: the pending canvas, the canvas before it
  // (both kept by the caller or in the copies), and which pixels a decoder
  // shows once every image so far is drawn and disposed of.
  const uint8_t* pending_at_ = nullptr;
  const uint8_t* before_at_ = nullptr;
  bool pending_kept_ = false;
  Block<uint8_t> canvas_copy_[2], shown_;
  Block<uint8_t> surveyed_canvas_;  // the survey's last canvas
  Block<uint8_t> same_rows_;  // rows of the new canvas equal to the pending one's
  ColorHistogram frame_colors_, survey_colors_;
  PaletteBuilder own_palettes_;
  Palette global_palette_;
  // The animation's palette has one nearest-entry table a side: lookups
  // fill them. Each side decides images with its own.
  NearestColor global_nearest_, global_nearest_writer_;
  bool surveyed_ = false;  // and the animation's palette is in use
  bool survey_open_ = false;
  bool gather_points_ = false;  // frames keep their colours for the choice of palette
  bool header_pending_ = true;
  int loops_ = -1;
  int global_transparent_ = GifNoTransparentIndex;
  int32_t prev_timestamp_ = 0;
  int64_t elapsed_ms_ = 0;
  bool pending_ = false;
  Rect pending_rect_;
  int pending_disposal_ = GifDisposeKeep;
  int64_t pending_delay_ = 0;
  int pending_index_ = 0;

  Image images_in_flight_[kMaxImages];
  int images_ = 2;  // in use
  int next_fill_ = 0, next_write_ = 0, queued_ = 0;
  Ditherer helper_ditherer_;  // the deciding side's
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread writer_;
  bool closing_ = false;
  bool global_pending_ = false;  // the writing side is to build the animation's palette
  bool write_failed_ = false;  // with write_error_

  // The writing side's state.
  Ditherer ditherer_;
  int images_written_ = 0;
  std::string write_error_;

  std::string error_;
};

}  // namespace webp2gif

#endif  // CODECS_TOOLS_WEBP2GIF_CONVERTER_H_
