// webp2gif: converts a WebP image or animation into a GIF with the project's
// own libraries: frames from the animation decoder, colours from the median
// cut quantizer refined and mapped by webp2gif/converter, output through the
// GIF encoder.
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "gif_codec.h"
#include "tool_common.h"
#include "webp2gif/animation.h"
#include "webp_container.h"

namespace {

constexpr const char* kProgram = "webp2gif";
// GIF stores the screen and image sides as 16-bit values, so 65535 is the largest canvas side it
// can hold.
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

// colors, loop and threads are filled by the option parser as longs and narrowed into `convert` in
// main; their accepted ranges all fit an int.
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

  // The encoder takes over the descriptor and closes it in EGifCloseFile. Only when the encoder
  // cannot start is it closed here, leaving PendingFile nothing to close.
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

  // gif_ is cleared even when closing fails, so Abort does not close it twice; the temporary file
  // is then removed by Abort or the destructor.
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

int Convert(const Options& opt) {
  tools::FileBytes file;
  std::string reason;
  if (!file.Read(opt.args.input, &reason)) {
    tools::ReportError(kProgram, opt.args.input, reason);
    return tools::kExitBadInput;
  }
  ByteSpan span = {file.data(), file.size()};
  // An empty input is refused here with its own message, before any decoder sees it.
  if (file.size() == 0) {
    tools::ReportError(kProgram, opt.args.input, "empty file");
    return tools::kExitBadInput;
  }
  const AnimDecodeSettings settings =
      webp2gif::DecoderSettings(file.data(), file.size(), opt.convert);
  int32_t status = ContainerOk;
  const DecodeLimits limits = opt.args.limits.ForWebP();
  std::unique_ptr<AnimCompositor, decltype(&WebPAnimDecoderDelete)> owned(
      WebPAnimDecoderNewLimitedWithStatus(&span, &settings, &limits, &status, ContainerApiLevel),
      WebPAnimDecoderDelete);
  AnimCompositor* anim = owned.get();
  // A refusal for size is described by the bound that was broken; any other status is described
  // with the WebP status text.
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
  // Checked before the output is opened, so an oversized canvas never creates a temporary file.
  if (info.Width > kMaxGifSide || info.Height > kMaxGifSide) {
    tools::ReportError(kProgram, opt.args.input, "canvas larger than a GIF can hold (65535 pixels)");
    return tools::kExitBadInput;
  }

  Output output;
  if (!output.Open(opt.args.output, opt.args.force, &reason)) {
    tools::ReportError(kProgram, opt.args.output, reason);
    return tools::kExitBadInput;
  }
  // Stays -1 for a still image. For an animation, --loop wins over the file's own count, and a
  // count above 65535 (70000, say) is written as 65535.
  long loops = -1;
  if (animated) {
    loops = opt.loop >= 0 ? opt.loop : static_cast<long>(info.Loops);
    if (loops > 65535) loops = 65535;
  }
  // The counter runs only without -v, which prints its own line on standard output.
  tools::Progress progress(kProgram, !opt.convert.verbose);
  webp2gif::AnimationCounts counts;
  webp2gif::AnimationFailure failure;
  if (!webp2gif::ConvertAnimation(
          anim, opt.convert, static_cast<int>(loops), output.gif(),
          [](void* context, int added, int total) {
            static_cast<tools::Progress*>(context)->Update(added, total);
          },
          &progress, &counts, &failure)) {
    // A positive frame number means a frame failed to decode. Otherwise the failure's text is
    // reported against the input or the output, as in_input says.
    if (failure.frame > 0) {
      char text[96];
      snprintf(text, sizeof text, "frame %d cannot be decoded: %s", failure.frame,
               tools::WebPStatusText(failure.status));
      tools::ReportError(kProgram, opt.args.input, text);
    } else {
      tools::ReportError(kProgram, failure.in_input ? opt.args.input : opt.args.output,
                         failure.error);
    }
    return tools::kExitBadInput;
  }
  // Every frame has been written by now, so the decoder is freed before the output is closed and
  // moved into place.
  owned.reset();
  if (!output.Commit(&reason)) {
    tools::ReportError(kProgram, opt.args.output, reason);
    return tools::kExitBadInput;
  }
  // The counter's line is ended only after a successful commit.
  progress.Done(static_cast<int>(info.FrameTotal));
  if (opt.convert.verbose) {
    printf("%s: %d frames of %ux%u -> %s: %d images\n", opt.args.input, counts.frames,
           info.Width, info.Height, opt.args.output, counts.images);
  }
  return tools::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The conversion frees and takes again buffers of hundreds of kilobytes
  // frame after frame. Kept in the process, the pages stay mapped: handed
  // back to the system and mapped again, each costs a fault, which on some
  // machines costs more than filling the page.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // The first setting serves blocks up to 32 MiB from the heap instead of separate mappings. This
  // one keeps up to 256 MiB of free heap top before memory is returned to the system.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  Options opt;
  const tools::NumberOption numbers[] = {
      {"--colors", 2, 256, &opt.colors},
      {"--loop", 0, 65535, &opt.loop},
      {"--threads", 1, 2, &opt.threads},
  };
  // The --dither word is turned into a kernel by KernelByName, written straight into the dither
  // options through the untyped pointer.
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
  // A non-negative status means help, version or a usage error, returned at once.
  if (status >= 0) return status;
  opt.convert.colors = static_cast<int>(opt.colors);
  opt.convert.threads = static_cast<int>(opt.threads);
  opt.convert.verbose = opt.args.verbose;
  return Convert(opt);
}
