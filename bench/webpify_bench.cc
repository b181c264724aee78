// webpify as a whole: the built program run on GIF files, as a user runs it.
//
// BM_WebpifySize/<effort>: the animated GIFs of the shared test data
// (BENCH_DATA_DIR/../gif, skipped when absent) converted; `ratio` is the
// total of the WebP files over the total of the GIF files (the goal at the
// default effort 5 is 0.70 or less). One pass, untimed in effect: each file
// is checked once, its WebP canvases and end times against the GIF
// animation decoder's, and a difference fails the benchmark.
//
// BM_WebpifyThroughput/<effort>: the animated GIFs bundled in tests/data/gif
// converted one after another; Mpx/s counts every frame's whole canvas
// (frames x canvas area), process start and file writes included.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif_codec.h"
#include "webp_container.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Canvases {
  uint64_t pixels = 0;  // frames x canvas area
  std::vector<Bytes> rgba;
  std::vector<int64_t> end_ms;
  int32_t frames = 0;
  bool ok = false;
};

// The GIF's canvases as its animation decoder shows them, identical
// neighbours merged (the writer merges them too).
Canvases GifCanvases(const Bytes& file) {
  Canvases c;
  int err = 0;
  GifAnimDecoder* dec = GifAnimDecoderNew(file.data(), file.size(), GifAnimRgba, &err);
  if (dec == nullptr) return c;
  GifAnimInfo info;
  GifAnimDecoderGetInfo(dec, &info);
  c.frames = info.FrameCount;
  const size_t bytes = static_cast<size_t>(info.CanvasWidth) * info.CanvasHeight * 4;
  c.ok = true;
  while (GifAnimDecoderHasMoreFrames(dec)) {
    GifByte* canvas = nullptr;
    int32_t end = 0;
    if (GifAnimDecoderGetNext(dec, &canvas, &end) != GifOk) {
      c.ok = false;
      break;
    }
    c.pixels += bytes / 4;
    if (!c.rgba.empty() && std::equal(c.rgba.back().begin(), c.rgba.back().end(), canvas)) {
      c.end_ms.back() = end;
    } else {
      c.rgba.emplace_back(canvas, canvas + bytes);
      c.end_ms.push_back(end);
    }
  }
  GifAnimDecoderDelete(dec);
  return c;
}

bool SameAsWebP(const Canvases& gif, const Bytes& webp) {
  const ByteSpan span = {webp.data(), webp.size()};
  AnimCompositor* anim = WebPAnimDecoderNewInternal(&span, nullptr, ContainerApiLevel);
  if (anim == nullptr) return false;
  bool same = true;
  size_t i = 0;
  while (same && WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas = nullptr;
    int32_t end = 0;
    same = WebPAnimDecoderGetNext(anim, &canvas, &end) && i < gif.rgba.size() &&
           std::equal(gif.rgba[i].begin(), gif.rgba[i].end(), canvas) &&
           (gif.rgba.size() == 1 || end == gif.end_ms[i]);
    ++i;
  }
  WebPAnimDecoderDelete(anim);
  return same && i == gif.rgba.size();
}

// The animated GIFs of a folder, sorted by name.
std::vector<std::string> AnimatedGifs(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < 4 || n.compare(n.size() - 4, 4, ".gif") != 0) continue;
    const Bytes file = ReadFile(dir + "/" + n);
    int err = 0;
    GifAnimDecoder* dec = GifAnimDecoderNew(file.data(), file.size(), GifAnimRgba, &err);
    GifAnimInfo info = {};
    if (dec != nullptr && GifAnimDecoderGetInfo(dec, &info) && info.FrameCount > 1) {
      out.push_back(dir + "/" + n);
    }
    GifAnimDecoderDelete(dec);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string OutputPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/webpify_bench.webp";
}

bool RunWebpify(const std::string& gif, const std::string& webp, int effort) {
  const std::string cmd = std::string("'") + TOOLS_BIN_DIR + "/webpify' -f --effort " +
                          std::to_string(effort) + " '" + gif + "' '" + webp + "'";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_WebpifySize(benchmark::State& state) {
  const std::vector<std::string> files =
      AnimatedGifs(std::string(BENCH_DATA_DIR) + "/../gif");
  if (files.empty()) {
    state.SkipWithError("no shared GIF samples");
    return;
  }
  const int effort = static_cast<int>(state.range(0));
  const std::string out = OutputPath();
  double gif_bytes = 0, webp_bytes = 0, pixels = 0;
  for (auto _ : state) {
    gif_bytes = webp_bytes = pixels = 0;
    for (const std::string& f : files) {
      const Bytes gif = ReadFile(f);
      if (!RunWebpify(f, out, effort)) {
        state.SkipWithError(("webpify failed on " + f).c_str());
        return;
      }
      const Bytes webp = ReadFile(out);
      state.PauseTiming();
      const Canvases canvases = GifCanvases(gif);
      const bool same = canvases.ok && SameAsWebP(canvases, webp);
      state.ResumeTiming();
      if (!same) {
        state.SkipWithError(("not exact: " + f).c_str());
        return;
      }
      gif_bytes += static_cast<double>(gif.size());
      webp_bytes += static_cast<double>(webp.size());
      pixels += static_cast<double>(canvases.pixels);
    }
  }
  std::remove(out.c_str());
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["gif_bytes"] = gif_bytes;
  state.counters["webp_bytes"] = webp_bytes;
  state.counters["ratio"] = webp_bytes / gif_bytes;
  state.counters["Mpx/s"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WebpifyThroughput(benchmark::State& state) {
  const std::vector<std::string> files =
      AnimatedGifs(std::string(TEST_DATA_DIR) + "/gif");
  if (files.empty()) {
    state.SkipWithError("no GIF samples");
    return;
  }
  const int effort = static_cast<int>(state.range(0));
  const std::string out = OutputPath();
  double pixels = 0, frames = 0;
  for (const std::string& f : files) {
    const Canvases c = GifCanvases(ReadFile(f));
    pixels += static_cast<double>(c.pixels);
    frames += c.frames;
  }
  for (auto _ : state) {
    for (const std::string& f : files) {
      if (!RunWebpify(f, out, effort)) {
        state.SkipWithError(("webpify failed on " + f).c_str());
        return;
      }
    }
  }
  std::remove(out.c_str());
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["Mpx/s"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(
      frames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WebpifySize)->Arg(5)->Arg(0)->Arg(9)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kSecond);
BENCHMARK(BM_WebpifyThroughput)->Arg(0)->Arg(5)->Arg(9)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
