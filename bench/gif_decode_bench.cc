// Whole-file GIF reads, from memory (read callback) and from a file,
// reported as megabytes of decoded index pixels per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gif_codec.h"

namespace {

// Holds the whole file in memory and the index-pixel count from the one checking read in Load;
// pixels scales every reported throughput.
struct Input {
  std::string path;
  std::vector<uint8_t> bytes;
  uint64_t pixels = 0;  // index pixels of a whole-file read
};

// Read position over a byte vector, passed to the decoder as its user context; each timed
// iteration builds a new one at 0 so every read starts from the first byte.
struct Cursor {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

// Copies at most count bytes from the cursor and advances it, returning how many were copied; at
// the end it returns 0. Example: 1000 bytes, pos 990, count 64 gives n = 10 and pos 1000, and the
// next call returns 0.
int ReadCursor(GifFile* gif, GifByte* dest, int count) {
  auto* c = static_cast<Cursor*>(gif->UserContext);
  size_t n = c->bytes->size() - c->pos;
  if (n > static_cast<size_t>(count)) n = static_cast<size_t>(count);
  memcpy(dest, c->bytes->data() + c->pos, n);
  c->pos += n;
  return static_cast<int>(n);
}

// Each width is widened to 64 bits before the multiply, so one 4096x4096 image (16,777,216 pixels)
// times many images cannot overflow int.
uint64_t CountPixels(const GifFile* gif) {
  uint64_t total = 0;
  for (int i = 0; i < gif->ImageTotal; ++i) {
    total += static_cast<uint64_t>(gif->Images[i].Descriptor.Width) *
             static_cast<uint64_t>(gif->Images[i].Descriptor.Height);
  }
  return total;
}

// Loads a file and checks once, before any timing, that it reads whole.
bool Load(const std::string& path, Input* in) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // The file is read in 64 KiB chunks, each appended to in->bytes, until fread returns 0.
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) in->bytes.insert(in->bytes.end(), chunk, chunk + n);
  fclose(f);
  in->path = path;
  // The check goes through ReadCursor, the same path SlurpMemory times, so a file that passes here
  // reads the same way in the loop.
  Cursor c{&in->bytes, 0};
  GifFile* gif = DGifOpen(&c, ReadCursor, nullptr);
  if (gif == nullptr) return false;
  const bool ok = DGifSlurp(gif) == GifOk;
  // Pixels are counted even when the read failed, but a false return makes both callers skip, so
  // only a complete count is ever used.
  in->pixels = CountPixels(gif);
  DGifCloseFile(gif, nullptr);
  return ok;
}

void SlurpMemory(benchmark::State& state, const std::string& path) {
  Input in;
  // A missing or broken file skips this benchmark with its path instead of timing a failing read.
  if (!Load(path, &in)) {
    state.SkipWithError(("missing or unreadable: " + path).c_str());
    return;
  }
  for (auto _ : state) {
    Cursor c{&in.bytes, 0};
    GifFile* gif = DGifOpen(&c, ReadCursor, nullptr);
    const int result = DGifSlurp(gif);
    benchmark::DoNotOptimize(result);
    DGifCloseFile(gif, nullptr);
  }
  // One byte per index pixel, so bytes equal pixels. Example: a 4096x4096 file read 10 times
  // reports 167,772,160 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.pixels));
}

void SlurpFile(benchmark::State& state, const std::string& path) {
  Input in;
  if (!Load(path, &in)) {
    state.SkipWithError(("missing or unreadable: " + path).c_str());
    return;
  }
  for (auto _ : state) {
    // The file is opened by name in every iteration, so the file-system read is timed; in.bytes
    // here served only the check and the pixel count.
    GifFile* gif = DGifOpenFileName(path.c_str(), nullptr);
    const int result = DGifSlurp(gif);
    benchmark::DoNotOptimize(result);
    DGifCloseFile(gif, nullptr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.pixels));
}

// Both directories come from build-time macros; file names are appended to them.
const std::string kBench = BENCH_DATA_DIR "/";
const std::string kSamples = TEST_DATA_DIR "/gif/";

// Large photo-like pictures (present only beside the project), then flat
// graphics and animations from the bundled samples.
const char* const kBenchFiles[] = {
    "go-photo-4096x4096-256.gif", "gs-O3-photo-4096x4096-256.gif",
    "go-photo-2000x1500-256.gif", "gs-interlaced-photo-2000x1500-256.gif"};
const char* const kSampleFiles[] = {"go-flat-1280x720-64.gif", "go-flat-640x480-256.gif",
                                    "go-photo-640x480-256.gif", "gs-assembled-60f.gif",
                                    "go-anim-sprite-80f.gif"};

int RegisterAll() {
  for (const char* name : kBenchFiles) {
    benchmark::RegisterBenchmark((std::string("BM_GifSlurpMemory/") + name).c_str(), SlurpMemory,
                                 kBench + name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_GifSlurpFile/") + name).c_str(), SlurpFile,
                                 kBench + name)
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* name : kSampleFiles) {
    benchmark::RegisterBenchmark((std::string("BM_GifSlurpMemory/") + name).c_str(), SlurpMemory,
                                 kSamples + name)
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}

// Initialising this namespace-scope constant calls RegisterAll before main runs; the value itself
// is never read.
const int kRegistered = RegisterAll();

}  // namespace
