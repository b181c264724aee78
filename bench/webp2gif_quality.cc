// Measures how a GIF made from a WebP file looks next to its source: both
// are decoded into whole canvases (the WebP and GIF animation decoders),
// each source frame is paired with the GIF canvas on screen at the middle of
// its display time, and the errors over the frames not reproduced exactly
// are printed as one line of numbers for bench/webp2gif_quality.py.
//
// "Seen" error: both canvases blurred with the same 3x3 box (over the
// opaque pixels of each) before they are compared, which is about the
// colour a viewer sees at normal size: dithering raises it where banding
// lowers it. "Plain" error: the pixels as they are. Both count RGB over
// the pixels opaque in both (alpha >= 128 in the source, as the converter
// decides); pixels whose transparency differs are counted apart.
//
// usage: webp2gif_quality SOURCE.webp CONVERTED.gif [--dump-worst OUT.ppm]
// (the worst frame, source above and GIF below)
// prints: frames differing seen_sse plain_sse samples transparency_diffs
//         worst_frame worst_seen_psnr width height
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif_codec.h"
#include "webp_container.h"

namespace {

constexpr int kOpaqueAlpha = 128;

std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// Canvases with their end times in milliseconds.
struct Movie {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> canvases;
  std::vector<int64_t> ends;
};

bool DecodeWebP(const std::vector<uint8_t>& bytes, Movie* movie) {
  ByteSpan span = {bytes.data(), bytes.size()};
  AnimDecodeSettings settings;
  WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
  settings.PixelLayout = 1;
  AnimCompositor* anim = WebPAnimDecoderNewInternal(&span, &settings, ContainerApiLevel);
  if (anim == nullptr) return false;
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim, &info);
  movie->width = static_cast<int>(info.Width);
  movie->height = static_cast<int>(info.Height);
  const size_t size = static_cast<size_t>(movie->width) * movie->height * 4;
  bool ok = true;
  while (ok && WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas = nullptr;
    int32_t end = 0;
    ok = WebPAnimDecoderGetNext(anim, &canvas, &end) != 0;
    if (ok) {
      movie->canvases.emplace_back(canvas, canvas + size);
      movie->ends.push_back(end);
    }
  }
  WebPAnimDecoderDelete(anim);
  return ok;
}

bool DecodeGif(const std::vector<uint8_t>& bytes, Movie* movie) {
  int error = 0;
  GifAnimDecoder* dec = GifAnimDecoderNew(bytes.data(), bytes.size(), GifAnimRgba, &error);
  if (dec == nullptr) return false;
  GifAnimInfo info;
  GifAnimDecoderGetInfo(dec, &info);
  movie->width = info.CanvasWidth;
  movie->height = info.CanvasHeight;
  const size_t size = static_cast<size_t>(movie->width) * movie->height * 4;
  bool ok = true;
  while (ok && GifAnimDecoderHasMoreFrames(dec)) {
    GifByte* canvas = nullptr;
    int32_t end = 0;
    ok = GifAnimDecoderGetNext(dec, &canvas, &end) == GifOk;
    if (ok) {
      movie->canvases.emplace_back(canvas, canvas + size);
      movie->ends.push_back(end);
    }
  }
  GifAnimDecoderDelete(dec);
  return ok;
}

// The GIF canvas on screen at time `t` (the last one when the GIF ends
// earlier, as its delays are rounded to centiseconds).
size_t ShownAt(const Movie& movie, double t) {
  for (size_t k = 0; k < movie.ends.size(); ++k) {
    if (static_cast<double>(movie.ends[k]) > t) return k;
  }
  return movie.ends.empty() ? 0 : movie.ends.size() - 1;
}

// RGB of a 3x3 box around each pixel over the neighbours opaque under
// `opaque`, as three floats a pixel.
std::vector<float> Blur(const uint8_t* rgba, int width, int height,
                        const std::vector<uint8_t>& opaque) {
  std::vector<float> out(static_cast<size_t>(width) * height * 3, 0.0f);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float sum[3] = {0, 0, 0};
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
          const size_t j = static_cast<size_t>(yy) * width + xx;
          if (!opaque[j]) continue;
          for (int c = 0; c < 3; ++c) sum[c] += rgba[j * 4 + c];
          ++n;
        }
      }
      const size_t i = (static_cast<size_t>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) out[i + c] = n > 0 ? sum[c] / static_cast<float>(n) : 0.0f;
    }
  }
  return out;
}

struct FrameError {
  double seen_sse = 0, plain_sse = 0;
  uint64_t samples = 0, transparency = 0;
};

