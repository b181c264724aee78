// Runs one entry point on one file with no size caps, so that the memory and
// time a small hostile input can cost are measured from outside:
//   /usr/bin/time -v bounds_probe <entry> FILE
// entry: gif-slurp (DGifOpen + DGifSlurp), gif-lines (record loop, one
// DGifGetLine per row into a row buffer), gif-anim (GIF animation decoder,
// every frame), webp-demux, webp-anim (every frame), webp-decode (WebPDecode
// into a target of the declared size).
// Prints the entry point's result; exits 0 whatever it was.
//   bounds_probe write <input> FILE
// writes one of the crafted WebP inputs the figures were measured on:
// lossless-16383 (one-symbol prefix codes, 16383x16383), anim-1 (one 1x1
// frame on a 16384x16384 canvas), anim-200 (200 such frames, spread over
// the canvas), anim-1000 (1000 frames of 16x16 on 4096x4096, spread).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitstream_decoder.h"
#include "fuzz_common.h"
#include "webp_bombs.h"
#include "webp_container.h"

namespace {

int GifSlurp(const std::vector<uint8_t>& in) {
  fuzz::MemoryReader reader{in.data(), in.size(), 0, 0};
  int error = 0;
  GifFile* gif = DGifOpen(&reader, fuzz::ReadFromMemory, &error);
  if (gif == nullptr) return error;
  const int ok = DGifSlurp(gif);
  std::printf("slurp %s, %d images, status %d\n", ok == GifOk ? "ok" : "failed",
              gif->ImageTotal, gif->ErrorCode);
  DGifCloseFile(gif, &error);
  return 0;
}

int GifLines(const std::vector<uint8_t>& in) {
  fuzz::MemoryReader reader{in.data(), in.size(), 0, 0};
  int error = 0;
  GifFile* gif = DGifOpen(&reader, fuzz::ReadFromMemory, &error);
  if (gif == nullptr) return error;
  static GifByte row[65536];
  uint64_t rows = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GifFail || type == GifRecordTerminate) break;
    if (type == GifRecordImageDesc) {
      if (DGifGetImageDesc(gif) == GifFail) break;
      bool failed = false;
      for (int y = 0; y < gif->CurrentImage.Height && !failed; ++y, ++rows) {
        failed = DGifGetLine(gif, row, gif->CurrentImage.Width) == GifFail;
      }
      if (failed) break;
    } else {
      int label = 0;
      GifByte* block = nullptr;
      if (DGifGetExtension(gif, &label, &block) == GifFail) break;
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GifFail) break;
      }
    }
  }
  std::printf("lines: %llu rows read, status %d\n", static_cast<unsigned long long>(rows),
              gif->ErrorCode);
  DGifCloseFile(gif, &error);
  return 0;
}

int GifAnim(const std::vector<uint8_t>& in) {
  int error = 0;
  GifAnimDecoder* dec = GifAnimDecoderNew(in.data(), in.size(), GifAnimRgba, &error);
  if (dec == nullptr) {
    std::printf("gif anim: refused, status %d\n", error);
    return 0;
  }
  int frames = 0;
  while (GifAnimDecoderHasMoreFrames(dec)) {
    GifByte* canvas = nullptr;
    int32_t timestamp = 0;
    if (GifAnimDecoderGetNext(dec, &canvas, &timestamp) == GifFail) break;
    ++frames;
  }
  std::printf("gif anim: %d frames, status %d\n", frames, GifAnimDecoderGetError(dec));
  GifAnimDecoderDelete(dec);
  return 0;
}

int WebpDemux(const std::vector<uint8_t>& in) {
  ByteSpan span{in.data(), in.size()};
  int32_t progress = 0;
  DemuxHandle* demux = WebPDemuxInternal(&span, 0, &progress, ContainerApiLevel);
  std::printf("demux %s, progress %d, frames %u\n", demux ? "ok" : "failed", progress,
              demux ? WebPDemuxGetI(demux, QueryFrameTotal) : 0u);
  WebPDemuxDelete(demux);
  return 0;
}

