// Lossless decoding speed in megapixels per second (layout 1, RGBA), on the
// large photo-like and palette-graphics stills of the bench folder when
// present and on the largest lossless sample of the tests.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder_internal.h"

namespace {

using ByteVec = std::vector<uint8_t>;

// Returns an empty vector when the file cannot be opened.
ByteVec ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

// The payload of the first VP8L chunk of a RIFF file, or empty.
ByteVec Vp8lPayload(const ByteVec& file) {
  // The walk starts after the RIFF header; a truncated payload ends it and yields empty, the same
  // result as a file without a VP8L chunk.
  dovrin::ChunkWalker chunks(file, dovrin::kRiffHeaderSize, file.size());
  dovrin::ChunkHeader c;
  while (chunks.Next(&c)) {
    const dovrin::Bytes payload = dovrin::PayloadOf(file, c);
    if (payload.size() < c.size) break;
    if (c.Is(dovrin::kTagVp8l)) return ByteVec(payload.begin(), payload.end());
  }
  return {};
}

void DecodeLossless(benchmark::State& state, const std::string& path) {
  const ByteVec stream = Vp8lPayload(ReadWholeFile(path));
  dovrin::ImageHeader header;
  // A missing file, a file without VP8L data and a bad header are all reported as missing input.
  if (stream.empty() || dovrin::ReadVp8lHeader(stream, &header) != BitstreamOk) {
    state.SkipWithError(("input missing: " + path).c_str());
    return;
  }
  // Four bytes a pixel and a stride of width*4, so rows are packed.
  ByteVec rgba(static_cast<size_t>(header.width) * header.height * 4);
  const dovrin::OutputTarget out{RedFirstStraight, rgba.data(), int64_t{header.width} * 4,
                                 rgba.size(), false};
  // Checked once before timing.
  if (dovrin::DecodeVp8l(stream, header, out) != BitstreamOk) {
    state.SkipWithError("decode failed");
    return;
  }
  for (auto _ : state) {
    // The decode status goes through DoNotOptimize, and ClobberMemory makes the written RGBA count
    // as used, so the decode cannot be dropped.
    benchmark::DoNotOptimize(dovrin::DecodeVp8l(stream, header, out));
    benchmark::ClobberMemory();
  }
  const double pixels = static_cast<double>(header.width) * header.height;
  // The count is multiplied by iterations, and kIsRate divides it by time. Example: 1024x768 is
  // 0.786432 Mpx per iteration.
  state.counters["Mpx/s"] = benchmark::Counter(pixels * 1e-6 * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
  // Bytes processed counts compressed input bytes, not decoded output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
}

void BM_Vp8lPhoto1024x768(benchmark::State& state) {
  DecodeLossless(state, std::string(BENCH_DATA_DIR) + "/speed_photo_1024x768.webp");
}
void BM_Vp8lGraphic1024x768(benchmark::State& state) {
  DecodeLossless(state, std::string(BENCH_DATA_DIR) + "/speed_graphic_1024x768.webp");
}
void BM_Vp8lAlpha512x512(benchmark::State& state) {
  DecodeLossless(state, std::string(TEST_DATA_DIR) + "/webp/lossless__speed_alpha_512x512.webp");
}

// A benchmark whose file is absent skips with the path rather than failing the run.
BENCHMARK(BM_Vp8lPhoto1024x768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vp8lGraphic1024x768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vp8lAlpha512x512)->Unit(benchmark::kMillisecond);

}  // namespace
