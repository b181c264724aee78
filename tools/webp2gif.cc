// webp2gif: converts a WebP image or animation into a GIF with the project's
// own libraries: frames from the animation decoder, colours from the median
// cut quantizer refined and mapped by webp2gif/converter, output through the
// GIF encoder.
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "gif_codec.h"
#include "tool_common.h"
#include "webp2gif/converter.h"
#include "webp_container.h"

namespace {

constexpr const char* kProgram = "webp2gif";
constexpr int kMaxGifSide = 65535;
// An animation surveyed before it is written keeps the canvases of the
// survey for the writing while they fit in this many bytes; past it, they
// are decoded again.
constexpr uint64_t kKeptCanvasBytes = uint64_t{256} << 20;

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
          "  --dither K  how colours the palette lacks are mixed from those it\n"
          "              has: fs (Floyd-Steinberg error diffusion, the default),\n"
          "              sierra-lite, sierra (spreads wider: smaller files,\n"
          "              coarser grain), or none (nearest colour only)\n"
          "  --loop N    loop count to write, 0..65535 (0 = forever; default:\n"
          "              the WebP file's own)\n"
          "  --threads N 1 to do everything on one core, 2 (the default) to\n"
          "              decide the next frame while the last one is written;\n"
          "              the output is the same\n"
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
  webp2gif::ConvertOptions convert;
  long colors = 256;
  long loop = -1;  // -1: keep the input's
  long threads = 2;
  tools::ConvertArgs args;
};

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

// The canvases of an animation in order, pass after pass. When they fit in
// kKeptCanvasBytes, they are decoded once and kept for every pass, on a
// thread of their own while the first pass reads them; otherwise each pass
// decodes them again.
class CanvasSource {
 public:
  CanvasSource(AnimCompositor* anim, const char* input, int total, size_t canvas_bytes)
      : anim_(anim), input_(input), total_(total), canvas_bytes_(canvas_bytes) {}
  ~CanvasSource() { Close(); }

  // Stops the decoding thread, if any: the compositor may go after this.
  void Close() {
    if (decoder_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      decoder_.join();
    }
  }

  // Starts keeping the canvases, decoding them on a thread when `threaded`;
  // false when they do not fit, and each pass decodes.
  bool Keep(bool threaded) {
    if (total_ < 1 || static_cast<uint64_t>(canvas_bytes_) * static_cast<uint64_t>(total_) >
                          kKeptCanvasBytes) {
      return false;
    }
    if (!kept_.Reserve(canvas_bytes_ * static_cast<size_t>(total_)) ||
        !times_.Reserve(static_cast<size_t>(total_))) {
      return false;
    }
    keeping_ = true;
    if (threaded) {
      try {
        decoder_ = std::thread(&CanvasSource::DecodeAll, this);
        return true;
      } catch (const std::system_error&) {
      }
    }
    DecodeAll();
    return true;
  }

  bool HasMore() const {
    return keeping_ ? position_ < total_ : WebPAnimDecoderHasMoreFrames(anim_) != 0;
  }

