// Lossless encoding: speed in megapixels per second on the 1024x768 photo
// and graphic of the bench folder (decoded by our decoder for the input),
// and output size on the lossless sample stills against their files, which
// an independent simple encoder made. Each encode is checked once by
// decoding it before timing.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "bitstream_encoder.h"
#include "file_bytes.h"

namespace {

using ByteVec = std::vector<uint8_t>;

struct Picture {
  int width = 0;
  int height = 0;
  ByteVec rgba;
};

// Decodes a still file with our decoder; an empty picture when it fails.
Picture DecodeFile(const std::string& path) {
  Picture pic;
  const ByteVec file = ReadFileBytes(path);
  BitstreamInfo info;
  if (file.empty() ||
      WebPGetFeaturesInternal(file.data(), file.size(), &info, BitstreamApiLevel) != BitstreamOk) {
    return pic;
  }
  ByteVec rgba(static_cast<size_t>(info.ImageWidth) * info.ImageHeight * 4);
  DecodeJob job;
  WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
  job.PixelTarget = rgba.data();
  job.RowStride = info.ImageWidth * 4;
  job.TargetSize = rgba.size();
  if (WebPDecode(file.data(), file.size(), &job) != BitstreamOk) return pic;
  pic.width = info.ImageWidth;
  pic.height = info.ImageHeight;
  pic.rgba = std::move(rgba);
  return pic;
}

// Encodes and decodes back; the stream size, or 0 when the round trip is
// not exact.
size_t CheckedEncode(const Picture& pic, int effort) {
  LosslessSettings settings = {};
  settings.Effort = effort;
  uint8_t* out = nullptr;
  size_t size = 0;
  if (WebPLosslessEncode(pic.rgba.data(), pic.width, pic.height, pic.width * 4, &settings, &out,
                         &size) != BitstreamOk) {
    return 0;
  }
  ByteVec back(pic.rgba.size());
  DecodeJob job;
  WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
  job.PixelTarget = back.data();
  job.RowStride = pic.width * 4;
  job.TargetSize = back.size();
  const bool exact = WebPDecode(out, size, &job) == BitstreamOk && back == pic.rgba;
  WebPSafeFree(out);
  return exact ? size : 0;
}

void EncodePicture(benchmark::State& state, const std::string& path) {
  const Picture pic = DecodeFile(path);
  if (pic.rgba.empty()) {
    state.SkipWithError(("input missing: " + path).c_str());
    return;
  }
  const int effort = static_cast<int>(state.range(0));
  const size_t size = CheckedEncode(pic, effort);
  if (size == 0) {
    state.SkipWithError("round trip failed");
    return;
  }
  LosslessSettings settings = {};
  settings.Effort = effort;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    size_t n = 0;
    benchmark::DoNotOptimize(WebPLosslessEncode(pic.rgba.data(), pic.width, pic.height,
                                                pic.width * 4, &settings, &out, &n));
    WebPSafeFree(out);
  }
  const double pixels = static_cast<double>(pic.width) * pic.height;
  state.counters["Mpx/s"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["bits/px"] = 8.0 * static_cast<double>(size) / pixels;
}

void BM_Vp8lEncodePhoto1024x768(benchmark::State& state) {
  EncodePicture(state, std::string(BENCH_DATA_DIR) + "/speed_photo_1024x768.webp");
}
void BM_Vp8lEncodeGraphic1024x768(benchmark::State& state) {
  EncodePicture(state, std::string(BENCH_DATA_DIR) + "/speed_graphic_1024x768.webp");
}

// Every lossless sample still with its raw pixels, re-encoded; `ratio` is
// the total size of our files (the stream in a minimal RIFF file) over the
// total of the sample files.
void BM_Vp8lEncodeStills(benchmark::State& state) {
  const std::string dir = std::string(TEST_DATA_DIR) + "/webp";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind("lossless__", 0) == 0 && n.size() > 5 && n.compare(n.size() - 5, 5, ".rgba") == 0) {
        names.push_back(n.substr(0, n.size() - 5));
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<Picture> pictures;
  double reference = 0.0;
  for (const std::string& n : names) {
    const std::string webp = dir + "/" + n + ".webp";
    Picture pic = DecodeFile(webp);
    if (pic.rgba.empty() || pic.rgba != ReadFileBytes(dir + "/" + n + ".rgba")) continue;
    reference += static_cast<double>(ReadFileBytes(webp).size());
    pictures.push_back(std::move(pic));
  }
  if (pictures.empty()) {
    state.SkipWithError("no samples");
    return;
  }
  const int effort = static_cast<int>(state.range(0));
  double ours = 0.0;
  double pixels = 0.0;
  for (const Picture& pic : pictures) {
    const size_t size = CheckedEncode(pic, effort);
    if (size == 0) {
      state.SkipWithError("round trip failed");
      return;
    }
    // RIFF header, chunk header, stream and its pad byte.
    ours += static_cast<double>(12 + 8 + size + (size & 1));
    pixels += static_cast<double>(pic.width) * pic.height;
  }
  LosslessSettings settings = {};
  settings.Effort = effort;
  for (auto _ : state) {
    for (const Picture& pic : pictures) {
      uint8_t* out = nullptr;
      size_t n = 0;
      benchmark::DoNotOptimize(WebPLosslessEncode(pic.rgba.data(), pic.width, pic.height,
                                                  pic.width * 4, &settings, &out, &n));
      WebPSafeFree(out);
    }
  }
  state.counters["files"] = static_cast<double>(pictures.size());
  state.counters["bytes"] = ours;
  state.counters["reference"] = reference;
  state.counters["ratio"] = ours / reference;
  state.counters["Mpx/s"] = benchmark::Counter(
      pixels * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Vp8lEncodePhoto1024x768)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vp8lEncodeGraphic1024x768)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vp8lEncodeStills)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

}  // namespace
