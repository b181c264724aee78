// Animation decoding speed: whole canvases per second, and the same work
// split into bitstream decoding and compositing (canvas clear or copy,
// blending, the copy for the next frame and disposal).
//
// Inputs: the large animation of the bench folder when present, the largest
// animated sample, and a long animation assembled here from the lossy frames
// of the bench animation (or, without it, from the frames of the samples).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "compositor.h"
#include "riff_chunks.h"
#include "webp_container.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Rebuilds an animated file with its frames repeated until `frame_count`
// frames are listed. With `lossy_only`, only ANMF chunks whose image is a
// "VP8 " chunk (with or without ALPH) are kept. The files are our own
// samples, so the chunk walk only guards against running off the end.
Bytes AssembleLong(const Bytes& file, int frame_count, bool lossy_only) {
  Bytes head;
  std::vector<Bytes> frames;
  dovrin::ChunkWalker chunks(file, dovrin::kRiffHeaderSize, file.size());
  dovrin::ChunkHeader c;
  while (chunks.Next(&c) && c.End() <= file.size()) {
    const Bytes chunk(file.begin() + static_cast<ptrdiff_t>(c.at),
                      file.begin() + static_cast<ptrdiff_t>(c.End()));
    if (c.Is(dovrin::kTagAnmf)) {
      // A lossy frame begins with its ALPH or "VP8 " chunk.
      const uint64_t first = dovrin::kChunkHeaderSize + dovrin::kAnmfHeaderSize;
      const bool lossy = dovrin::TagAt(chunk, first, dovrin::kTagVp8) ||
                         dovrin::TagAt(chunk, first, dovrin::kTagAlph);
      if (!lossy_only || lossy) frames.push_back(chunk);
    } else if (frames.empty()) {
      head.insert(head.end(), chunk.begin(), chunk.end());  // VP8X, ANIM
    }
  }
  if (frames.empty()) return {};
  Bytes body = head;
  for (int i = 0; i < frame_count; ++i) {
    const Bytes& f = frames[static_cast<size_t>(i) % frames.size()];
    body.insert(body.end(), f.begin(), f.end());
  }
  Bytes out = {'R', 'I', 'F', 'F'};
  PutLe32(out, static_cast<uint32_t>(body.size() + 4));
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Input {
  std::string name;
  Bytes bytes;
};

const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    const Bytes speed = ReadFile(BENCH_DATA_DIR "/anim_speed_320x240.webp");
    if (!speed.empty()) {
      out.push_back({"anim_speed_320x240", speed});
      out.push_back({"long_lossy_320x240_120f", AssembleLong(speed, 120, true)});
    }
    const Bytes sample = ReadFile(TEST_DATA_DIR "/webp-anim/anim_far_offsets_300x200.webp");
    if (!sample.empty()) {
      out.push_back({"anim_far_offsets_300x200", sample});
      out.push_back({"long_300x200_120f", AssembleLong(sample, 120, false)});
    }
    return out;
  }();
  return inputs;
}

struct AnimDeleter {
  void operator()(AnimCompositor* a) const { WebPAnimDecoderDelete(a); }
};

AnimCompositor* NewDecoder(const Bytes& bytes) {
  const ByteSpan span = {bytes.data(), bytes.size()};
  return WebPAnimDecoderNewInternal(&span, nullptr, ContainerApiLevel);
}

void SetRates(benchmark::State& state, const AnimSummary& info) {
  const double frames = static_cast<double>(state.iterations()) * info.FrameTotal;
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["MP/s"] = benchmark::Counter(
      frames * info.Width * info.Height / 1e6, benchmark::Counter::kIsRate);
}

// Everything a caller sees: creation, every GetNext, deletion.
void BM_AnimFull(benchmark::State& state, const Input* input) {
  std::unique_ptr<AnimCompositor, AnimDeleter> probe(NewDecoder(input->bytes));
  if (probe == nullptr) {
    state.SkipWithError("not decodable");
    return;
  }
  AnimSummary info;
  WebPAnimDecoderGetInfo(probe.get(), &info);
  for (auto _ : state) {
    std::unique_ptr<AnimCompositor, AnimDeleter> anim(NewDecoder(input->bytes));
    uint8_t* canvas = nullptr;
    int32_t timestamp;
    while (WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp)) {
      benchmark::DoNotOptimize(canvas);
    }
    if (WebPAnimDecoderHasMoreFrames(anim.get())) {
      state.SkipWithError("a frame failed to decode");
      break;
    }
  }
  SetRates(state, info);
}

// The frames of one file, as the compositor sees them.
struct FrameList {
  AnimSummary info{};
  std::vector<FrameCursor> frames;
  std::unique_ptr<AnimCompositor, AnimDeleter> owner;  // keeps the demuxer
};

FrameList ListFrames(const Bytes& bytes) {
  FrameList list;
  list.owner.reset(NewDecoder(bytes));
  if (list.owner == nullptr) return list;
  WebPAnimDecoderGetInfo(list.owner.get(), &list.info);
  const DemuxHandle* demux = WebPAnimDecoderGetDemuxer(list.owner.get());
  for (uint32_t n = 1; n <= list.info.FrameTotal; ++n) {
    FrameCursor f;
    if (!WebPDemuxGetFrame(demux, static_cast<int32_t>(n), &f)) return FrameList{};
    list.frames.push_back(f);
  }
  return list;
}

