// Demuxer speed: parsing cost must follow the number of chunks, not the
// payload size, since payloads are skipped by their sizes. Animations of
// 10, 100 and 1000 frames are assembled here with payloads of 16 bytes and
// of 64 KiB each; the target is a 1000-frame parse (handle created and
// deleted) in under 50 microseconds. Also: walking every frame with the
// cursor, and the bench folder's animation when present.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "webp_container.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Le(Bytes& out, uint32_t v, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Tag(Bytes& out, const char* code) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(code[i]));
}

// An animation of `frames` ANMF chunks, each holding one VP8L chunk whose
// payload is `payload` bytes (a valid 5-byte header, then filler).
Bytes MakeAnimation(int frames, uint32_t payload) {
  const uint32_t w = 64, h = 48;
  Bytes out;
  Tag(out, "RIFF");
  Le(out, 0, 4);  // RIFF size, patched below
  Tag(out, "WEBP");
  Tag(out, "VP8X");
  Le(out, 10, 4);
  Le(out, 0x02, 1);  // animated
  Le(out, 0, 3);
  Le(out, w - 1, 3);
  Le(out, h - 1, 3);
  Tag(out, "ANIM");
  Le(out, 6, 4);
  Le(out, 0, 4);  // background
  Le(out, 0, 2);  // loops
  const uint32_t padded = (payload + 1) & ~1u;
  for (int i = 0; i < frames; ++i) {
    Tag(out, "ANMF");
    Le(out, 16 + 8 + padded, 4);
    Le(out, 0, 3);       // x / 2
    Le(out, 0, 3);       // y / 2
    Le(out, w - 1, 3);   // width - 1
    Le(out, h - 1, 3);   // height - 1
    Le(out, 40, 3);      // duration
    Le(out, 0, 1);       // dispose, blend
    Tag(out, "VP8L");
    Le(out, payload, 4);
    Le(out, 0x2f, 1);  // signature
    Le(out, (w - 1) | (h - 1) << 14, 4);
    out.resize(out.size() + padded - 5, 0x5a);
  }
  const uint32_t riff_size = static_cast<uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff_size >> (8 * i));
  return out;
}

DemuxHandle* Parse(const Bytes& bytes) {
  const ByteSpan input{bytes.data(), bytes.size()};
  return WebPDemuxInternal(&input, 0, nullptr, ContainerApiLevel);
}

// Checked once before timing: every frame must be found.
bool ParsesAll(const Bytes& bytes, uint32_t frames) {
  DemuxHandle* demux = Parse(bytes);
  const bool ok = demux != nullptr && WebPDemuxGetI(demux, QueryFrameTotal) == frames;
  WebPDemuxDelete(demux);
  return ok;
}

// The animation to time, checked first; empty (and the benchmark marked
// failed) when it does not parse.
Bytes Checked(benchmark::State& state, int frames, uint32_t payload) {
  Bytes bytes = MakeAnimation(frames, payload);
  if (!ParsesAll(bytes, static_cast<uint32_t>(frames))) {
    state.SkipWithError("parse failed");
    bytes.clear();
  }
  return bytes;
}

void BM_DemuxParseAnimation(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const Bytes bytes = Checked(state, frames, static_cast<uint32_t>(state.range(1)));
  if (bytes.empty()) return;
  for (auto _ : state) {
    DemuxHandle* demux = Parse(bytes);
    benchmark::DoNotOptimize(demux);
    WebPDemuxDelete(demux);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DemuxParseAnimation)
    ->ArgsProduct({{10, 100, 1000}, {16, 64 << 10}})
    ->ArgNames({"frames", "payload"})
    ->Unit(benchmark::kMicrosecond);

// The parse alone: the handle's release is left out of the timed region.
void BM_DemuxParseOnly(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const Bytes bytes = Checked(state, frames, 16);
  if (bytes.empty()) return;
  for (auto _ : state) {
    DemuxHandle* demux = Parse(bytes);
    benchmark::DoNotOptimize(demux);
    state.PauseTiming();
    WebPDemuxDelete(demux);
    state.ResumeTiming();
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DemuxParseOnly)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_DemuxWalkFrames(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const Bytes bytes = MakeAnimation(frames, 16);
  DemuxHandle* demux = Parse(bytes);
  if (demux == nullptr) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    FrameCursor cursor;
    int seen = 0;
    if (WebPDemuxGetFrame(demux, 1, &cursor)) {
      do {
        ++seen;
      } while (WebPDemuxNextFrame(&cursor));
    }
    benchmark::DoNotOptimize(seen);
  }
  WebPDemuxDelete(demux);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DemuxWalkFrames)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_DemuxParseBenchAnimation(benchmark::State& state) {
  std::ifstream in(std::string(BENCH_DATA_DIR) + "/anim_speed_320x240.webp", std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty() || !ParsesAll(bytes, 12)) {
    state.SkipWithError("bench input missing");
    return;
  }
  for (auto _ : state) {
    DemuxHandle* demux = Parse(bytes);
    benchmark::DoNotOptimize(demux);
    WebPDemuxDelete(demux);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DemuxParseBenchAnimation)->Unit(benchmark::kMicrosecond);

}  // namespace