int WebpAnim(const std::vector<uint8_t>& in) {
  AnimDecodeSettings settings;
  WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
  ByteSpan span{in.data(), in.size()};
  AnimCompositor* anim = WebPAnimDecoderNewInternal(&span, &settings, ContainerApiLevel);
  if (anim == nullptr) {
    std::printf("anim: refused\n");
    return 0;
  }
  int frames = 0;
  bool failed = false;
  while (WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas = nullptr;
    int32_t timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) {
      failed = true;
      break;
    }
    ++frames;
  }
  std::printf("anim: %d frames %s\n", frames, failed ? "then a failure" : "");
  WebPAnimDecoderDelete(anim);
  return 0;
}

int WebpDecode(const std::vector<uint8_t>& in) {
  BitstreamInfo info;
  int status = WebPGetFeaturesInternal(in.data(), in.size(), &info, BitstreamApiLevel);
  if (status != BitstreamOk) {
    std::printf("features: status %d\n", status);
    return 0;
  }
  DecodeJob job;
  WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
  job.RowStride = info.ImageWidth * 4;
  job.TargetSize = static_cast<uint64_t>(job.RowStride) * info.ImageHeight;
  // The caller's target: malloc'ed, so only the rows written take memory.
  job.PixelTarget = static_cast<uint8_t*>(std::malloc(job.TargetSize));
  if (job.PixelTarget == nullptr) return 1;
  status = WebPDecode(in.data(), in.size(), &job);
  std::printf("decode %dx%d: status %d\n", info.ImageWidth, info.ImageHeight, status);
  std::free(job.PixelTarget);
  return 0;
}

}  // namespace

int WriteBomb(const char* name, const char* path) {
  webp_bombs::Bytes bytes;
  if (std::strcmp(name, "lossless-16383") == 0) {
    bytes = webp_bombs::OneSymbolVp8l(16383, 16383, 0);
  } else if (std::strcmp(name, "anim-1") == 0) {
    bytes = webp_bombs::TinyFrameAnimation(16384, 16384, 1, 1, 1);
  } else if (std::strcmp(name, "anim-200") == 0) {
    bytes = webp_bombs::TinyFrameAnimation(16384, 16384, 200, 1, 1, true);
  } else if (std::strcmp(name, "anim-1000") == 0) {
    bytes = webp_bombs::TinyFrameAnimation(4096, 4096, 1000, 16, 16, true);
  } else {
    std::fprintf(stderr, "bounds_probe: no input named %s\n", name);
    return 2;
  }
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) return 1;
  std::printf("%s: %zu bytes\n", path, bytes.size());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return WriteBomb(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: bounds_probe gif-slurp|gif-lines|gif-anim|webp-demux|webp-anim|"
                         "webp-decode FILE\n");
    return 2;
  }
  FILE* f = std::fopen(argv[2], "rb");
  if (f == nullptr) return 2;
  std::vector<uint8_t> in;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) in.insert(in.end(), chunk, chunk + n);
  std::fclose(f);
  const auto start = std::chrono::steady_clock::now();
  const char* entry = argv[1];
  int rc = 2;
  if (std::strcmp(entry, "gif-slurp") == 0) rc = GifSlurp(in);
  if (std::strcmp(entry, "gif-lines") == 0) rc = GifLines(in);
  if (std::strcmp(entry, "gif-anim") == 0) rc = GifAnim(in);
  if (std::strcmp(entry, "webp-demux") == 0) rc = WebpDemux(in);
  if (std::strcmp(entry, "webp-anim") == 0) rc = WebpAnim(in);
  if (std::strcmp(entry, "webp-decode") == 0) rc = WebpDecode(in);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f s\n", took.count());
  return rc == 2 ? 2 : 0;
}
