#include "converter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace webp2gif {

namespace {

// Alpha below this is transparent in the GIF, at or above it opaque.
constexpr int kOpaqueAlpha = 128;
// How far a run may take a pixel off its colour, in root mean squared
// palette errors of the frame.
constexpr double kRunPerError = 2.0;
// The delay field of a graphic control extension is 16 bits of centiseconds.
constexpr int64_t kMaxDelay = 65535;

bool Opaque(const uint8_t* px) { return px[3] >= kOpaqueAlpha; }

bool SameColor(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Whether two pixels look different once alpha is cut to on/off.
bool Differs(const uint8_t* a, const uint8_t* b) {
  if (memcmp(a, b, 4) == 0) return false;
  const bool oa = Opaque(a), ob = Opaque(b);
  if (oa != ob) return true;
  return oa && !SameColor(a, b);
}

int MapSize(int entries) {
  int size = 2;
  while (size < entries) size *= 2;
  return size;
}

bool WriteLoopExtension(GifFile* gif, int loops) {
  static const GifByte kId[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const GifByte body[3] = {1, static_cast<GifByte>(loops & 0xFF),
                           static_cast<GifByte>((loops >> 8) & 0xFF)};
  return EGifPutExtensionLeader(gif, GifExtApplication) == GifOk &&
         EGifPutExtensionBlock(gif, 11, kId) == GifOk &&
         EGifPutExtensionBlock(gif, 3, body) == GifOk && EGifPutExtensionTrailer(gif) == GifOk;
}

}  // namespace

Converter::Converter(const ConvertOptions& options, GifFile* gif, int width, int height, int total)
    : opt_(options), gif_(gif), width_(width), height_(height), total_(total) {}

bool Converter::Allocate() {
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  if (!canvas_copy_[0].Allocate(pixels * 4) || !canvas_copy_[1].Allocate(pixels * 4) ||
      !shown_.Allocate(pixels) || !same_rows_.Allocate(static_cast<size_t>(height_)) ||
      !frame_colors_.Allocate() || !ditherer_.Allocate(width_) ||
      !helper_ditherer_.Allocate(width_)) {
    return false;
  }
  // Before the first frame, nothing: a transparent canvas.
  pending_at_ = canvas_copy_[1].get();
  // Images in flight let the deciding side run ahead and help with the
  // dithering; large canvases get fewer of them.
  const size_t image_bytes = pixels * 6 + (size_t{3} << 20) / 2;
  images_ = static_cast<int>(std::clamp<size_t>(kImageBytes / image_bytes, 2, kMaxImages));
  for (int k = 0; k < images_; k++) {
    Image& image = images_in_flight_[k];
    if (!image.pixels.Reserve(pixels * 4) || !image.kinds.Reserve(pixels) ||
        !image.raster.Reserve(pixels) || !image.nearest.Allocate() ||
        !image.points.Reserve(ColorHistogram::kCount)) {
      return false;
    }
  }
  if (opt_.threads > 1) {
    try {
      writer_ = std::thread(&Converter::WriterLoop, this);
    } catch (const std::system_error&) {
      // No thread to be had: this one writes.
    }
  }
  return true;
}

void Converter::Survey(const uint8_t* canvas) {
  if (!surveyed_) {
    if (!survey_colors_.Allocate() || !global_nearest_.Allocate() ||
        !global_nearest_writer_.Allocate() ||
        !surveyed_canvas_.Allocate(static_cast<size_t>(width_) * height_ * 4)) {
      error_ = "out of memory";
      return;
    }
    surveyed_ = true;
    survey_open_ = true;
    gather_points_ = true;
  }
  // Only what a frame changes is drawn, so only that counts.
  const size_t row = static_cast<size_t>(width_) * 4;
  for (int y = 0; y < height_; y++) {
    const uint8_t* now = canvas + y * row;
    const uint8_t* before = surveyed_canvas_.get() + y * row;
    if (memcmp(now, before, row) == 0) continue;
    for (int x = 0; x < width_; x++, now += 4, before += 4) {
      if (Opaque(now) && Differs(now, before)) survey_colors_.Add({now[0], now[1], now[2]});
    }
  }
  memcpy(surveyed_canvas_.get(), canvas, row * height_);
}

bool Converter::EndSurvey() {
  if (!surveyed_) return true;
  if (!error_.empty()) return false;
  if (survey_colors_.used() == 0) {
    surveyed_ = false;
    gather_points_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseWaiting(&global_nearest_);
    return true;
  }
  if (!writer_.joinable()) {
    if (!BuildGlobalPalette()) {
      error_ = write_error_;
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ReleaseWaiting(&global_nearest_);
    return true;
  }
  // The writing side, idle until now, builds the animation's palette while
  // this side goes on deciding frames.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    global_pending_ = true;
  }
  changed_.notify_all();
  return true;
}

bool Converter::BuildGlobalPalette() {
  // One entry stays free for the transparent index, which every later
  // frame uses for the pixels it leaves as they are.
  PaletteOptions palette = opt_.palette;
  palette.colors = opt_.colors - 1;
  double error = 0;
  if (!BuildPalette(survey_colors_, palette, &global_nearest_writer_, &global_palette_, &error)) {
    write_error_ = "out of memory while building the palette";
    return false;
  }
  global_nearest_.Set(global_palette_);
  global_transparent_ = global_palette_.size;
  return true;
}

void Converter::ReleaseWaiting(NearestColor* global_nearest) {
  survey_open_ = false;
  for (int n = 0; n < queued_; n++) {
    Image* image = &images_in_flight_[(next_write_ + n) % images_];
    Decide(image, global_nearest);
    // An image being dithered ahead of the choice is settled by the side
    // dithering it.
    if (image->state != Image::kSpeculating) image->state = Settled(*image);
  }
  changed_.notify_all();
}

int Converter::ImagesToWrite() const {
  // WritePending: one image for each kMaxDelay begun.
  return pending_ ? static_cast<int>((pending_delay_ - 1) / kMaxDelay) + 1 : 0;
}

bool Converter::CanAddFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_.joinable() && images_ - queued_ >= ImagesToWrite();
}

// The screen descriptor waits for the first image, which decides whether
// the animation's palette is worth its place: when the first frame would
// rather have its own, so would the frames that follow, and the global map
// would be bytes for nothing.
bool Converter::PutHeader(bool global_map) {
  GifColorMap* map = nullptr;
  if (global_map) {
    GifRgb colors[256] = {};
    for (int k = 0; k < global_palette_.size; k++) {
      colors[k] = {global_palette_.colors[k].r, global_palette_.colors[k].g,
                   global_palette_.colors[k].b};
    }
    map = GifMakeMapObject(MapSize(global_palette_.size + 1), colors);
    if (map == nullptr) {
      write_error_ = "out of memory";
      return false;
    }
  }
  // The graphic control and application extensions written below need the
  // 89a signature, which the record-level writer cannot infer.
  EGifSetGifVersion(gif_, true);
  bool ok = EGifPutScreenDesc(gif_, width_, height_, 8, 0, map) == GifOk;
  GifFreeMapObject(map);
  if (ok && loops_ >= 0) ok = WriteLoopExtension(gif_, loops_);
  if (!ok) {
    const char* text = GifErrorString(gif_->ErrorCode);
    write_error_ = text != nullptr ? text : "write failed";
  }
  return ok;
}

bool Converter::AddFrame(const uint8_t* canvas, int32_t timestamp, bool kept) {
  const uint32_t duration =
      static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(prev_timestamp_);
  prev_timestamp_ = timestamp;
  const int64_t before = elapsed_ms_;
  elapsed_ms_ += duration;
  // Delays come from rounded end times, not rounded durations, so that the
  // rounding errors never add up.
  const int64_t delay = (elapsed_ms_ + 5) / 10 - (before + 5) / 10;

  const uint8_t* pending = pending_at_;
  const size_t row = static_cast<size_t>(width_) * 4;
  Rect rect;
  if (!pending_) {
    rect = {0, 0, width_, height_};
  } else {
    uint8_t* same = same_rows_.get();
    Rect cleared;
    for (int y = 0; y < height_; y++) {
      const uint8_t* now = canvas + y * row;
      const uint8_t* was = pending + y * row;
      same[y] = memcmp(now, was, row) == 0;
      if (same[y]) continue;
      AddRowHits(y, &cleared, [&](int x) { return !Opaque(now + x * 4) && Opaque(was + x * 4); });
    }
    if (!cleared.Empty()) {
      pending_disposal_ = GifDisposeToBackground;
      pending_rect_.Add(cleared);
    }
    if (!WritePending()) return false;
    const bool restore = pending_disposal_ == GifDisposeToBackground;
    for (int y = 0; y < height_; y++) {
      const uint8_t* now = canvas + y * row;
      const uint8_t* was = pending + y * row;
      if (restore && y >= pending_rect_.y0 && y < pending_rect_.y1) {
        // What the restoring cleared must be drawn again where opaque.
        AddRowHits(y, &rect, [&](int x) {
          return x >= pending_rect_.x0 && x < pending_rect_.x1 ? Opaque(now + x * 4)
                                                               : Differs(now + x * 4, was + x * 4);
        });
      } else if (!same[y]) {
        AddRowHits(y, &rect, [&](int x) { return Differs(now + x * 4, was + x * 4); });
      }
    }
    // An unchanged frame still needs an image to carry its delay; one
    // pixel redrawn as it is changes nothing on screen.
    if (rect.Empty()) rect = {0, 0, 1, 1};
  }
  before_at_ = pending_at_;
  pending_kept_ = kept;
  if (kept) {
    pending_at_ = canvas;
  } else {
    // Into the copy the canvas before does not use.
    uint8_t* copy = canvas_copy_[before_at_ == canvas_copy_[0].get() ? 1 : 0].get();
    memcpy(copy, canvas, static_cast<size_t>(width_) * height_ * 4);
    pending_at_ = copy;
  }
  pending_ = true;
  pending_rect_ = rect;
  pending_disposal_ = GifDisposeKeep;
  pending_delay_ = delay;
  pending_index_++;
  return true;
}

template <typename Hit>
void Converter::AddRowHits(int y, Rect* rect, Hit hit) const {
  int x0 = 0;
  while (x0 < width_ && !hit(x0)) x0++;
  if (x0 == width_) return;
  int x1 = width_ - 1;
  while (!hit(x1)) x1--;
  rect->Add(x0, y);
  rect->Add(x1, y);
}

bool Converter::Finish() {
  bool ok = !pending_ || WritePending();
  if (ok && writer_.joinable()) {
    // The last images are dithered on both sides.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!write_failed_ && DitherAhead(&lock)) {
    }
  }
  ok = StopWriter() && ok;
  if (ok && header_pending_) {
    header_pending_ = false;
    ok = PutHeader(false);
    if (!ok) error_ = write_error_;
  }
  return ok;
}