  // The next canvas of this pass; false, with the reason reported, when it
  // cannot be decoded.
  bool Next(uint8_t** canvas, int32_t* timestamp) {
    const int frame = ++position_;
    if (!keeping_) {
      if (WebPAnimDecoderGetNext(anim_, canvas, timestamp)) return true;
      return Fail(frame, WebPAnimDecoderGetLastStatus(anim_));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return decoded_ >= frame || done_; });
    if (decoded_ < frame) return Fail(frame, status_);
    *canvas = kept_.get() + static_cast<size_t>(frame - 1) * canvas_bytes_;
    *timestamp = times_[static_cast<size_t>(frame - 1)];
    return true;
  }

  // Frames taken in this pass.
  int position() const { return position_; }

  // Whether the canvases stay until the source goes.
  bool kept() const { return keeping_; }

  // Whether the next canvas is ready to take.
  bool NextReady() {
    if (!keeping_) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return decoded_ > position_ || done_;
  }

  // A kept canvas already taken in this pass (k < position()).
  void Taken(int k, uint8_t** canvas, int32_t* timestamp) const {
    *canvas = kept_.get() + static_cast<size_t>(k) * canvas_bytes_;
    *timestamp = times_[static_cast<size_t>(k)];
  }

  // Starts the next pass at frame `from` (0-based; only kept canvases can
  // start past 0).
  void Rewind(int from) {
    position_ = from;
    if (!keeping_) WebPAnimDecoderReset(anim_);
  }

 private:
  // Canvas k is written before decoded_ passes k and never after, so the
  // reader needs the lock only to see decoded_.
  void DecodeAll() {
    int32_t status = ContainerOk;
    for (int k = 0; k < total_; k++) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
      }
      uint8_t* canvas = nullptr;
      int32_t timestamp = 0;
      if (!WebPAnimDecoderHasMoreFrames(anim_) ||
          !WebPAnimDecoderGetNext(anim_, &canvas, &timestamp)) {
        status = WebPAnimDecoderGetLastStatus(anim_);
        break;
      }
      memcpy(kept_.get() + static_cast<size_t>(k) * canvas_bytes_, canvas, canvas_bytes_);
      times_[static_cast<size_t>(k)] = timestamp;
      std::lock_guard<std::mutex> lock(mutex_);
      decoded_ = k + 1;
      ready_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    done_ = true;
    ready_.notify_all();
  }

  bool Fail(int frame, int32_t status) const {
    char text[96];
    snprintf(text, sizeof text, "frame %d cannot be decoded: %s", frame,
             tools::WebPStatusText(status));
    tools::ReportError(kProgram, input_, text);
    return false;
  }

  AnimCompositor* anim_;
  const char* input_;
  const int total_;
  const size_t canvas_bytes_;
  int position_ = 0;  // frames taken in this pass
  bool keeping_ = false;
  webp2gif::Block<uint8_t> kept_;
  webp2gif::Block<int32_t> times_;
  std::thread decoder_;
  std::mutex mutex_;
  std::condition_variable ready_;
  int decoded_ = 0;  // canvases kept so far
  bool done_ = false;
  bool stop_ = false;
  int32_t status_ = ContainerOk;  // why decoding stopped early
};

// Whether the animation's colours are gathered before it is written, for a
// palette its frames may share.
bool Surveyed(const DemuxHandle* demux, const Options& opt) {
  return (WebPDemuxGetI(demux, QueryFlags) & FlagAnimated) != 0 &&
         WebPDemuxGetI(demux, QueryFrameTotal) > 1 && opt.convert.global_tolerance >= 0;
}

