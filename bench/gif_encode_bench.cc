// GIF encoder speed: EGifSpew of a whole model to memory, and EGifPutLine
// rows alone, on photo-like 4096x4096 pictures and on flat graphics.
// Throughput is counted in input pixels (one byte each); the output size is
// reported as a counter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gif_codec.h"

namespace {

// First image of a sample as width, height, colour map and one index byte per pixel; ok stays
// false when the file, its images or a colour map are missing.
struct Picture {
  int width = 0, height = 0;
  std::vector<GifRgb> colors;
  std::vector<GifByte> pixels;
  bool ok = false;
};

// The first image of a sample with its map, read once per process.
Picture Load(const std::string& path) {
  Picture pic;
  int error = 0;
  GifFile* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return pic;
  if (DGifSlurp(gif) == GifOk && gif->ImageTotal > 0) {
    const GifSavedImage& image = gif->Images[0];
    // A local map takes precedence over the global one; with neither, the picture stays not ok and
    // its benchmarks are skipped.
    const GifColorMap* map = image.Descriptor.LocalColorMap != nullptr
                                 ? image.Descriptor.LocalColorMap
                                 : gif->GlobalColorMap;
    if (map != nullptr) {
      pic.width = image.Descriptor.Width;
      pic.height = image.Descriptor.Height;
      pic.colors.assign(map->Entries, map->Entries + map->EntryCount);
      // Copies width*height index bytes, one row after another.
      pic.pixels.assign(image.Pixels,
                        image.Pixels + static_cast<size_t>(pic.width) * pic.height);
      pic.ok = true;
    }
  }
  DGifCloseFile(gif, nullptr);
  return pic;
}

// Loads each of the five samples at most once, on first use, and keeps it in function statics;
// which must be 0 to 4, matching DenseRange(0, 4) and the order of kNames.
const Picture& Sample(int which) {
  static const char* const kPaths[] = {
      BENCH_DATA_DIR "/go-photo-4096x4096-256.gif",
      BENCH_DATA_DIR "/gs-O3-photo-4096x4096-256.gif",
      TEST_DATA_DIR "/gif/go-flat-1280x720-64.gif",
      TEST_DATA_DIR "/gif/go-const-4096x4096-2.gif",
      TEST_DATA_DIR "/gif/go-flat-640x480-256.gif",
  };
  static Picture cache[5];
  static bool loaded[5] = {};
  if (!loaded[which]) {
    cache[which] = Load(kPaths[which]);
    loaded[which] = true;
  }
  return cache[which];
}

// Labels indexed by the same range argument as kPaths in Sample, so both arrays must stay in the
// same order.
const char* const kNames[] = {"photo-4096", "photo-4096-optimised", "flat-1280x720-64",
                              "const-4096", "flat-640x480-256"};

// Output callback into a buffer that keeps its capacity across runs, so
// the measurement holds no allocation of the sink.
struct Memory {
  GifByte* data = nullptr;
  size_t size = 0, capacity = 0;
  ~Memory() { free(data); }
};

// When the buffer is too small it grows to twice the needed size. Example: size 100, count 60,
// capacity 128 gives 320. A failed realloc returns 0 and keeps the old buffer.
int WriteMemory(GifFile* gif, const GifByte* src, int count) {
  Memory* m = static_cast<Memory*>(gif->UserContext);
  if (m->size + static_cast<size_t>(count) > m->capacity) {
    const size_t grown = (m->size + static_cast<size_t>(count)) * 2;
    GifByte* p = static_cast<GifByte*>(realloc(m->data, grown));
    if (p == nullptr) return 0;
    m->data = p;
    m->capacity = grown;
  }
  memcpy(m->data + m->size, src, static_cast<size_t>(count));
  m->size += static_cast<size_t>(count);
  return count;
}

// A write handle holding the picture as a one-image model.
GifFile* MakeModel(const Picture& pic, Memory* out) {
  // The pixels are copied into a malloc'd buffer, and Images is calloc'd so every field not set
  // below starts at zero.
  GifFile* gif = EGifOpen(out, WriteMemory, nullptr);
  gif->ScreenWidth = pic.width;
  gif->ScreenHeight = pic.height;
  gif->ColorResolution = 8;
  gif->GlobalColorMap = GifMakeMapObject(static_cast<int>(pic.colors.size()), pic.colors.data());
  gif->Images = static_cast<GifSavedImage*>(calloc(1, sizeof(GifSavedImage)));
  gif->ImageTotal = 1;
  gif->Images[0].Descriptor.Width = pic.width;
  gif->Images[0].Descriptor.Height = pic.height;
  gif->Images[0].Pixels = static_cast<GifByte*>(malloc(pic.pixels.size()));
  memcpy(gif->Images[0].Pixels, pic.pixels.data(), pic.pixels.size());
  return gif;
}

void BM_EGifSpewToMemory(benchmark::State& state) {
  const Picture& pic = Sample(static_cast<int>(state.range(0)));
  if (!pic.ok) {
    state.SkipWithError("sample not present");
    return;
  }
  state.SetLabel(kNames[state.range(0)]);
  Memory out;
  for (auto _ : state) {
    // Building the model (a 16,777,216-byte copy for 4096x4096) is paused, so only EGifSpew is
    // timed; size is reset to 0 but the buffer keeps its capacity.
    state.PauseTiming();
    out.size = 0;
    GifFile* gif = MakeModel(pic, &out);
    state.ResumeTiming();
    int error = 0;
    if (EGifSpew(gif, &error) != GifOk) {
      // A failed encode skips the benchmark with the encoder's error text instead of timing a
      // partial run.
      state.SkipWithError(GifErrorString(error));
      return;
    }
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pic.pixels.size()));
  // out_bytes is the size written by the last iteration, since size is reset at the start of each
  // one.
  state.counters["out_bytes"] = static_cast<double>(out.size);
}

void BM_EGifPutLine(benchmark::State& state) {
  const Picture& pic = Sample(static_cast<int>(state.range(0)));
  if (!pic.ok) {
    state.SkipWithError("sample not present");
    return;
  }
  state.SetLabel(kNames[state.range(0)]);
  std::vector<GifByte> rows = pic.pixels;  // masked in place: already in range
  // The colour map is built once, outside the loop, and freed after it; each iteration's screen
  // descriptor reuses it.
  GifColorMap* map = GifMakeMapObject(static_cast<int>(pic.colors.size()), pic.colors.data());
  Memory out;
  // Unlike the spew benchmark, opening, both descriptors, every row and the close are all timed
  // here.
  for (auto _ : state) {
    out.size = 0;
    GifFile* gif = EGifOpen(&out, WriteMemory, nullptr);
    EGifPutScreenDesc(gif, pic.width, pic.height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, pic.width, pic.height, false, nullptr);
    for (int y = 0; y < pic.height; ++y) {
      // Row y starts at y*width. Example: width 1280, row 2 starts at byte 2560.
      EGifPutLine(gif, rows.data() + static_cast<size_t>(y) * pic.width, pic.width);
    }
    EGifCloseFile(gif, nullptr);
    benchmark::DoNotOptimize(out.data);
  }
  GifFreeMapObject(map);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pic.pixels.size()));
  state.counters["out_bytes"] = static_cast<double>(out.size);
}

// DenseRange(0, 4) passes 0 to 4 as range(0), the index into Sample and kNames.
BENCHMARK(BM_EGifSpewToMemory)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EGifPutLine)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
