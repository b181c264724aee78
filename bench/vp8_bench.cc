// Lossy decoding throughput on the 4000x3000 photo: to Y/U/V planes and to
// RGBA with smooth upsampling, on one thread and with the helper thread, and
// at each SIMD level.
// Reported as pixels per second (megapixels: divide by 1e6).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder_internal.h"
#include "vp8_dsp.h"
#include "../tests/common/sha256.h"

namespace {

// VP8 chunk payload, its parsed header and size, and whether the decode matched the reference
// digests; error explains why not.
struct Input {
  std::vector<uint8_t> vp8;
  dovrin::ImageHeader header;
  int width = 0;
  int height = 0;
  bool ok = false;
  std::string error;
};

// Returns the rest of the line after "\nkey ", or empty when the key is absent; an empty value
// matches no digest, so the check then fails. Example: "\ny-sha256 abc\n" with key y-sha256 gives
// "abc".
std::string ExpectValue(const std::string& text, const std::string& key) {
  size_t pos = text.find("\n" + key + " ");
  if (pos == std::string::npos) return "";
  pos += key.size() + 2;
  return text.substr(pos, text.find('\n', pos) - pos);
}

// Loads the VP8 chunk and checks the decoded planes once against the
// reference digests, so a wrong decoder never gets timed.
Input LoadInput() {
  Input in;
  const std::string path = std::string(BENCH_DATA_DIR) + "/size_4000x3000.webp";
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), {});
  // An unopened file yields no bytes, so it is reported as missing here.
  if (file.size() < 20) {
    in.error = "missing " + path;
    return in;
  }
  dovrin::ChunkWalker chunks(file, dovrin::kRiffHeaderSize, file.size());
  dovrin::ChunkHeader c;
  // The walk stops at a truncated payload; when there are several VP8 chunks, the last one read
  // wins because assign overwrites.
  while (chunks.Next(&c)) {
    const dovrin::Bytes payload = dovrin::PayloadOf(file, c);
    if (payload.size() < c.size) break;
    if (c.Is(dovrin::kTagVp8)) in.vp8.assign(payload.begin(), payload.end());
  }
  dovrin::ImageHeader h;
  if (dovrin::ReadVp8Header(dovrin::Bytes(in.vp8.data(), in.vp8.size()), &h) != BitstreamOk) {
    in.error = "no VP8 frame";
    return in;
  }
  in.header = h;
  in.width = h.width;
  in.height = h.height;
  const size_t ys = static_cast<size_t>(h.width) * h.height;
  // Chroma planes are half size, rounded up. Example: 4000x3000 gives ys 12,000,000 and cs
  // 2000*1500 = 3,000,000, so 18,000,000 bytes in all.
  const size_t cs = static_cast<size_t>((h.width + 1) / 2) * ((h.height + 1) / 2);
  std::vector<uint8_t> planes(ys + 2 * cs);
  dovrin::OutputTarget out{YuvPlanes, planes.data(), 0, planes.size(), false};
  if (dovrin::DecodeVp8(dovrin::Bytes(in.vp8.data(), in.vp8.size()), h, {}, out) != BitstreamOk) {
    in.error = "decode failed";
    return in;
  }
  std::ifstream ef(path + ".expect");
  const std::string expect((std::istreambuf_iterator<char>(ef)), {});
  // The Y, U and V planes are hashed separately against their keys, so any plane that differs
  // leaves ok false.
  if (testing_sha256::Sha256Hex(planes.data(), ys) != ExpectValue(expect, "y-sha256") ||
      testing_sha256::Sha256Hex(planes.data() + ys, cs) != ExpectValue(expect, "u-sha256") ||
      testing_sha256::Sha256Hex(planes.data() + ys + cs, cs) != ExpectValue(expect, "v-sha256")) {
    in.error = "planes differ from the reference";
    return in;
  }
  in.ok = true;
  return in;
}

const Input& GetInput() {
  // The static local runs LoadInput once, on first use, and every benchmark here shares it, so
  // loading and the digest check happen once per process.
  static const Input input = LoadInput();
  return input;
}

void DecodeLossy(benchmark::State& state, PixelLayout layout, bool threaded,
                 dovrin::SimdLevel level = dovrin::CpuSimdLevel()) {
  const Input& in = GetInput();
  if (!in.ok) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  // The SIMD level is process-wide; it is set back to the CPU's own level after the loop, so later
  // benchmarks do not inherit a forced level.
  dovrin::SetSimdLevel(level);
  const size_t pixels = static_cast<size_t>(in.width) * in.height;
  // YUV output takes at most width*height*1.5 bytes, so pixels*2 covers it; RGBA takes 4 bytes a
  // pixel. The stride is width*4 in both cases.
  std::vector<uint8_t> buffer(layout == YuvPlanes ? pixels * 2 : pixels * 4);
  dovrin::OutputTarget out{layout, buffer.data(), static_cast<int64_t>(in.width) * 4,
                           buffer.size(), threaded};
  for (auto _ : state) {
    const auto s = dovrin::DecodeVp8(dovrin::Bytes(in.vp8.data(), in.vp8.size()), in.header, {}, out);
    if (s != BitstreamOk) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  dovrin::SetSimdLevel(dovrin::CpuSimdLevel());
  // Items are pixels, so the rate is pixels per second. Example: 12,000,000 items per iteration
  // for 4000x3000.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
}

void BM_Vp8Planes(benchmark::State& s) { DecodeLossy(s, YuvPlanes, false); }
void BM_Vp8Rgba(benchmark::State& s) { DecodeLossy(s, RedFirstStraight, false); }
void BM_Vp8PlanesThreaded(benchmark::State& s) { DecodeLossy(s, YuvPlanes, true); }
void BM_Vp8RgbaThreaded(benchmark::State& s) { DecodeLossy(s, RedFirstStraight, true); }
// Each SIMD level this CPU runs (0 scalar, 1 SSE2, 2 SSSE3, 3 SSE4.1, 4 AVX2).
void BM_Vp8PlanesLevel(benchmark::State& s) {
  DecodeLossy(s, YuvPlanes, false, static_cast<dovrin::SimdLevel>(s.range(0)));
}
void BM_Vp8RgbaLevel(benchmark::State& s) {
  DecodeLossy(s, RedFirstStraight, false, static_cast<dovrin::SimdLevel>(s.range(0)));
}
// Adds one argument for each level from 0 to SupportedSimdLevels()-1.
void Levels(benchmark::internal::Benchmark* b) {
  for (int l = 0; l < dovrin::SupportedSimdLevels(); ++l) b->Arg(l);
}

// Real time is used so that the helper thread's work shows in wall time rather than only the main
// thread's CPU time.
BENCHMARK(BM_Vp8Planes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vp8Rgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vp8PlanesThreaded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vp8RgbaThreaded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vp8PlanesLevel)->Apply(Levels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vp8RgbaLevel)->Apply(Levels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
