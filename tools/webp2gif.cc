// webp2gif: converts a WebP image or animation into a GIF with the project's
// own libraries: frames from the animation decoder, colours from the median
// cut quantizer, output through the GIF encoder.
//
// Each GIF image covers only the rectangle that changed since the previous
// frame and keeps what lies under it (disposal "keep"), with a colour map of
// its own. GIF cannot turn a shown pixel transparent again under "keep", so
// when a frame clears pixels the previous image is written with disposal
// "restore to background" over a rectangle that includes them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gif_codec.h"
#include "tool_common.h"
#include "webp_container.h"

namespace {

constexpr const char* kProgram = "webp2gif";
// Alpha below this is transparent in the GIF, at or above it opaque.
constexpr int kOpaqueAlpha = 128;
// The delay field of a graphic control extension is 16 bits of centiseconds.
constexpr int64_t kMaxDelay = 65535;
constexpr int kMaxGifSide = 65535;
// Colour cells of 6 bits per primary for the nearest-entry search.
constexpr size_t kCells = size_t{1} << 18;
// Rounds of moving pixels to their nearest entry and re-taking the means;
// the first round gives most of the gain.
constexpr int kRemapRounds = 2;

void PrintUsage(FILE* out) {
  fprintf(out,
          "Usage: webp2gif [options] IN.webp OUT.gif\n"
          "Converts a WebP file (still or animated, lossy or lossless, with or\n"
          "without alpha) into a GIF. Frame delays follow the WebP timestamps,\n"
          "rounded to centiseconds without drift; the loop count is kept; pixels\n"
          "with alpha below 128 become transparent.\n"
          "\n"
          "  --colors N  colours per frame, 2..256 (default 256; one of them is\n"
          "              the transparent entry when a frame needs it)\n"
          "  --loop N    loop count to write, 0..65535 (0 = forever; default:\n"
          "              the WebP file's own)\n"
          "%s"
          "  -f          overwrite OUT.gif if it exists\n"
          "  -v          one line per frame on standard output\n"
          "  --help      this text\n"
          "  --version   the version\n"
          "\n"
          "Exit status: 0 success, 1 unreadable input or failed output, 2 bad usage.\n",
          tools::kMaxPixelsUsage);
}

struct Options {
  int colors = 256;
  long loop = -1;  // -1: keep the input's
  bool force = false;
  bool verbose = false;
  tools::PixelLimits limits;
  const char* input = nullptr;
  const char* output = nullptr;
};

// Returns -1 when the options are fine, else the exit status to leave with.
int ParseOptions(int argc, char** argv, Options* opt) {
  bool options_done = false;
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      if (opt->input == nullptr) {
        opt->input = arg;
      } else if (opt->output == nullptr) {
        opt->output = arg;
      } else {
        fprintf(stderr, "webp2gif: too many arguments\n");
        return tools::kExitUsage;
      }
      i++;
      continue;
    }
    const char* value = nullptr;
    long number = 0;
    if (strcmp(arg, "--") == 0) {
      options_done = true;
      i++;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      PrintUsage(stdout);
      return tools::kExitOk;
    } else if (strcmp(arg, "--version") == 0) {
      printf("webp2gif %s\n", CODECS_VERSION);
      return tools::kExitOk;
    } else if (tools::TakeOptionValue(argc, argv, &i, "--colors", &value)) {
      if (!tools::ParseInt(value, 2, 256, &number)) {
        fprintf(stderr, "webp2gif: --colors needs a number from 2 to 256\n");
        return tools::kExitUsage;
      }
      opt->colors = static_cast<int>(number);
    } else if (tools::TakeOptionValue(argc, argv, &i, "--loop", &value)) {
      if (!tools::ParseInt(value, 0, 65535, &number)) {
        fprintf(stderr, "webp2gif: --loop needs a number from 0 to 65535\n");
        return tools::kExitUsage;
      }
      opt->loop = number;
    } else if (bool bad = false; tools::TakeMaxPixels(argc, argv, &i, "webp2gif", &opt->limits, &bad)) {
      if (bad) return tools::kExitUsage;
    } else if (arg[1] != '-') {
      // Bundled short flags: -f, -v, -fv.
      for (const char* p = arg + 1; *p != '\0'; p++) {
        if (*p == 'f') {
          opt->force = true;
        } else if (*p == 'v') {
          opt->verbose = true;
        } else {
          fprintf(stderr, "webp2gif: unknown option -%c\n", *p);
          return tools::kExitUsage;
        }
      }
      i++;
    } else {
      fprintf(stderr, "webp2gif: unknown option %s\n", arg);
      return tools::kExitUsage;
    }
  }
  if (opt->input == nullptr || opt->output == nullptr) {
    fprintf(stderr, "webp2gif: need an input and an output file\n");
    return tools::kExitUsage;
  }
  return -1;
}

