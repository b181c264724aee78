// Median-cut quantizer speed on a synthesised photo-like true-colour image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gif_codec.h"

namespace {

// Separate red, green and blue byte planes, width*height bytes each, for the quantizer's three
// inputs.
struct Planes {
  unsigned width = 0, height = 0;
  std::vector<GifByte> r, g, b;
};

// Smooth gradients and waves, hard-edged tiles with their own tint, and a
// little noise: most of the 32768 histogram cells end up occupied, as in a
// photograph, and neighbouring pixels mostly share a cell.
const Planes& PhotoLike(unsigned side) {
  // A single static cache, rebuilt only when side changes; the returned reference is valid until
  // the next call with another side.
  static Planes planes;
  if (planes.width == side) return planes;
  planes.width = planes.height = side;
  const size_t n = static_cast<size_t>(side) * side;
  planes.r.resize(n);
  planes.g.resize(n);
  planes.b.resize(n);
  // Xorshift with a fixed nonzero seed, so every run produces the same image and timings stay
  // comparable.
  uint32_t seed = 0x9E3779B9u;
  for (unsigned y = 0; y < side; ++y) {
    for (unsigned x = 0; x < side; ++x) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      // Noise lies in -8..7.
      const int noise = static_cast<int>(seed & 15) - 8;
      // The tint changes every 331 columns and 257 rows and takes values 0, 23, 46, 69 or 92.
      // Example: x = 331, y = 0 gives 7 % 5 = 2, so 46.
      const int tile = static_cast<int>(((x / 331) * 7 + (y / 257) * 13) % 5) * 23;
      const double fx = static_cast<double>(x) / side;
      const double fy = static_cast<double>(y) / side;
      const int r = static_cast<int>(255 * fx) + tile / 2 + noise;
      const int g = static_cast<int>(255 * fy) - tile / 3 + noise;
      const int b = static_cast<int>(128 + 110 * std::sin(x * 0.031) * std::cos(y * 0.027)) + tile +
                    noise;
      const size_t i = static_cast<size_t>(y) * side + x;
      // Sums can leave 0..255 (gradient plus tint plus noise), so each channel is clamped before
      // it is stored.
      planes.r[i] = static_cast<GifByte>(r < 0 ? 0 : r > 255 ? 255 : r);
      planes.g[i] = static_cast<GifByte>(g < 0 ? 0 : g > 255 ? 255 : g);
      planes.b[i] = static_cast<GifByte>(b < 0 ? 0 : b > 255 ? 255 : b);
    }
  }
  return planes;
}

void BM_QuantizeBuffer(benchmark::State& state) {
  const unsigned side = static_cast<unsigned>(state.range(0));
  const Planes& p = PhotoLike(side);
  std::vector<GifByte> raster(p.r.size());
  GifRgb palette[256];
  int colors = 256;
  // An untimed call first checks that the quantizer succeeds and fills all 256 entries, so a
  // failing quantizer is never timed.
  if (GifQuantizeBuffer(side, side, &colors, p.r.data(), p.g.data(), p.b.data(), raster.data(),
                        palette) != GifOk ||
      colors != 256) {
    state.SkipWithError("quantizer did not make 256 colours");
    return;
  }
  for (auto _ : state) {
    // colors is reset because each call writes the count it made back through the pointer.
    colors = 256;
    GifQuantizeBuffer(side, side, &colors, p.r.data(), p.g.data(), p.b.data(), raster.data(),
                      palette);
    benchmark::DoNotOptimize(raster.data());
    benchmark::ClobberMemory();
  }
  // kIsIterationInvariantRate multiplies by the iteration count and divides by time, giving
  // megapixels per second. Example: 4096x4096 adds 16.777216 per iteration.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(p.r.size()) * 1e-6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_QuantizeBuffer)->Arg(4096)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