// Writes the pending frame; delays beyond what one graphic control
// extension holds continue in images that leave the screen unchanged.
bool Converter::WritePending() {
  pending_ = false;
  int64_t delay = pending_delay_;
  if (delay <= kMaxDelay) return PrepareImage(pending_rect_, pending_disposal_, delay);
  if (!PrepareImage(pending_rect_, GifDisposeKeep, kMaxDelay)) return false;
  delay -= kMaxDelay;
  const Rect dot = {0, 0, 1, 1};
  while (delay > kMaxDelay) {
    if (!PrepareFiller(dot, GifDisposeKeep, kMaxDelay)) return false;
    delay -= kMaxDelay;
  }
  // The clearing, if any, belongs at the very end of the frame's time: the
  // last filler covers the frame's rectangle and restores it.
  const bool restore = pending_disposal_ == GifDisposeToBackground;
  return PrepareFiller(restore ? pending_rect_ : dot, pending_disposal_, delay);
}

bool Converter::ClassifyPixels(const Rect& rect, uint8_t* kind) {
  const int w = rect.Width();
  bool hidden = false;
  for (int y = rect.y0; y < rect.y1; y++) {
    const size_t at = static_cast<size_t>(y) * width_ + rect.x0;
    const uint8_t* now = pending_at_ + at * 4;
    const uint8_t* was = before_at_ + at * 4;
    const uint8_t* shown = shown_.get() + at;
    for (int x = 0; x < w; x++, now += 4, was += 4) {
      if (!Opaque(now)) {
        *kind++ = kClear;
        hidden = true;
      } else if (shown[x] != 0 && Opaque(was) && SameColor(now, was)) {
        // Shown as the unchanged source was mapped: leaving it keeps the
        // dither pattern still where the picture is still.
        *kind++ = kKeep;
        hidden = true;
      } else {
        *kind++ = kDraw;
      }
    }
  }
  return hidden;
}