// Half-open pixel rectangle; empty when x0 >= x1 or y0 >= y1.
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  int Width() const { return x1 - x0; }
  int Height() const { return y1 - y0; }
  bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  void Add(int x, int y) {
    if (Empty()) {
      *this = {x, y, x + 1, y + 1};
      return;
    }
    if (x < x0) x0 = x;
    if (y < y0) y0 = y;
    if (x >= x1) x1 = x + 1;
    if (y >= y1) y1 = y + 1;
  }
  void Add(const Rect& r) {
    if (r.Empty()) return;
    Add(r.x0, r.y0);
    Add(r.x1 - 1, r.y1 - 1);
  }
};

bool Opaque(const uint8_t* px) { return px[3] >= kOpaqueAlpha; }

// Whether two pixels look different once alpha is cut to on/off.
bool Differs(const uint8_t* a, const uint8_t* b) {
  bool oa = Opaque(a), ob = Opaque(b);
  if (oa != ob) return true;
  return oa && (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]);
}

// The GIF encoder writing into a file that appears only once complete.
class Output {
 public:
  ~Output() { Abort(); }

  bool Open(const char* target, bool force, std::string* reason) {
    if (!file_.Create(target, force, reason)) return false;
    const int fd = file_.TakeDescriptor();
    int err = 0;
    gif_ = EGifOpenFileHandle(fd, &err);
    if (gif_ == nullptr) {
      close(fd);
      const char* text = GifErrorString(err);
      *reason = text != nullptr ? text : "cannot start the GIF encoder";
      return false;
    }
    return true;
  }

  GifFile* gif() const { return gif_; }

  std::string EncoderError() const {
    const char* text = gif_ != nullptr ? GifErrorString(gif_->ErrorCode) : nullptr;
    return text != nullptr ? text : "write failed";
  }

  bool Commit(std::string* reason) {
    int err = 0;
    int closed = EGifCloseFile(gif_, &err);
    gif_ = nullptr;
    if (closed != GifOk) {
      const char* text = GifErrorString(err);
      *reason = text != nullptr ? text : "close failed";
      return false;
    }
    return file_.Commit(reason);
  }

  void Abort() {
    if (gif_ != nullptr) {
      int err = 0;
      EGifCloseFile(gif_, &err);
      gif_ = nullptr;
    }
    file_.Abort();
  }

 private:
  tools::PendingFile file_;
  GifFile* gif_ = nullptr;
};

// malloc'd block freed on destruction.
template <typename T>
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { free(p_); }
  bool Allocate(size_t count) {
    free(p_);
    p_ = static_cast<T*>(calloc(count == 0 ? 1 : count, sizeof(T)));
    return p_ != nullptr;
  }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

class Converter {
 public:
  Converter(const Options& opt, GifFile* gif, int width, int height, int total)
      : opt_(opt), gif_(gif), width_(width), height_(height), total_(total) {}

  bool Allocate() {
    size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    return prev_.Allocate(pixels * 4) && red_.Allocate(pixels) && green_.Allocate(pixels) &&
           blue_.Allocate(pixels) && quantized_.Allocate(pixels) && raster_.Allocate(pixels) &&
           nearest_.Allocate(kCells);
  }

  // Takes the next composited canvas (RGBA, straight alpha) and its end time
  // in milliseconds. The canvas of frame k is written when frame k + 1 (or
  // the end) shows whether frame k must be cleared after its display time.
  bool AddFrame(const uint8_t* canvas, int32_t timestamp) {
    uint32_t duration = static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(prev_timestamp_);
    prev_timestamp_ = timestamp;
    int64_t before = elapsed_ms_;
    elapsed_ms_ += duration;
    // Delays come from rounded end times, not rounded durations, so that the
    // rounding errors never add up.
    int64_t delay = (elapsed_ms_ + 5) / 10 - (before + 5) / 10;

    Rect rect;
    if (!pending_) {
      rect = {0, 0, width_, height_};
    } else {
      Rect cleared;
      ForEachPixel([&](int x, int y, size_t i) {
        if (!Opaque(canvas + i * 4) && Opaque(prev_.get() + i * 4)) cleared.Add(x, y);
      });
      if (!cleared.Empty()) {
        pending_disposal_ = GifDisposeToBackground;
        pending_rect_.Add(cleared);
      }
      if (!WritePending()) return false;
      const bool restore = pending_disposal_ == GifDisposeToBackground;
      ForEachPixel([&](int x, int y, size_t i) {
        const uint8_t* now = canvas + i * 4;
        bool shown_cleared = restore && pending_rect_.Contains(x, y);
        if (shown_cleared ? Opaque(now) : Differs(now, prev_.get() + i * 4)) rect.Add(x, y);
      });
      // An unchanged frame still needs an image to carry its delay; one
      // pixel redrawn as it is changes nothing on screen.
      if (rect.Empty()) rect = {0, 0, 1, 1};
    }
    memcpy(prev_.get(), canvas, static_cast<size_t>(width_) * height_ * 4);
    pending_ = true;
    pending_rect_ = rect;
    pending_disposal_ = GifDisposeKeep;
    pending_delay_ = delay;
    pending_index_++;
    return true;
  }

