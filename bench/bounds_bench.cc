// What small hostile inputs cost (docs/RESOURCE_BOUNDS.md): the lossless
// stream whose prefix codes all have one symbol, decoded whole, and
// animations of tiny frames on large canvases, decoded as a caller does
// (creation, every frame, deletion). Built field by field by the same
// helpers as the limits tests.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitstream_decoder.h"
#include "webp_bombs.h"
#include "webp_container.h"

namespace {

// The format's worst case: no bits a pixel. Megapixels per second.
void BM_Vp8lOneSymbolFill(benchmark::State& state) {
  const auto side = static_cast<uint32_t>(state.range(0));
  const webp_bombs::Bytes stream = webp_bombs::OneSymbolVp8l(side, side, 0x01000101);
  const uint64_t bytes = uint64_t{side} * side * 4;
  // malloc'ed, not zeroed, as a caller's target usually is.
  auto* target = static_cast<uint8_t*>(std::malloc(bytes));
  DecodeJob job;
  WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
  job.PixelTarget = target;
  job.RowStride = static_cast<int32_t>(side * 4);
  job.TargetSize = bytes;
  // Checked once before timing.
  if (target == nullptr || WebPDecode(stream.data(), stream.size(), &job) != BitstreamOk ||
      target[bytes - 1] != 0x01 || target[bytes - 3] != 0x01) {
    state.SkipWithError("decode failed");
    std::free(target);
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(WebPDecode(stream.data(), stream.size(), &job));
    benchmark::ClobberMemory();
  }
  std::free(target);
  state.counters["Mpx/s"] = benchmark::Counter(
      static_cast<double>(side) * side * 1e-6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Vp8lOneSymbolFill)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// Arguments: canvas side, frame count, frame side, 1 to clear each frame on
// disposal, 1 to spread the frames over the canvas (otherwise all sit at the
// top-left corner). The figure that matters is the time of one whole decode
// next to that of the one-frame file on the same canvas. Spread frames each
// touch memory pages of both canvases that no frame touched before, so
// their first pass also pays the system for those pages.
void BM_AnimTinyFrames(benchmark::State& state) {
  const auto canvas = static_cast<uint32_t>(state.range(0));
  const auto frames = static_cast<uint32_t>(state.range(1));
  const auto side = static_cast<uint32_t>(state.range(2));
  const webp_bombs::Bytes file = webp_bombs::TinyFrameAnimation(
      canvas, canvas, frames, side, side, state.range(4) != 0, state.range(3) != 0);
  const ByteSpan input{file.data(), file.size()};
  for (auto _ : state) {
    AnimCompositor* anim = WebPAnimDecoderNewInternal(&input, nullptr, ContainerApiLevel);
    uint32_t delivered = 0;
    uint8_t* pixels = nullptr;
    int32_t timestamp = 0;
    while (WebPAnimDecoderGetNext(anim, &pixels, &timestamp)) ++delivered;
    WebPAnimDecoderDelete(anim);
    if (delivered != frames) {
      state.SkipWithError("a frame failed to decode");
      return;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(frames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_AnimTinyFrames)
    ->Args({16384, 1, 1, 0, 0})
    ->Args({16384, 200, 1, 0, 0})
    ->Args({16384, 200, 1, 1, 0})
    ->Args({16384, 200, 1, 0, 1})
    ->Args({4096, 1, 16, 0, 0})
    ->Args({4096, 1000, 16, 0, 0})
    ->Args({4096, 1000, 16, 1, 0})
    ->Args({4096, 1000, 16, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