bool Converter::BuildOwnPalette(Image* image) {
  image->color_total = frame_colors_.total();
  image->own_error = 0;
  image->point_count = 0;
  if (frame_colors_.used() == 0) {
    image->palette.size = 1;
    image->palette.colors[0] = {};
    return true;
  }
  if (gather_points_) image->point_count = GatherPoints(frame_colors_, image->points.get());
  PaletteOptions options = opt_.palette;
  options.colors = opt_.colors - (image->hidden ? 1 : 0);
  return own_palettes_.Build(frame_colors_, options, &image->nearest, &image->palette,
                            &image->own_error, gather_points_ ? image->points.get() : nullptr,
                            image->point_count);
}

void Converter::Decide(Image* image, NearestColor* global_nearest) {
  image->put_header = header_pending_;
  image->header_map = false;
  if (image->filler) {
    if (header_pending_) image->header_map = surveyed_;
    header_pending_ = false;
    return;
  }
  bool global = false;
  double error = image->own_error;
  if (surveyed_ && image->color_total == 0) {
    global = true;
  } else if (surveyed_) {
    const double shared =
        PaletteError(image->points.get(), image->point_count, global_nearest, global_palette_);
    global = shared <= image->own_error * (1 + opt_.global_tolerance);
    if (global) error = shared;
  }
  image->mapping = MappingFor(*image, global, error);
  if (header_pending_) {
    header_pending_ = false;
    surveyed_ = global;
    image->header_map = global;
  }
}