  bool Finish() { return !pending_ || WritePending(); }

  int images_written() const { return images_; }
  const std::string& error() const { return error_; }

 private:
  template <typename Fn>
  void ForEachPixel(Fn fn) {
    size_t i = 0;
    for (int y = 0; y < height_; y++) {
      for (int x = 0; x < width_; x++, i++) fn(x, y, i);
    }
  }

  // Writes the pending frame; delays beyond what one graphic control
  // extension holds continue in images that leave the screen unchanged.
  bool WritePending() {
    pending_ = false;
    int64_t delay = pending_delay_;
    if (delay <= kMaxDelay) return WriteImage(pending_rect_, pending_disposal_, delay, false);
    if (!WriteImage(pending_rect_, GifDisposeKeep, kMaxDelay, false)) return false;
    delay -= kMaxDelay;
    const Rect dot = {0, 0, 1, 1};
    while (delay > kMaxDelay) {
      if (!WriteImage(dot, GifDisposeKeep, kMaxDelay, true)) return false;
      delay -= kMaxDelay;
    }
    // The clearing, if any, belongs at the very end of the frame's time: the
    // last filler covers the frame's rectangle and restores it.
    bool restore = pending_disposal_ == GifDisposeToBackground;
    return WriteImage(restore ? pending_rect_ : dot, pending_disposal_, delay, true);
  }

  // One GIF image of `rect` from the pending canvas (or, for a filler, all
  // transparent), preceded by its graphic control extension.
  bool WriteImage(const Rect& rect, int disposal, int64_t delay, bool filler) {
    const int w = rect.Width();
    const int h = rect.Height();
    size_t opaque = 0;
    bool has_transparent = filler;
    if (!filler) {
      for (int y = rect.y0; y < rect.y1; y++) {
        const uint8_t* px = prev_.get() + (static_cast<size_t>(y) * width_ + rect.x0) * 4;
        for (int x = 0; x < w; x++, px += 4) {
          if (Opaque(px)) {
            red_.get()[opaque] = px[0];
            green_.get()[opaque] = px[1];
            blue_.get()[opaque] = px[2];
            opaque++;
          } else {
            has_transparent = true;
          }
        }
      }
    }
    GifRgb palette[256] = {};
    int made = 0;
    if (opaque > 0) {
      made = opt_.colors - (has_transparent ? 1 : 0);
      if (GifQuantizeBuffer(static_cast<unsigned>(opaque), 1, &made, red_.get(), green_.get(),
                            blue_.get(), quantized_.get(), palette) != GifOk) {
        error_ = "out of memory while quantizing";
        return false;
      }
      RefinePalette(opaque, made, palette);
      for (int round = 0; round < kRemapRounds; round++) {
        RemapToNearest(opaque, made, palette);
        RefinePalette(opaque, made, palette);
      }
    }
    const int transparent = has_transparent ? made : GifNoTransparentIndex;
    int entries = made + (has_transparent ? 1 : 0);
    int map_size = 2;
    while (map_size < entries) map_size *= 2;

    // Raster in row order: quantized indices for opaque pixels, the
    // transparent entry for the rest.
    size_t q = 0;
    size_t out = 0;
    for (int y = rect.y0; y < rect.y1; y++) {
      const uint8_t* px = prev_.get() + (static_cast<size_t>(y) * width_ + rect.x0) * 4;
      for (int x = 0; x < w; x++, px += 4) {
        bool shown = !filler && Opaque(px);
        raster_.get()[out++] = shown ? quantized_.get()[q++] : static_cast<GifByte>(transparent);
      }
    }

    GifColorMap* map = GifMakeMapObject(map_size, palette);
    if (map == nullptr) {
      error_ = "out of memory";
      return false;
    }
    GifGraphicsControl gcb = {disposal, false, static_cast<int>(delay), transparent};
    GifByte extension[4];
    EGifGCBToExtension(&gcb, extension);
    bool ok = EGifPutExtension(gif_, GifExtGraphicsControl, 4, extension) == GifOk &&
              EGifPutImageDesc(gif_, rect.x0, rect.y0, w, h, false, map) == GifOk;
    GifFreeMapObject(map);
    for (int y = 0; ok && y < h; y++) {
      ok = EGifPutLine(gif_, raster_.get() + static_cast<size_t>(y) * w, w) == GifOk;
    }
    if (!ok) {
      const char* text = GifErrorString(gif_->ErrorCode);
      error_ = text != nullptr ? text : "write failed";
      return false;
    }
    images_++;
    if (opt_.verbose) {
      if (filler) {
        printf("  + filler image %d: %dx%d at %d,%d delay %lld cs disposal %s\n", images_, w, h,
               rect.x0, rect.y0, static_cast<long long>(delay),
               disposal == GifDisposeToBackground ? "background" : "keep");
      } else {
        printf("frame %d/%d -> image %d: %dx%d at %d,%d, %d colours%s, delay %lld cs, "
               "disposal %s\n",
               pending_index_, total_, images_, w, h, rect.x0, rect.y0, made,
               has_transparent ? " + transparent" : "", static_cast<long long>(delay),
               disposal == GifDisposeToBackground ? "background" : "keep");
      }
    }
    return true;
  }