FrameError Compare(const uint8_t* src, const uint8_t* gif, int width, int height) {
  const size_t n = static_cast<size_t>(width) * height;
  std::vector<uint8_t> src_opaque(n), gif_opaque(n);
  FrameError e;
  for (size_t i = 0; i < n; ++i) {
    src_opaque[i] = src[i * 4 + 3] >= kOpaqueAlpha;
    gif_opaque[i] = gif[i * 4 + 3] >= kOpaqueAlpha;
    e.transparency += src_opaque[i] != gif_opaque[i];
  }
  const std::vector<float> a = Blur(src, width, height, src_opaque);
  const std::vector<float> b = Blur(gif, width, height, gif_opaque);
  for (size_t i = 0; i < n; ++i) {
    if (!src_opaque[i] || !gif_opaque[i]) continue;
    for (int c = 0; c < 3; ++c) {
      const double d = a[i * 3 + c] - b[i * 3 + c];
      e.seen_sse += d * d;
      const double p = static_cast<double>(src[i * 4 + c]) - gif[i * 4 + c];
      e.plain_sse += p * p;
    }
    e.samples += 3;
  }
  return e;
}

double Psnr(double sse, uint64_t samples) {
  if (samples == 0) return 0.0;
  if (sse <= 0.0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / sse);
}

// Source above, GIF below, as a PAM with alpha; transparent pixels show as
// a grey checkerboard so the picture opens as it is meant.
bool DumpPair(const char* path, const uint8_t* src, const uint8_t* gif, int width, int height) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  fprintf(f, "P6\n%d %d\n255\n", width, height * 2);
  for (const uint8_t* picture : {src, gif}) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = picture + (static_cast<size_t>(y) * width + x) * 4;
        const int back = ((x / 8 + y / 8) & 1) ? 204 : 153;
        uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) {
          rgb[c] = static_cast<uint8_t>((p[c] * p[3] + back * (255 - p[3]) + 127) / 255);
        }
        fwrite(rgb, 1, 3, f);
      }
    }
  }
  return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && strcmp(argv[3], "--dump-worst") == 0)) {
    fprintf(stderr, "usage: webp2gif_quality SOURCE.webp CONVERTED.gif [--dump-worst OUT.ppm]\n");
    return 2;
  }
  Movie source, converted;
  if (!DecodeWebP(ReadFile(argv[1]), &source)) {
    fprintf(stderr, "%s: cannot decode\n", argv[1]);
    return 1;
  }
  if (!DecodeGif(ReadFile(argv[2]), &converted)) {
    fprintf(stderr, "%s: cannot decode\n", argv[2]);
    return 1;
  }
  if (source.width != converted.width || source.height != converted.height) {
    fprintf(stderr, "canvas sizes differ\n");
    return 1;
  }
  FrameError total;
  int differing = 0;
  int worst = -1;
  double worst_psnr = 1e9;
  int64_t start = 0;
  for (size_t k = 0; k < source.canvases.size(); ++k) {
    const int64_t end = source.ends[k];
    // A frame shown for no time is never seen; a still counts once.
    if (end <= start && source.canvases.size() > 1) {
      start = end;
      continue;
    }
    const size_t shown = ShownAt(converted, (static_cast<double>(start) + end) / 2.0);
    start = end;
    const std::vector<uint8_t>& a = source.canvases[k];
    const std::vector<uint8_t>& b = converted.canvases[shown];
    // Exactly reproduced: colours equal where opaque, transparency equal.
    bool exact = true;
    for (size_t i = 0; exact && i < a.size(); i += 4) {
      const bool oa = a[i + 3] >= kOpaqueAlpha, ob = b[i + 3] >= kOpaqueAlpha;
      exact = oa == ob && (!oa || (a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2]));
    }
    if (exact) continue;
    ++differing;
    const FrameError e = Compare(a.data(), b.data(), source.width, source.height);
    total.seen_sse += e.seen_sse;
    total.plain_sse += e.plain_sse;
    total.samples += e.samples;
    total.transparency += e.transparency;
    const double psnr = Psnr(e.seen_sse, e.samples);
    if (psnr < worst_psnr) {
      worst_psnr = psnr;
      worst = static_cast<int>(k);
    }
  }
  if (argc == 5 && worst >= 0) {
    int64_t begin = worst > 0 ? source.ends[static_cast<size_t>(worst) - 1] : 0;
    const size_t shown =
        ShownAt(converted, (static_cast<double>(begin) + source.ends[static_cast<size_t>(worst)]) / 2.0);
    DumpPair(argv[4], source.canvases[static_cast<size_t>(worst)].data(),
             converted.canvases[shown].data(), source.width, source.height);
  }
  printf("%zu %d %.1f %.1f %llu %llu %d %.2f %d %d\n", source.canvases.size(), differing,
         total.seen_sse, total.plain_sse, static_cast<unsigned long long>(total.samples),
         static_cast<unsigned long long>(total.transparency), worst,
         worst >= 0 ? worst_psnr : 99.0, source.width, source.height);
  return 0;
}
