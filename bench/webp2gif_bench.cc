// webp2gif's conversion in process, as the tool runs it but without the
// process around it: the animation decoder's canvases through the
// converter into a GIF in memory.
//
// BM_Webp2GifSpeedAnimation/<threads>: the 320x240 speed animation of the
// shared test data (BENCH_DATA_DIR, skipped when absent) with the default
// settings; Mpx/s counts every frame's whole canvas (frames x canvas area).
// The goal at 2 threads is 20 Mpx/s or more.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "gif_bytes_writer.h"
#include "gif_codec.h"
#include "webp2gif/animation.h"
#include "webp_container.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One conversion of `file`; false with *error set when it fails.
bool ConvertOnce(const Bytes& file, const webp2gif::ConvertOptions& options, Bytes* out,
                 std::string* error) {
  const ByteSpan span = {file.data(), file.size()};
  const AnimDecodeSettings settings = webp2gif::DecoderSettings(file.data(), file.size(), options);
  AnimCompositor* anim = WebPAnimDecoderNewInternal(&span, &settings, ContainerApiLevel);
  if (anim == nullptr) {
    *error = "the animation does not decode";
    return false;
  }
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim, &info);
  out->clear();
  GifFile* gif = EGifOpen(out, AppendGifBytes, nullptr);
  webp2gif::AnimationCounts counts;
  webp2gif::AnimationFailure failure;
  const bool converted = gif != nullptr &&
                         webp2gif::ConvertAnimation(anim, options, static_cast<int>(info.Loops),
                                                    gif, nullptr, nullptr, &counts, &failure);
  const bool closed = gif != nullptr && EGifCloseFile(gif, nullptr) == GifOk;
  WebPAnimDecoderDelete(anim);
  if (!converted || !closed) {
    *error = failure.error.empty() ? "the conversion failed" : failure.error;
    return false;
  }
  return true;
}

void BM_Webp2GifSpeedAnimation(benchmark::State& state) {
  const Bytes file = ReadFileBytes(BENCH_DATA_DIR "/anim_speed_320x240.webp");
  if (file.empty()) {
    state.SkipWithError("anim_speed_320x240.webp is not there");
    return;
  }
  const ByteSpan span = {file.data(), file.size()};
  AnimCompositor* probe = WebPAnimDecoderNewInternal(&span, nullptr, ContainerApiLevel);
  if (probe == nullptr) {
    state.SkipWithError("the animation does not decode");
    return;
  }
  AnimSummary info;
  WebPAnimDecoderGetInfo(probe, &info);
  WebPAnimDecoderDelete(probe);
  webp2gif::ConvertOptions options;
  options.threads = static_cast<int>(state.range(0));
  Bytes out;
  std::string error;
  for (auto _ : state) {
    if (!ConvertOnce(file, options, &out, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  const double pixels = static_cast<double>(info.Width) * info.Height * info.FrameTotal;
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * pixels / 1e6,
                                               benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Webp2GifSpeedAnimation)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