// Decoding alone: each frame straight into a canvas-sized buffer at its
// position, as the animation decoder does, with no compositing.
void BM_AnimDecodeOnly(benchmark::State& state, const Input* input) {
  const FrameList list = ListFrames(input->bytes);
  if (list.frames.empty()) {
    state.SkipWithError("not decodable");
    return;
  }
  const uint32_t width = list.info.Width;
  Bytes canvas(size_t{width} * list.info.Height * 4);
  DecodeJob job;
  WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
  job.RowStride = static_cast<int32_t>(width * 4);
  for (auto _ : state) {
    for (const FrameCursor& f : list.frames) {
      const size_t offset = (size_t(f.Top) * width + f.Left) * 4;
      job.PixelTarget = canvas.data() + offset;
      job.TargetSize = canvas.size() - offset;
      if (WebPDecode(f.Payload.Start, f.Payload.ByteCount, &job) != BitstreamOk) {
        state.SkipWithError("a frame failed to decode");
        return;
      }
    }
    benchmark::ClobberMemory();
  }
  SetRates(state, list.info);
}

// Compositing alone, with the same steps and order as GetNext: the frames'
// pixels are decoded once beforehand and copied into place where the
// decoder would write them (a copy of the frame rectangle that the real path
// does not make, so this slightly overstates compositing).
void BM_AnimCompositeOnly(benchmark::State& state, const Input* input) {
  const FrameList list = ListFrames(input->bytes);
  if (list.frames.empty()) {
    state.SkipWithError("not decodable");
    return;
  }
  const uint32_t width = list.info.Width, height = list.info.Height;
  const size_t canvas_bytes = size_t{width} * height * 4;
  std::vector<Bytes> pixels;
  for (const FrameCursor& f : list.frames) {
    Bytes own(size_t(f.Width) * f.Height * 4);
    DecodeJob job;
    WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
    job.PixelTarget = own.data();
    job.RowStride = f.Width * 4;
    job.TargetSize = own.size();
    if (WebPDecode(f.Payload.Start, f.Payload.ByteCount, &job) != BitstreamOk) {
      state.SkipWithError("a frame failed to decode");
      return;
    }
    pixels.push_back(std::move(own));
  }
  Bytes canvas(canvas_bytes), prior(canvas_bytes);
  vorlan::CanvasState contents;  // both canvases start zero
  for (auto _ : state) {
    FrameCursor prior_frame;
    std::memset(&prior_frame, 0, sizeof(prior_frame));
    bool prior_was_key = false;
    for (size_t i = 0; i < list.frames.size(); ++i) {
      const FrameCursor& f = list.frames[i];
      const bool key = vorlan::IsKeyFrame(f, prior_frame, prior_was_key, width, height);
      vorlan::PrepareCanvas(key, f, width, canvas.data(), prior.data(), &contents);
      const size_t row = size_t(f.Width) * 4;
      for (int32_t y = 0; y < f.Height; ++y) {
        std::memcpy(canvas.data() + ((size_t(f.Top) + y) * width + f.Left) * 4,
                    pixels[i].data() + y * row, row);
      }
      if (f.Index > 1 && !key && f.Blend == BlendAlpha) {
        vorlan::BlendFrameRect(f, prior_frame, vorlan::BlendPixelRowNonPremult, width,
                               canvas.data(), prior.data());
      }
      vorlan::CommitFrame(f, width, canvas.data(), prior.data(), &contents);
      prior_frame = f;
      prior_was_key = key;
    }
    benchmark::ClobberMemory();
  }
  SetRates(state, list.info);
}

// Row blenders alone on one canvas row pair of partly transparent pixels,
// at each SIMD level this CPU runs (0 scalar ... 4 AVX2).
void BlendRow(benchmark::State& state, int32_t layout) {
  const vorlan::RowBlender blend =
      vorlan::BlenderForLayout(layout, static_cast<dovrin::SimdLevel>(state.range(1)));
  const int32_t count = static_cast<int32_t>(state.range(0));
  std::vector<uint32_t> dst(count), under(count), fresh(count);
  uint32_t seed = 12345;
  for (int32_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t a = (seed >> 24) % 254 + 1;  // never 0 or 255: no shortcut
    fresh[i] = (a << 24) | ((seed >> 8) & 0x7F7F7F);
    under[i] = 0xFF000000u | (seed & 0xFFFFFF);
  }
  for (auto _ : state) {
    state.PauseTiming();
    dst = fresh;
    state.ResumeTiming();
    blend(dst.data(), under.data(), count);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
void BM_BlendRowNonPremult(benchmark::State& s) { BlendRow(s, RedFirstStraight); }
void BM_BlendRowPremult(benchmark::State& s) { BlendRow(s, RedFirstPremultiplied); }
void BlendLevels(benchmark::internal::Benchmark* b) {
  for (int l = 0; l < dovrin::SupportedSimdLevels(); ++l) b->Args({1 << 16, l});
}
BENCHMARK(BM_BlendRowNonPremult)->Apply(BlendLevels);
BENCHMARK(BM_BlendRowPremult)->Apply(BlendLevels);

// Registered at start-up because the inputs are files that may be absent.
const bool kRegistered = [] {
  for (const Input& input : Inputs()) {
    if (input.bytes.empty()) continue;
    benchmark::RegisterBenchmark(("BM_AnimFull/" + input.name).c_str(), BM_AnimFull, &input)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_AnimDecodeOnly/" + input.name).c_str(),
                                 BM_AnimDecodeOnly, &input)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_AnimCompositeOnly/" + input.name).c_str(),
                                 BM_AnimCompositeOnly, &input)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
