// Drawing speed: block fills, text per glyph row, and clipping that costs
// nothing for what lies outside the raster.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gif_codec.h"

namespace {

struct Raster {
  std::vector<GifByte> pixels;
  GifSavedImage image{};
  Raster(int width, int height) : pixels(static_cast<size_t>(width) * height, 0) {
    image.Descriptor.Width = width;
    image.Descriptor.Height = height;
    image.Pixels = pixels.data();
  }
};

void BM_DrawRectangle(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  Raster r(side, side);
  int color = 0;
  for (auto _ : state) {
    GifDrawRectangle(&r.image, -1, -1, side + 2, side + 2, ++color);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(side) * side);
}
BENCHMARK(BM_DrawRectangle)->Arg(256)->Arg(4096);

// A full-width line of text: 512 glyphs on a 4096-pixel row.
void BM_DrawText8x8(benchmark::State& state) {
  Raster r(4096, 16);
  std::string text;
  for (int i = 0; i < 512; ++i) text += static_cast<char>(33 + i % 94);
  for (auto _ : state) {
    GifDrawText8x8(&r.image, 0, 4, text.c_str(), 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DrawText8x8);

// A million characters of which a handful are visible: the cost follows the
// visible cells (plus the length scan), not the text length times 8 x 8.
void BM_DrawText8x8MostlyClipped(benchmark::State& state) {
  Raster r(64, 16);
  const std::string text(1 << 20, 'W');
  for (auto _ : state) {
    GifDrawText8x8(&r.image, -8 * ((1 << 20) - 4), 4, text.c_str(), 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawText8x8MostlyClipped);

void BM_DrawBoxedText8x8(benchmark::State& state) {
  Raster r(640, 480);
  const char* label = "Frame 12 of 240\n\tdelay 40 ms\n\tloop forever\nsize 640 x 480";
  for (auto _ : state) {
    GifDrawBoxedText8x8(&r.image, 20, 20, label, 4, 2, 3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawBoxedText8x8);

}  // namespace