  // The quantizer gives every pixel the entry of its histogram box, which
  // is not always the nearest entry once the entries are pixel means. Each
  // pixel moves to the nearest entry of its 6-bit colour cell (searched
  // once per occupied cell), after which the means are taken again.
  void RemapToNearest(size_t count, int made, const GifRgb* palette) {
    int16_t* nearest = nearest_.get();
    for (size_t c = 0; c < kCells; c++) nearest[c] = -1;
    for (size_t i = 0; i < count; i++) {
      const int r = red_.get()[i] >> 2, g = green_.get()[i] >> 2, b = blue_.get()[i] >> 2;
      const size_t cell = static_cast<size_t>(r << 12 | g << 6 | b);
      if (nearest[cell] < 0) {
        // Distances from the cell's centre.
        const int cr = r << 2 | 2, cg = g << 2 | 2, cb = b << 2 | 2;
        int best = 0;
        int best_distance = INT32_MAX;
        for (int k = 0; k < made; k++) {
          const int dr = palette[k].Red - cr, dg = palette[k].Green - cg,
                    db = palette[k].Blue - cb;
          const int distance = dr * dr + dg * dg + db * db;
          if (distance < best_distance) {
            best_distance = distance;
            best = k;
          }
        }
        nearest[cell] = static_cast<int16_t>(best);
      }
      quantized_.get()[i] = static_cast<GifByte>(nearest[cell]);
    }
  }

  // The quantizer's palette holds the mean of its 5-bit histogram cells,
  // which runs up to 7 levels dark; the mean of the pixels that actually
  // received each entry is closer to every one of them.
  void RefinePalette(size_t count, int made, GifRgb* palette) {
    uint64_t sums[256][4] = {};
    for (size_t i = 0; i < count; i++) {
      uint64_t* s = sums[quantized_.get()[i]];
      s[0] += red_.get()[i];
      s[1] += green_.get()[i];
      s[2] += blue_.get()[i];
      s[3]++;
    }
    for (int k = 0; k < made; k++) {
      uint64_t n = sums[k][3];
      if (n == 0) continue;
      palette[k].Red = static_cast<GifByte>((sums[k][0] + n / 2) / n);
      palette[k].Green = static_cast<GifByte>((sums[k][1] + n / 2) / n);
      palette[k].Blue = static_cast<GifByte>((sums[k][2] + n / 2) / n);
    }
  }

