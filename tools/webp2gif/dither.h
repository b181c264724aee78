// Error diffusion onto a palette: each pixel takes the entry nearest to its
// colour plus the error its neighbours left, and passes its own error on to
// the pixels not yet done, row by row in alternating directions (so that
// the error does not drift one way and draw diagonal streaks).
#ifndef CODECS_TOOLS_WEBP2GIF_DITHER_H_
#define CODECS_TOOLS_WEBP2GIF_DITHER_H_

#include <cstddef>
#include <cstdint>

#include "block.h"
#include "palette.h"

namespace webp2gif {

enum class Kernel {
  kNone,            // nearest entry only
  kFloydSteinberg,  // 4 neighbours over two rows
  kSierraLite,      // 3 neighbours over two rows
  kSierra,          // 10 neighbours over three rows
};

// The kernel named "none", "fs", "sierra-lite" or "sierra"; false for any
// other name.
bool KernelByName(const char* name, Kernel* kernel);

// The defaults gave the most seen quality per byte over the sample set:
// strength and bound lower than full keep smooth areas from turning into
// noise that LZW codes poorly, and the run bias buys back most of the bytes
// that dithering costs for a small part of the quality it brings.
struct DitherOptions {
  Kernel kernel = Kernel::kFloydSteinberg;
  // Share of each pixel's error passed on, 0 to 1: below 1 the error fades
  // and flat areas stay calmer.
  float strength = 0.7f;
  // Bound on the error a pixel receives, per primary: a pixel far from
  // every entry (an edge, a colour the palette lacks) would otherwise smear
  // its error over a long run of pixels.
  float clamp = 24.0f;
  // A pixel repeats the entry of the pixel before it when that entry is
  // within this distance (RGB levels) of the nearest one's: runs of one
  // index are what LZW codes cheaply, and the error passed on pays for it.
  float run_bias = 30.0f;
  // ... but only while the source stays within this many levels of where
  // the run began, so that fine detail (stripes a few levels apart) is not
  // flattened into the run.
  int run_span = 20;
};

// What happens to each pixel of the area.
enum PixelKind : uint8_t {
  kDraw = 0,   // mapped onto the palette
  kKeep = 1,   // left as shown before (written as the transparent entry)
  kClear = 2,  // transparent
};

class Ditherer {
 public:
  // Room for areas up to `max_width` pixels wide.
  bool Allocate(int max_width);

  // Maps the w x h area at `rgba` (RGBA, `stride` pixels from one row to
  // the next) onto `palette`, one index per pixel into `out` (w x h). Kept
  // and clear pixels get `transparent` and neither take nor pass on error,
  // so no error crosses from one side of the transparent boundary to the
  // other. When `wanted` is given, wanted[k] receives the sum of the
  // colours (with their received error) mapped to entry k, and their count.
  void Run(const uint8_t* rgba, size_t stride, int w, int h, const uint8_t* kinds,
           const Palette& palette, NearestColor* nearest, const DitherOptions& options,
           uint8_t transparent, uint8_t* out, double (*wanted)[4] = nullptr);

 private:
  template <typename K>
  void Dispatch(const uint8_t* rgba, size_t stride, int w, int h, const uint8_t* kinds,
                const Palette& palette, NearestColor* nearest, const DitherOptions& options,
                uint8_t transparent, uint8_t* out, double (*wanted)[4]);
  template <typename K, bool kWanted>
  void Diffuse(const uint8_t* rgba, size_t stride, int w, int h, const uint8_t* kinds,
               const Palette& palette, NearestColor* nearest, const DitherOptions& options,
               uint8_t transparent, uint8_t* out, double (*wanted)[4]);

  static constexpr int kMaxRows = 3;
  static constexpr int kMargin = 2;
  Block<float> rows_;
  alignas(16) float entries_[256][4];  // the palette in floats, a fourth lane 0
  int max_width_ = 0;
};

}  // namespace webp2gif

#endif  // CODECS_TOOLS_WEBP2GIF_DITHER_H_
