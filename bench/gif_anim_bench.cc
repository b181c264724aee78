// GIF animation decoding speed: whole canvases per second and megapixels
// per second of drawn area (each image's part of the screen), on the
// animated samples, the large photos, and 1000-frame animations on a
// 4096x4096 screen made here, once with frames of 16x16 and once with
// full-screen frames. A frame's cost follows its own area and the area the
// previous frame disposes of, so the small frames must run far faster than
// the full-screen ones, whatever the screen.
//
// Each timed iteration is a reset and every frame; BM_GifAnimNew times the
// record walk and allocation of a fresh decoder alone. The 1000 full-screen
// frames take about a minute per pass (one to check, one timed): select the
// others with --benchmark_filter when iterating.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "gif_bytes_writer.h"
#include "gif_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kScreen = 4096;
constexpr int kColors = 16;
constexpr size_t kFrameRecordStart = 6 + 7 + 3 * kColors;  // header, screen, global map

// A 4096x4096 screen with `frames` images of `size` x `size` in bands of
// 16 colours, each after a graphic control with disposal 1, 2 or 3 in turn.
// One image is compressed, and its records are repeated with the position
// moved along the screen, so that even 1000 full-screen frames take little
// time to make.
Bytes MakeAnimation(int size, int frames) {
  Bytes one;
  GifFile* gif = EGifOpen(&one, AppendGifBytes, nullptr);
  if (gif == nullptr) return {};
  EGifSetGifVersion(gif, true);
  GifRgb colors[kColors];
  for (int i = 0; i < kColors; ++i) {
    colors[i] = GifRgb{static_cast<GifByte>(i * 16), static_cast<GifByte>(255 - i * 16),
                       static_cast<GifByte>(i * 7)};
  }
  GifColorMap* map = GifMakeMapObject(kColors, colors);
  const GifGraphicsControl control = {GifDisposeKeep, false, 4, GifNoTransparentIndex};
  GifByte extension[4];
  EGifGCBToExtension(&control, extension);
  bool ok = map != nullptr && EGifPutScreenDesc(gif, kScreen, kScreen, 8, 0, map) == GifOk &&
            EGifPutExtension(gif, GifExtGraphicsControl, 4, extension) == GifOk &&
            EGifPutImageDesc(gif, 0, 0, size, size, false, nullptr) == GifOk;
  std::vector<GifByte> row(static_cast<size_t>(size));
  for (int y = 0; ok && y < size; ++y) {
    for (int x = 0; x < size; ++x)
      row[static_cast<size_t>(x)] = static_cast<GifByte>(((x + y) >> 3) & 15);
    ok = EGifPutLine(gif, row.data(), size) == GifOk;
  }
  ok = EGifCloseFile(gif, nullptr) == GifOk && ok;
  GifFreeMapObject(map);
  // The frame's records: graphic control (8 bytes), then the image.
  if (!ok || one.size() < kFrameRecordStart + 10 || one[kFrameRecordStart] != 0x21 ||
      one[kFrameRecordStart + 8] != 0x2C) {
    return {};
  }
  const Bytes record(one.begin() + kFrameRecordStart, one.end() - 1);
  Bytes out(one.begin(), one.begin() + kFrameRecordStart);
  const int across = std::max(1, kScreen / size);
  for (int i = 0; i < frames; ++i) {
    Bytes frame = record;
    frame[3] = static_cast<uint8_t>((1 + i % 3) << 2);  // disposal 1, 2, 3
    const int left = (i % across) * size % kScreen;
    const int top = (i / across) * size % kScreen;
    frame[9] = static_cast<uint8_t>(left);
    frame[10] = static_cast<uint8_t>(left >> 8);
    frame[11] = static_cast<uint8_t>(top);
    frame[12] = static_cast<uint8_t>(top >> 8);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  out.push_back(0x3B);
  return out;
}

struct Input {
  std::string name;
  std::string path;    // a file, or empty for a made animation
  int size = 0;        // frame size of a made animation
  bool ready = false;  // loaded and checked
  Bytes bytes;
  int frames = 0;
  uint64_t drawn = 0;  // pixels of the images' parts on the screen
};

// Decodes every frame once, before any timing, and counts the drawn area
// from the records as the whole-file reader sees them.
bool Check(Input* in) {
  int error = 0;
  GifAnimDecoder* dec = GifAnimDecoderNew(in->bytes.data(), in->bytes.size(), GifAnimRgba, &error);
  if (dec == nullptr) return false;
  GifAnimInfo info;
  GifAnimDecoderGetInfo(dec, &info);
  int shown = 0;
  while (GifAnimDecoderHasMoreFrames(dec)) {
    GifByte* canvas = nullptr;
    int32_t end = 0;
    if (GifAnimDecoderGetNext(dec, &canvas, &end) != GifOk) break;
    ++shown;
  }
  GifAnimDecoderDelete(dec);
  if (shown != info.FrameCount) return false;
  in->frames = shown;
  // Record walk without decoding: the image descriptors' clipped areas.
  struct Cursor {
    const Bytes* bytes;
    size_t pos;
  } cursor{&in->bytes, 0};
  auto read = [](GifFile* gif, GifByte* dest, int count) {
    auto* c = static_cast<Cursor*>(gif->UserContext);
    const size_t n = std::min(static_cast<size_t>(count), c->bytes->size() - c->pos);
    memcpy(dest, c->bytes->data() + c->pos, n);
    c->pos += n;
    return static_cast<int>(n);
  };
  GifFile* gif = DGifOpen(&cursor, read, &error);
  if (gif == nullptr) return false;
  in->drawn = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GifFail || type == GifRecordTerminate) break;
    GifByte* block = nullptr;
    int code = 0;
    if (type == GifRecordImageDesc) {
      if (DGifGetImageHeader(gif) == GifFail) break;
      const GifImageDescriptor& d = gif->CurrentImage;
      const int64_t w =
          std::min<int64_t>(d.LeftPosition + d.Width, info.CanvasWidth) - d.LeftPosition;
      const int64_t h =
          std::min<int64_t>(d.TopPosition + d.Height, info.CanvasHeight) - d.TopPosition;
      if (w > 0 && h > 0) in->drawn += static_cast<uint64_t>(w * h);
      if (DGifGetCode(gif, &code, &block) == GifFail) break;
      while (block != nullptr && DGifGetCodeNext(gif, &block) == GifOk) {
      }
    } else {
      if (DGifGetExtension(gif, &code, &block) == GifFail) break;
      while (block != nullptr && DGifGetExtensionNext(gif, &block) == GifOk) {
      }
    }
  }
  DGifCloseFile(gif, nullptr);
  return true;
}

