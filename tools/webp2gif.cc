// webp2gif: converts a WebP image or animation into a GIF with the project's
// own libraries: frames from the animation decoder, colours from the median
// cut quantizer refined and mapped by webp2gif/converter, output through the
// GIF encoder.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gif_codec.h"
#include "tool_common.h"
#include "webp2gif/converter.h"
#include "webp_container.h"

namespace {

constexpr const char* kProgram = "webp2gif";
constexpr int kMaxGifSide = 65535;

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
          "  -f          overwrite OUT.gif if it exists\n"
          "  -v          one line per frame on standard output\n"
          "  --help      this text\n"
          "  --version   the version\n"
          "\n"
          "Exit status: 0 success, 1 unreadable input or failed output, 2 bad usage.\n");
}

struct Options {
  webp2gif::ConvertOptions convert;
  long loop = -1;  // -1: keep the input's
  bool force = false;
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
      opt->convert.colors = static_cast<int>(number);
    } else if (tools::TakeOptionValue(argc, argv, &i, "--dither", &value)) {
      if (value == nullptr || !webp2gif::KernelByName(value, &opt->convert.dither.kernel)) {
        fprintf(stderr, "webp2gif: --dither needs one of fs, sierra-lite, sierra, none\n");
        return tools::kExitUsage;
      }
    } else if (tools::TakeOptionValue(argc, argv, &i, "--loop", &value)) {
      if (!tools::ParseInt(value, 0, 65535, &number)) {
        fprintf(stderr, "webp2gif: --loop needs a number from 0 to 65535\n");
        return tools::kExitUsage;
      }
      opt->loop = number;
    } else if (arg[1] != '-') {
      // Bundled short flags: -f, -v, -fv.
      for (const char* p = arg + 1; *p != '\0'; p++) {
        if (*p == 'f') {
          opt->force = true;
        } else if (*p == 'v') {
          opt->convert.verbose = true;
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

// A GIF written to a temporary file beside the target and moved into place
// only when complete, so a failed conversion never leaves a partial file nor
// destroys an existing one.
class Output {
 public:
  ~Output() { Abort(); }

  bool Open(const char* target, bool force, std::string* reason) {
    target_ = target;
    force_ = force;
    if (!force && access(target, F_OK) == 0) {
      *reason = "file exists (use -f to overwrite)";
      return false;
    }
    temp_ = std::string(target) + ".tmpXXXXXX";
    int fd = mkstemp(temp_.data());
    if (fd < 0) {
      *reason = strerror(errno);
      temp_.clear();
      return false;
    }
    // mkstemp makes the file private; give it the mode a newly created file
    // would have.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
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
    if (force_) {
      if (rename(temp_.c_str(), target_) != 0) {
        *reason = strerror(errno);
        return false;
      }
    } else if (link(temp_.c_str(), target_) == 0) {
      unlink(temp_.c_str());
    } else if (errno == EEXIST) {
      *reason = "file exists (use -f to overwrite)";
      return false;
    } else if (access(target_, F_OK) != 0 && rename(temp_.c_str(), target_) == 0) {
      // A file system without hard links: the check above is the best
      // that can be done against a file appearing meanwhile.
    } else {
      *reason = strerror(errno);
      return false;
    }
    temp_.clear();
    return true;
  }

  void Abort() {
    if (gif_ != nullptr) {
      int err = 0;
      EGifCloseFile(gif_, &err);
      gif_ = nullptr;
    }
    if (!temp_.empty()) {
      unlink(temp_.c_str());
      temp_.clear();
    }
  }

 private:
  const char* target_ = nullptr;
  bool force_ = false;
  std::string temp_;
  GifFile* gif_ = nullptr;
};

double NowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Frame counter on standard error, shown only on a terminal and only once
// a conversion has run long enough for someone to wonder.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled && isatty(2)), start_(NowSeconds()) {}
  void Update(int done, int total) {
    if (!enabled_) return;
    double now = NowSeconds();
    if (now - start_ < 1.0 || now - last_ < 0.1) return;
    last_ = now;
    shown_ = true;
    fprintf(stderr, "\rwebp2gif: frame %d/%d", done, total);
  }
  void Done(int total) {
    if (shown_) fprintf(stderr, "\rwebp2gif: frame %d/%d\n", total, total);
  }

 private:
  bool enabled_;
  double start_;
  double last_ = 0;
  bool shown_ = false;
};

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
  std::unique_ptr<AnimCompositor, decltype(&WebPAnimDecoderDelete)> owned(
      WebPAnimDecoderNewWithStatusInternal(&span, &settings, &status, ContainerApiLevel),
      WebPAnimDecoderDelete);
  AnimCompositor* anim = owned.get();
  if (anim == nullptr) {
    tools::ReportError(kProgram, opt.input,
                       tools::DescribeWebPStatus(status, file.data(), file.size()));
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
  webp2gif::Converter converter(opt.convert, gif, width, height, total);
  if (!converter.Allocate()) {
    tools::ReportError(kProgram, opt.input, "out of memory");
    return tools::kExitBadInput;
  }
  auto next_frame = [&](int frame, uint8_t** canvas, int32_t* timestamp) {
    if (WebPAnimDecoderGetNext(anim, canvas, timestamp)) return true;
    char text[96];
    snprintf(text, sizeof text, "frame %d cannot be decoded: %s", frame,
             tools::WebPStatusText(WebPAnimDecoderGetLastStatus(anim)));
    tools::ReportError(kProgram, opt.input, text);
    return false;
  };
  // An animation whose frames may share one palette is decoded twice: first
  // to gather its colours, then to write it (keeping its canvases from the
  // first pass measured slower than decoding them again).
  if (animated && total > 1 && opt.convert.global_tolerance >= 0) {
    for (int frame = 1; WebPAnimDecoderHasMoreFrames(anim); frame++) {
      uint8_t* canvas = nullptr;
      int32_t timestamp = 0;
      if (!next_frame(frame, &canvas, &timestamp)) return tools::kExitBadInput;
      converter.Survey(canvas);
    }
    WebPAnimDecoderReset(anim);
  }
  long loops = -1;
  if (animated) {
    loops = opt.loop >= 0 ? opt.loop : static_cast<long>(info.Loops);
    if (loops > 65535) loops = 65535;
  }
  if (!converter.WriteHeader(static_cast<int>(loops))) {
    tools::ReportError(kProgram, opt.output, converter.error());
    return tools::kExitBadInput;
  }
  Progress progress(!opt.convert.verbose);
  int frame = 0;
  while (WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas = nullptr;
    int32_t timestamp = 0;
    frame++;
    if (!next_frame(frame, &canvas, &timestamp)) return tools::kExitBadInput;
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
  if (opt.convert.verbose) {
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