Converter::Mapping Converter::MappingFor(const Image& image, bool global, double error) const {
  Mapping m;
  m.global = global;
  m.transparent = GifNoTransparentIndex;
  if (global) {
    m.transparent = global_transparent_;
  } else if (image.hidden) {
    m.transparent = image.palette.size;
  }
  // A run may cost a pixel twice what the palette costs it on the whole, no
  // more: a palette that nearly holds the picture leaves little room for
  // runs (the bound took 4 to 10 dB of loss off near-exact small pictures
  // for 2% more bytes over the samples).
  m.run_bias = opt_.dither.run_bias;
  if (image.color_total > 0) {
    const double typical = std::sqrt(error / static_cast<double>(image.color_total));
    m.run_bias = std::min(m.run_bias, static_cast<float>(kRunPerError * typical));
  }
  return m;
}

bool Converter::PrepareImage(const Rect& rect, int disposal, int64_t delay) {
  Image* image = FreeImage();
  if (image == nullptr) return false;
  const int w = rect.Width();
  const int h = rect.Height();
  image->filler = false;
  image->speculated = false;
  image->rect = rect;
  image->disposal = disposal;
  image->delay = delay;
  image->frame = pending_index_;
  // A kept canvas stays as it is until the end; any other is overwritten
  // by the frames that follow while the image is in flight.
  const uint8_t* origin = pending_at_ + (static_cast<size_t>(rect.y0) * width_ + rect.x0) * 4;
  if (pending_kept_) {
    image->rgba = origin;
    image->stride = static_cast<size_t>(width_);
  } else {
    for (int y = 0; y < h; y++) {
      memcpy(image->pixels.get() + static_cast<size_t>(y) * w * 4,
             origin + static_cast<size_t>(y) * width_ * 4, static_cast<size_t>(w) * 4);
    }
    image->rgba = image->pixels.get();
    image->stride = static_cast<size_t>(w);
  }
  image->hidden = ClassifyPixels(rect, image->kinds.get());
  // The colours of the pixels drawn, and the rectangle they span.
  frame_colors_.Clear();
  Rect drawn_span;
  const uint8_t* kind = image->kinds.get();
  for (int y = 0; y < h; y++) {
    const uint8_t* px = image->rgba + static_cast<size_t>(y) * image->stride * 4;
    int first = -1, last = -1;
    for (int x = 0; x < w; x++, px += 4) {
      if (*kind++ != kDraw) continue;
      frame_colors_.Add({px[0], px[1], px[2]});
      if (first < 0) first = x;
      last = x;
    }
    if (first >= 0) {
      drawn_span.Add(rect.x0 + first, rect.y0 + y);
      drawn_span.Add(rect.x0 + last, rect.y0 + y);
    }
  }
  kind = image->kinds.get();
  if (!BuildOwnPalette(image)) {
    error_ = "out of memory while building the palette";
    return false;
  }
  // A kept image need only cover what it draws (every drawn pixel gets an
  // entry, never the transparent one; with no pixel hidden, that is the
  // whole rectangle); a restored one must cover everything it clears.
  Rect drawn = rect;
  if (disposal == GifDisposeKeep) {
    drawn = drawn_span.Empty() ? Rect{rect.x0, rect.y0, rect.x0 + 1, rect.y0 + 1} : drawn_span;
  }
  image->drawn = drawn;
  for (int y = drawn.y0; y < drawn.y1; y++) {
    uint8_t* shown = shown_.get() + static_cast<size_t>(y) * width_ + drawn.x0;
    if (disposal == GifDisposeToBackground) {
      memset(shown, 0, static_cast<size_t>(drawn.Width()));
      continue;
    }
    const uint8_t* k = kind + static_cast<size_t>(y - rect.y0) * w + (drawn.x0 - rect.x0);
    for (int x = 0; x < drawn.Width(); x++) {
      if (k[x] == kDraw) shown[x] = 1;
    }
  }
  return Submit(image);
}