int Convert(const Options& opt) {
  tools::FileBytes file;
  std::string reason;
  if (!file.Read(opt.args.input, &reason)) {
    tools::ReportError(kProgram, opt.args.input, reason);
    return tools::kExitBadInput;
  }
  ByteSpan span = {file.data(), file.size()};
  AnimDecodeSettings settings;
  WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
  settings.PixelLayout = 1;  // RGBA, straight alpha
  if (file.size() == 0) {
    tools::ReportError(kProgram, opt.args.input, "empty file");
    return tools::kExitBadInput;
  }
  settings.Threaded = opt.convert.threads > 1 ? 1 : 0;  // lossy frames on two cores
  int32_t status = ContainerOk;
  const DecodeLimits limits = opt.args.limits.ForWebP();
  std::unique_ptr<AnimCompositor, decltype(&WebPAnimDecoderDelete)> owned(
      WebPAnimDecoderNewLimitedWithStatus(&span, &settings, &limits, &status, ContainerApiLevel),
      WebPAnimDecoderDelete);
  AnimCompositor* anim = owned.get();
  if (anim == nullptr) {
    tools::ReportError(kProgram, opt.args.input,
                       status == ContainerLimitExceeded
                           ? tools::DescribeWebPLimit(opt.args.limits, file.data(), file.size())
                           : tools::DescribeWebPStatus(status, file.data(), file.size()));
    return tools::kExitBadInput;
  }
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim, &info);
  const uint32_t flags = WebPDemuxGetI(WebPAnimDecoderGetDemuxer(anim), QueryFlags);
  const bool animated = (flags & FlagAnimated) != 0;
  if (info.Width > kMaxGifSide || info.Height > kMaxGifSide) {
    tools::ReportError(kProgram, opt.args.input, "canvas larger than a GIF can hold (65535 pixels)");
    return tools::kExitBadInput;
  }

  Output output;
  if (!output.Open(opt.args.output, opt.args.force, &reason)) {
    tools::ReportError(kProgram, opt.args.output, reason);
    return tools::kExitBadInput;
  }
  GifFile* gif = output.gif();
  const int width = static_cast<int>(info.Width);
  const int height = static_cast<int>(info.Height);
  const int total = static_cast<int>(info.FrameTotal);
  // Declared first, gone last: the converter reads kept canvases until it
  // is gone.
  CanvasSource source(anim, opt.args.input, total,
                      static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  webp2gif::Converter converter(opt.convert, gif, width, height, total);
  if (!converter.Allocate()) {
    tools::ReportError(kProgram, opt.args.input, "out of memory");
    return tools::kExitBadInput;
  }
  long loops = -1;
  if (animated) {
    loops = opt.loop >= 0 ? opt.loop : static_cast<long>(info.Loops);
    if (loops > 65535) loops = 65535;
  }
  converter.SetLoops(static_cast<int>(loops));
  tools::Progress progress(kProgram, !opt.convert.verbose);
  int added = 0;  // frames the converter has taken
  auto add = [&](const uint8_t* canvas, int32_t timestamp) {
    if (!converter.AddFrame(canvas, timestamp, source.kept())) {
      tools::ReportError(kProgram, opt.args.output, converter.error());
      return false;
    }
    progress.Update(++added, total);
    return true;
  };
  // An animation whose frames may share one palette is surveyed first, to
  // gather its colours. When its canvases are kept, the converter takes
  // frames meanwhile, as far as it can before the survey ends, but only
  // while the survey has caught up with the decoding: the survey's end is
  // what the writing waits for.
  if (Surveyed(WebPAnimDecoderGetDemuxer(anim), opt)) {
    const bool kept = source.Keep(opt.convert.threads > 1);
    while (source.HasMore()) {
      uint8_t* canvas = nullptr;
      int32_t timestamp = 0;
      if (!source.Next(&canvas, &timestamp)) return tools::kExitBadInput;
      converter.Survey(canvas);
      while (kept && added < source.position() && source.HasMore() && !source.NextReady() &&
             converter.CanAddFrame()) {
        source.Taken(added, &canvas, &timestamp);
        if (!add(canvas, timestamp)) return tools::kExitBadInput;
      }
    }
    source.Rewind(added);
  }
  if (!converter.EndSurvey()) {
    tools::ReportError(kProgram, opt.args.output, converter.error());
    return tools::kExitBadInput;
  }
  while (source.HasMore()) {
    uint8_t* canvas = nullptr;
    int32_t timestamp = 0;
    if (!source.Next(&canvas, &timestamp)) return tools::kExitBadInput;
    if (!add(canvas, timestamp)) return tools::kExitBadInput;
  }
  source.Close();
  owned.reset();
  if (!converter.Finish()) {
    tools::ReportError(kProgram, opt.args.output, converter.error());
    return tools::kExitBadInput;
  }
  if (!output.Commit(&reason)) {
    tools::ReportError(kProgram, opt.args.output, reason);
    return tools::kExitBadInput;
  }
  progress.Done(total);
  if (opt.convert.verbose) {
    printf("%s: %d frames of %dx%d -> %s: %d images\n", opt.args.input, added, width, height,
           opt.args.output, converter.images_written());
  }
  return tools::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const tools::NumberOption numbers[] = {
      {"--colors", 2, 256, &opt.colors},
      {"--loop", 0, 65535, &opt.loop},
      {"--threads", 1, 2, &opt.threads},
  };
  const tools::WordOption words[] = {
      {"--dither", "one of fs, sierra-lite, sierra, none",
       [](const char* value, void* kernel) {
         return webp2gif::KernelByName(value, static_cast<webp2gif::Kernel*>(kernel));
       },
       &opt.convert.dither.kernel},
  };
  const int status = tools::ParseConvertArgs(argc, argv, kProgram, CODECS_VERSION, numbers,
                                             sizeof numbers / sizeof numbers[0], PrintUsage,
                                             &opt.args, words, sizeof words / sizeof words[0]);
  if (status >= 0) return status;
  opt.convert.colors = static_cast<int>(opt.colors);
  opt.convert.threads = static_cast<int>(opt.threads);
  opt.convert.verbose = opt.args.verbose;
  return Convert(opt);
}