  const Options& opt_;
  GifFile* gif_;
  int width_, height_, total_;
  Block<uint8_t> prev_, red_, green_, blue_, quantized_, raster_;
  Block<int16_t> nearest_;  // per colour cell: palette entry, or -1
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

bool WriteLoopExtension(GifFile* gif, int loops) {
  static const GifByte kId[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const GifByte body[3] = {1, static_cast<GifByte>(loops & 0xFF),
                           static_cast<GifByte>((loops >> 8) & 0xFF)};
  return EGifPutExtensionLeader(gif, GifExtApplication) == GifOk &&
         EGifPutExtensionBlock(gif, 11, kId) == GifOk &&
         EGifPutExtensionBlock(gif, 3, body) == GifOk && EGifPutExtensionTrailer(gif) == GifOk;
}

int Convert(const Options& opt) {
  tools::FileBytes file;
  std::string reason;
  if (!file.Read(opt.input, &reason)) {
    tools::ReportError(kProgram, opt.input, reason);
    return tools::kExitBadInput;
  }
  ByteSpan span = {file.data(), file.size()};
  AnimDecodeSettings settings;
  WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
  settings.PixelLayout = 1;  // RGBA, straight alpha
  if (file.size() == 0) {
    tools::ReportError(kProgram, opt.input, "empty file");
    return tools::kExitBadInput;
  }
  int32_t status = ContainerOk;
  const DecodeLimits limits = opt.limits.ForWebP();
  std::unique_ptr<AnimCompositor, decltype(&WebPAnimDecoderDelete)> owned(
      WebPAnimDecoderNewLimitedWithStatus(&span, &settings, &limits, &status, ContainerApiLevel),
      WebPAnimDecoderDelete);
  AnimCompositor* anim = owned.get();
  if (anim == nullptr) {
    tools::ReportError(kProgram, opt.input,
                       status == ContainerLimitExceeded
                           ? tools::DescribeWebPLimit(opt.limits, file.data(), file.size())
                           : tools::DescribeWebPStatus(status, file.data(), file.size()));
    return tools::kExitBadInput;
  }
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim, &info);
  const uint32_t flags = WebPDemuxGetI(WebPAnimDecoderGetDemuxer(anim), QueryFlags);
  const bool animated = (flags & FlagAnimated) != 0;
  if (info.Width > kMaxGifSide || info.Height > kMaxGifSide) {
    tools::ReportError(kProgram, opt.input, "canvas larger than a GIF can hold (65535 pixels)");
    return tools::kExitBadInput;
  }

  Output output;
  if (!output.Open(opt.output, opt.force, &reason)) {
    tools::ReportError(kProgram, opt.output, reason);
    return tools::kExitBadInput;
  }
  GifFile* gif = output.gif();
  const int width = static_cast<int>(info.Width);
  const int height = static_cast<int>(info.Height);
  const int total = static_cast<int>(info.FrameTotal);
  // The graphic control and application extensions written below need the
  // 89a signature, which the record-level writer cannot infer.
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GifOk;
  if (ok && animated) {
    long loops = opt.loop >= 0 ? opt.loop : static_cast<long>(info.Loops);
    ok = WriteLoopExtension(gif, static_cast<int>(loops > 65535 ? 65535 : loops));
  }
  if (!ok) {
    tools::ReportError(kProgram, opt.output, output.EncoderError());
    return tools::kExitBadInput;
  }

  Converter converter(opt, gif, width, height, total);
  if (!converter.Allocate()) {
    tools::ReportError(kProgram, opt.input, "out of memory");
    return tools::kExitBadInput;
  }
  tools::Progress progress(kProgram, !opt.verbose);
  int frame = 0;
  while (WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas = nullptr;
    int32_t timestamp = 0;
    frame++;
    if (!WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) {
      char text[96];
      snprintf(text, sizeof text, "frame %d cannot be decoded: %s", frame,
               tools::WebPStatusText(WebPAnimDecoderGetLastStatus(anim)));
      tools::ReportError(kProgram, opt.input, text);
      return tools::kExitBadInput;
    }
    if (!converter.AddFrame(canvas, timestamp)) {
      tools::ReportError(kProgram, opt.output, converter.error());
      return tools::kExitBadInput;
    }
    progress.Update(frame, total);
  }
  owned.reset();
  if (!converter.Finish()) {
    tools::ReportError(kProgram, opt.output, converter.error());
    return tools::kExitBadInput;
  }
  if (!output.Commit(&reason)) {
    tools::ReportError(kProgram, opt.output, reason);
    return tools::kExitBadInput;
  }
  progress.Done(total);
  if (opt.verbose) {
    printf("%s: %d frames of %dx%d -> %s: %d images\n", opt.input, frame, width, height,
           opt.output, converter.images_written());
  }
  return tools::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  int status = ParseOptions(argc, argv, &opt);
  if (status >= 0) {
    if (status == tools::kExitUsage) PrintUsage(stderr);
    return status;
  }
  return Convert(opt);
}