// An image that draws nothing: it carries a delay, or a clearing.
bool Converter::PrepareFiller(const Rect& rect, int disposal, int64_t delay) {
  Image* image = FreeImage();
  if (image == nullptr) return false;
  image->filler = true;
  image->speculated = false;
  image->rect = image->drawn = rect;
  image->disposal = disposal;
  image->delay = delay;
  image->frame = pending_index_;
  if (disposal == GifDisposeToBackground) {
    for (int y = rect.y0; y < rect.y1; y++) {
      memset(shown_.get() + static_cast<size_t>(y) * width_ + rect.x0, 0,
             static_cast<size_t>(rect.Width()));
    }
  }
  return Submit(image);
}

Converter::Image* Converter::FreeImage() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (write_failed_) {
      error_ = write_error_;
      return nullptr;
    }
    if (queued_ < images_) return &images_in_flight_[next_fill_];
    // Rather than wait for the writing side, help it.
    if (!DitherAhead(&lock) && !DitherWaiting(&lock)) changed_.wait(lock);
  }
}

Converter::Image::State Converter::Settled(const Image& image) {
  return image.speculated && !image.mapping.global ? Image::kDithered : Image::kPrepared;
}

bool Converter::DitherWaiting(std::unique_lock<std::mutex>* lock) {
  // While the animation's palette is being built, the newest waiting image
  // is dithered with its own palette: most often the one it keeps, and
  // the deciding side has nothing else to do.
  Image* waiting = nullptr;
  for (int n = queued_ - 1; n >= 0 && waiting == nullptr; n--) {
    Image* candidate = &images_in_flight_[(next_write_ + n) % images_];
    if (candidate->state == Image::kWaiting && !candidate->speculated && !candidate->filler) {
      waiting = candidate;
    }
  }
  if (waiting == nullptr) return false;
  waiting->state = Image::kSpeculating;
  const Mapping own = MappingFor(*waiting, false, waiting->own_error);
  lock->unlock();
  Dither(waiting, own, &helper_ditherer_, nullptr);
  lock->lock();
  waiting->speculated = true;
  waiting->state = survey_open_ ? Image::kWaiting : Settled(*waiting);
  changed_.notify_all();
  return true;
}

bool Converter::DitherAhead(std::unique_lock<std::mutex>* lock) {
  // The newest image the writing side has not reached, furthest from it.
  Image* idle = nullptr;
  for (int n = queued_ - 1; n >= 1 && idle == nullptr; n--) {
    Image* candidate = &images_in_flight_[(next_write_ + n) % images_];
    if (candidate->state == Image::kPrepared) idle = candidate;
  }
  if (idle == nullptr) return false;
  idle->state = Image::kDithering;
  lock->unlock();
  Dither(idle, idle->mapping, &helper_ditherer_, &global_nearest_);
  lock->lock();
  idle->state = Image::kDithered;
  changed_.notify_all();
  return true;
}

bool Converter::Submit(Image* image) {
  if (!writer_.joinable()) {
    // Alone, this thread adds no frame before the survey ends.
    Decide(image, &global_nearest_);
    Dither(image, image->mapping, &ditherer_, &global_nearest_writer_);
    if (Encode(image)) return true;
    write_failed_ = true;
    error_ = write_error_;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (survey_open_) {
      image->state = Image::kWaiting;
    } else {
      Decide(image, &global_nearest_);
      image->state = Image::kPrepared;
    }
    queued_++;
    next_fill_ = (next_fill_ + 1) % images_;
  }
  changed_.notify_all();
  return true;
}

void Converter::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (global_pending_) {
      global_pending_ = false;
      lock.unlock();
      const bool built = BuildGlobalPalette();
      lock.lock();
      if (built) {
        ReleaseWaiting(&global_nearest_writer_);
      } else {
        write_failed_ = true;
      }
      continue;
    }
    if (queued_ == 0) {
      if (closing_) return;
      changed_.wait(lock);
      continue;
    }
    Image* image = &images_in_flight_[next_write_];
    // An image dithered ahead of the choice is settled by the deciding
    // side, which is dithering it, whether or not the converter closes.
    if (image->state == Image::kSpeculating || (image->state == Image::kWaiting && !closing_)) {
      changed_.wait(lock);
      continue;
    }
    // An image still waiting when the converter closes was never to be
    // written: the survey did not end.
    const bool skip = write_failed_ || image->state == Image::kWaiting;
    if (image->state == Image::kPrepared && !skip) {
      image->state = Image::kDithering;
      lock.unlock();
      Dither(image, image->mapping, &ditherer_, &global_nearest_writer_);
      lock.lock();
      image->state = Image::kDithered;
    }
    // The deciding side may be dithering it.
    changed_.wait(lock, [&] {
      return image->state != Image::kDithering && image->state != Image::kSpeculating;
    });
    lock.unlock();
    const bool ok = skip || Encode(image);
    lock.lock();
    if (!ok) write_failed_ = true;
    image->state = Image::kFree;
    queued_--;
    next_write_ = (next_write_ + 1) % images_;
    changed_.notify_all();
  }
}

bool Converter::StopWriter() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  closing_ = true;
  if (write_failed_ && error_.empty()) error_ = write_error_;
  return !write_failed_;
}

void Converter::Dither(Image* image, const Mapping& mapping, Ditherer* ditherer,
                       NearestColor* global_nearest) {
  if (image->filler) return;
  const Rect& rect = image->rect;
  const int w = rect.Width();
  const int h = rect.Height();
  const bool global = mapping.global;
  const Palette& palette = global ? global_palette_ : image->palette;
  NearestColor* nearest = global ? global_nearest : &image->nearest;
  const int transparent = mapping.transparent;
  const uint8_t fill = static_cast<uint8_t>(transparent == GifNoTransparentIndex ? 0 : transparent);
  DitherOptions dither = opt_.dither;
  dither.run_bias = mapping.run_bias;
  for (int round = 0; !global && round < opt_.dither_rounds; round++) {
    double wanted[256][4] = {};
    ditherer->Run(image->rgba, image->stride, w, h, image->kinds.get(), palette, nearest, dither,
                  fill, image->raster.get(), wanted);
    for (int k = 0; k < image->palette.size; k++) {
      const double* s = wanted[k];
      if (s[3] <= 0) continue;
      image->palette.colors[k] = {static_cast<uint8_t>(s[0] / s[3] + 0.5),
                                  static_cast<uint8_t>(s[1] / s[3] + 0.5),
                                  static_cast<uint8_t>(s[2] / s[3] + 0.5)};
    }
    image->nearest.Set(image->palette);
  }
  ditherer->Run(image->rgba, image->stride, w, h, image->kinds.get(), palette, nearest, dither,
                fill, image->raster.get());
}