void Count(benchmark::State& state, const Input& in) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["canvases/s"] =
      benchmark::Counter(iterations * in.frames, benchmark::Counter::kIsRate);
  state.counters["Mpixels/s"] = benchmark::Counter(iterations * static_cast<double>(in.drawn) / 1e6,
                                                   benchmark::Counter::kIsRate);
}

// Loads or makes the input and checks it, once, outside any timing; false
// (with the benchmark skipped) when that fails.
bool Prepare(benchmark::State& state, Input* in) {
  if (!in->ready) {
    in->ready = true;
    in->bytes = in->path.empty() ? MakeAnimation(in->size, 1000) : ReadFileBytes(in->path);
    if (in->bytes.empty() || !Check(in)) in->frames = 0;
  }
  if (in->frames == 0) state.SkipWithError(("missing or undecodable: " + in->name).c_str());
  return in->frames != 0;
}

void BM_GifAnimFrames(benchmark::State& state, Input* in) {
  if (!Prepare(state, in)) return;
  int error = 0;
  GifAnimDecoder* dec = GifAnimDecoderNew(in->bytes.data(), in->bytes.size(), GifAnimRgba, &error);
  for (auto _ : state) {
    GifAnimDecoderReset(dec);
    while (GifAnimDecoderHasMoreFrames(dec)) {
      GifByte* canvas = nullptr;
      int32_t end = 0;
      GifAnimDecoderGetNext(dec, &canvas, &end);
      benchmark::DoNotOptimize(canvas);
    }
  }
  GifAnimDecoderDelete(dec);
  Count(state, *in);
}

void BM_GifAnimNew(benchmark::State& state, Input* in) {
  if (!Prepare(state, in)) return;
  for (auto _ : state) {
    int error = 0;
    GifAnimDecoder* dec =
        GifAnimDecoderNew(in->bytes.data(), in->bytes.size(), GifAnimRgba, &error);
    benchmark::DoNotOptimize(dec);
    GifAnimDecoderDelete(dec);
  }
}

Input* Add(const std::string& name, const std::string& path, int size) {
  static std::vector<std::unique_ptr<Input>> inputs;
  auto in = std::make_unique<Input>();
  in->name = name;
  in->path = path;
  in->size = size;
  inputs.push_back(std::move(in));
  return inputs.back().get();
}

int RegisterAll() {
  static const char* const kSamples[] = {"go-anim-local-60f.gif", "go-anim-sprite-80f.gif",
                                         "gs-assembled-60f.gif", "gs-interlaced-anim-local-60f.gif",
                                         "go-anim-tiny-120f.gif"};
  static const char* const kPhotos[] = {"go-photo-4096x4096-256.gif", "go-photo-2000x1500-256.gif"};
  for (const char* name : kSamples) {
    Input* in = Add(name, std::string(TEST_DATA_DIR) + "/gif/" + name, 0);
    benchmark::RegisterBenchmark(("BM_GifAnimFrames/" + in->name).c_str(), BM_GifAnimFrames, in)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const char* name : kPhotos) {
    Input* in = Add(name, std::string(BENCH_DATA_DIR) + "/" + name, 0);
    benchmark::RegisterBenchmark(("BM_GifAnimFrames/" + in->name).c_str(), BM_GifAnimFrames, in)
        ->Unit(benchmark::kMillisecond);
  }
  // The pair whose ratio shows that a frame costs its own area, not the
  // screen's.
  for (int size : {16, kScreen}) {
    Input* in = Add("screen4096-1000x" + std::to_string(size), "", size);
    benchmark::RegisterBenchmark(("BM_GifAnimFrames/" + in->name).c_str(), BM_GifAnimFrames, in)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_GifAnimNew/" + in->name).c_str(), BM_GifAnimNew, in)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace
