// webpify: converts a GIF (animated or still) into a lossless WebP with the
// project's own libraries: canvases from the GIF animation decoder, frames
// from the WebP animation writer. The WebP animation decoder shows exactly
// the canvases the GIF animation decoder shows, at the same times; only a
// frame's time is kept, so a GIF image of delay 0 is still a frame, and an
// image that changes nothing merges into the one before it.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gif_codec.h"
#include "tool_common.h"
#include "webp_container.h"

namespace {

constexpr const char* kProgram = "webpify";
// The lossless format's largest side; the GIF decoder is told so that it
// refuses a larger canvas before allocating it.
constexpr uint64_t kMaxSide = 16384;

void PrintUsage(FILE* out) {
  fprintf(out,
          "Usage: webpify [options] IN.gif OUT.webp\n"
          "Converts a GIF (still or animated) into a lossless WebP that shows\n"
          "exactly the same pictures at the same times, transparency included.\n"
          "\n"
          "  --effort N  0..9, 0 fastest, 9 smallest (default 5)\n"
          "  --loop N    loop count to write, 0..65535 (0 = forever; default:\n"
          "              the GIF's own, or once when it has none)\n"
          "  -f          overwrite OUT.webp if it exists\n"
          "  -v          one line per stored frame on standard output\n"
          "%s"
          "  --help      this text\n"
          "  --version   the version\n"
          "\n"
          "Exit status: 0 success, 1 unreadable input or failed output, 2 bad usage.\n",
          tools::kMaxPixelsUsage);
}

struct Options {
  long effort = 5;
  long loop = -1;  // -1: the GIF's own
  tools::ConvertArgs args;
};

// The loop count to write. The GIF's looping extension count goes into the
// WebP unchanged, as webp2gif writes a WebP count into the GIF, so that a
// round trip through both keeps it; a GIF without one plays once.
uint32_t LoopsToWrite(const Options& opt, const GifAnimInfo& info) {
  if (opt.loop >= 0) return static_cast<uint32_t>(opt.loop);
  return info.LoopCount >= 0 ? static_cast<uint32_t>(info.LoopCount) : 1;
}

using GifDecoderPtr = std::unique_ptr<GifAnimDecoder, decltype(&GifAnimDecoderDelete)>;
using WriterPtr = std::unique_ptr<AnimWriter, decltype(&WebPAnimWriterDelete)>;

// Prints the frames of the written file as the demuxer lists them.
void PrintFrames(const ByteSpan& file) {
  DemuxHandle* demux = WebPDemuxInternal(&file, 0, nullptr, ContainerApiLevel);
  FrameCursor f;
  if (demux != nullptr && WebPDemuxGetFrame(demux, 1, &f)) {
    do {
      printf("frame %d/%d: %dx%d at %d,%d, %d ms, %s, %s, %" PRIu64 " bytes\n", f.Index, f.Count,
             f.Width, f.Height, f.Left, f.Top, f.FrameDuration,
             f.Blend == BlendAlpha ? "blended" : "not blended",
             f.Dispose == DisposeClear ? "cleared after" : "kept after", f.Payload.ByteCount);
    } while (WebPDemuxNextFrame(&f));
  }
  WebPDemuxDelete(demux);
}

int Convert(const Options& opt) {
  const char* input = opt.args.input;
  const char* output = opt.args.output;
  tools::FileBytes file;
  std::string reason;
  if (!file.Read(input, &reason)) {
    tools::ReportError(kProgram, input, reason);
    return tools::kExitBadInput;
  }
  if (file.size() == 0) {
    tools::ReportError(kProgram, input, "empty file");
    return tools::kExitBadInput;
  }
  // Whatever --max-pixels says, a screen or image no WebP frame can hold is
  // refused before its canvas is allocated.
  GifLimits limits = opt.args.limits.ForGif();
  if (limits.MaxImagePixels == 0 || limits.MaxImagePixels > kMaxSide * kMaxSide) {
    limits.MaxImagePixels = kMaxSide * kMaxSide;
  }
  int err = 0;
  GifDecoderPtr decoder(
      GifAnimDecoderNewLimited(file.data(), file.size(), GifAnimRgba, &limits, &err),
      GifAnimDecoderDelete);
  if (decoder == nullptr) {
    if (err != GifDecLimitExceeded) {
      tools::ReportError(kProgram, input, GifErrorString(err));
    } else {
      // With --max-pixels 0 only the frame bound is left: no total to name.
      char total[64] = "";
      if (limits.MaxTotalPixels != 0) {
        snprintf(total, sizeof total, ", or all images add up to more than %" PRIu64,
                 limits.MaxTotalPixels);
      }
      char text[256];
      snprintf(text, sizeof text,
               "the screen or an image is above %" PRIu64
               " pixels%s (--max-pixels changes the limit; a WebP frame holds at most 16384 x "
               "16384)",
               limits.MaxImagePixels, total);
      tools::ReportError(kProgram, input, text);
    }
    return tools::kExitBadInput;
  }
  GifAnimInfo info;
  GifAnimDecoderGetInfo(decoder.get(), &info);

  AnimWriterSettings settings = {};
  settings.Loops = LoopsToWrite(opt, info);
  settings.Effort = static_cast<int32_t>(opt.effort);
  int32_t status = ContainerOk;
  const uint32_t width = static_cast<uint32_t>(info.CanvasWidth);
  const uint32_t height = static_cast<uint32_t>(info.CanvasHeight);
  WriterPtr writer(WebPAnimWriterNewWithStatus(width, height, &settings, &status),
                   WebPAnimWriterDelete);
  if (writer == nullptr) {
    char text[160];
    snprintf(text, sizeof text,
             "cannot write a canvas of %ux%u: %s (WebP frames hold 1 to 16384 pixels a side)",
             width, height, tools::WebPStatusText(status));
    tools::ReportError(kProgram, input, text);
    return tools::kExitBadInput;
  }

  // The output is claimed first, so that an existing file is reported
  // before any work is done.
  tools::PendingFile out;
  if (!out.Create(output, opt.args.force, &reason)) {
    tools::ReportError(kProgram, output, reason);
    return tools::kExitBadInput;
  }

  tools::Progress progress(kProgram, !opt.args.verbose);
  const size_t stride = size_t{width} * 4;
  int32_t start = 0;
  int frame = 0;
  while (GifAnimDecoderHasMoreFrames(decoder.get())) {
    GifByte* canvas = nullptr;
    int32_t end = 0;
    frame++;
    if (GifAnimDecoderGetNext(decoder.get(), &canvas, &end) != GifOk) {
      char text[160];
      snprintf(text, sizeof text, "frame %d cannot be decoded: %s", frame,
               GifErrorString(GifAnimDecoderGetError(decoder.get())));
      tools::ReportError(kProgram, input, text);
      return tools::kExitBadInput;
    }
    if (!WebPAnimWriterAdd(writer.get(), canvas, stride, start)) {
      char text[160];
      snprintf(text, sizeof text, "frame %d cannot be encoded: %s", frame,
               tools::WebPStatusText(WebPAnimWriterGetLastStatus(writer.get())));
      tools::ReportError(kProgram, output, text);
      return tools::kExitBadInput;
    }
    start = end;
    progress.Update(frame, info.FrameCount);
  }
  decoder.reset();

  ByteSpan webp = {};
  if (!WebPAnimWriterAssemble(writer.get(), start, &webp)) {
    tools::ReportError(kProgram, output,
                       tools::WebPStatusText(WebPAnimWriterGetLastStatus(writer.get())));
    return tools::kExitBadInput;
  }
  if (!out.Write(webp.Start, static_cast<size_t>(webp.ByteCount), &reason) ||
      !out.Commit(&reason)) {
    tools::ReportError(kProgram, output, reason);
    return tools::kExitBadInput;
  }
  progress.Done(frame);
  if (opt.args.verbose) {
    PrintFrames(webp);
    printf("%s: %d frames of %ux%u (%zu bytes) -> %s: %" PRIu64 " bytes\n", input, frame, width,
           height, file.size(), output, webp.ByteCount);
  }
  return tools::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const tools::NumberOption numbers[] = {
      {"--effort", 0, 9, &opt.effort},
      {"--loop", 0, 65535, &opt.loop},
  };
  const int status = tools::ParseConvertArgs(argc, argv, kProgram, CODECS_VERSION, numbers,
                                             sizeof numbers / sizeof numbers[0], PrintUsage,
                                             &opt.args);
  if (status >= 0) return status;
  return Convert(opt);
}