bool Converter::Encode(Image* image) {
  if (image->put_header && !PutHeader(image->header_map)) return false;
  const Rect& drawn = image->drawn;
  if (image->filler) {
    const int w = drawn.Width();
    memset(image->raster.get(), 0, static_cast<size_t>(w) * drawn.Height());
    Palette empty;
    empty.size = 0;
    if (!PutImage(drawn, image->disposal, image->delay, 0, &empty, image->raster.get(), w)) {
      return false;
    }
    if (opt_.verbose) {
      printf("  + filler image %d: %dx%d at %d,%d delay %lld cs disposal %s\n", images_written_,
             w, drawn.Height(), drawn.x0, drawn.y0, static_cast<long long>(image->delay),
             image->disposal == GifDisposeToBackground ? "background" : "keep");
    }
    return true;
  }
  const Rect& rect = image->rect;
  const int w = rect.Width();
  const bool global = image->mapping.global;
  const Palette& palette = global ? global_palette_ : image->palette;
  const int transparent = image->mapping.transparent;
  const uint8_t* first = image->raster.get() + static_cast<size_t>(drawn.y0 - rect.y0) * w +
                         (drawn.x0 - rect.x0);
  if (!PutImage(drawn, image->disposal, image->delay, transparent,
                global ? nullptr : &image->palette, first, w)) {
    return false;
  }
  if (opt_.verbose) {
    printf(
        "frame %d/%d -> image %d: %dx%d at %d,%d, %s %d colours%s, delay %lld cs, "
        "disposal %s\n",
        image->frame, total_, images_written_, drawn.Width(), drawn.Height(), drawn.x0, drawn.y0,
        global ? "global" : "own", palette.size,
        transparent != GifNoTransparentIndex ? " + transparent" : "",
        static_cast<long long>(image->delay),
        image->disposal == GifDisposeToBackground ? "background" : "keep");
  }
  return true;
}

// One GIF image: its graphic control extension, its descriptor with the
// local map (none when `local` is null: the global map applies) and its
// pixels, `raster_stride` bytes from one row to the next.
bool Converter::PutImage(const Rect& rect, int disposal, int64_t delay, int transparent,
                         const Palette* local, const uint8_t* raster, size_t raster_stride) {
  GifColorMap* map = nullptr;
  if (local != nullptr) {
    GifRgb colors[256] = {};
    for (int k = 0; k < local->size; k++) {
      colors[k] = {local->colors[k].r, local->colors[k].g, local->colors[k].b};
    }
    const int entries = local->size + (transparent != GifNoTransparentIndex ? 1 : 0);
    map = GifMakeMapObject(MapSize(entries), colors);
    if (map == nullptr) {
      write_error_ = "out of memory";
      return false;
    }
  }
  GifGraphicsControl gcb = {disposal, false, static_cast<int>(delay), transparent};
  GifByte extension[4];
  EGifGCBToExtension(&gcb, extension);
  const int w = rect.Width();
  bool ok = EGifPutExtension(gif_, GifExtGraphicsControl, 4, extension) == GifOk &&
            EGifPutImageDesc(gif_, rect.x0, rect.y0, w, rect.Height(), false, map) == GifOk;
  GifFreeMapObject(map);
  for (int y = 0; ok && y < rect.Height(); y++) {
    ok = EGifPutLine(gif_, const_cast<uint8_t*>(raster + static_cast<size_t>(y) * raster_stride),
                     w) == GifOk;
  }
  if (!ok) {
    const char* text = GifErrorString(gif_->ErrorCode);
    write_error_ = text != nullptr ? text : "write failed";
    return false;
  }
  images_written_++;
  return true;
}

}  // namespace webp2gif
