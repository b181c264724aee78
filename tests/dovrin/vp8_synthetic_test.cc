// Synthetic key frames that exercise what encoder output rarely does: every
// header feature (segments in both modes, sharpness, both filter types,
// filter deltas, no skip flags, 1 to 8 partitions), random modes, and
// coefficients far beyond real data. The frame header is written with a
// boolean encoder; the macroblock data are random bits, which the decoder
// reads as random modes and tokens. The kernels of every SIMD level and
// the helper thread must give identical pixels.
#include <gtest/gtest.h>

#include <random>

#include "bitstream_decoder.h"
#include "simd_levels.h"
#include "vp8_dsp.h"
#include "vp8_tables.h"
#include "vp8_test_util.h"

namespace {

using vp8_test::ByteVec;

// The inverse of the decoder's boolean decoder.
class BoolEncoder {
 public:
  void Put(int bit, int prob) {
    const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(prob)) >> 8);
    if (bit) {
      bottom_ += split;
      range_ -= split;
    } else {
      range_ = split;
    }
    while (range_ < 128) {
      range_ <<= 1;
      if (bottom_ & (1u << 31)) {  // carry into the bytes already written
        size_t i = out_.size();
        while (i > 0 && out_[i - 1] == 255) out_[--i] = 0;
        if (i > 0) ++out_[i - 1];
      }
      bottom_ <<= 1;
      if (--bit_count_ == 0) {
        out_.push_back(static_cast<uint8_t>(bottom_ >> 24));
        bottom_ &= (1u << 24) - 1;
        bit_count_ = 8;
      }
    }
  }
  void Literal(uint32_t v, int n) {
    while (n-- > 0) Put((v >> n) & 1, 128);
  }
  void Optional(int v, int n) {  // flag, magnitude, sign
    Put(v != 0, 128);
    if (v == 0) return;
    Literal(static_cast<uint32_t>(v < 0 ? -v : v), n);
    Put(v < 0, 128);
  }
  // Pads with zero bits, so the decoder's look-ahead stays inside.
  ByteVec Finish() {
    for (int i = 0; i < 64; ++i) Put(0, 128);
    return out_;
  }

 private:
  ByteVec out_;
  uint32_t range_ = 255;
  uint32_t bottom_ = 0;
  int bit_count_ = 24;
};

struct Frame {
  ByteVec bytes;
  int width, height;
};

Frame MakeFrame(uint32_t seed, int width = 0, int height = 0) {
  std::mt19937 rng(seed);
  auto rnd = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  Frame f;
  f.width = width > 0 ? width : 1 + rnd(seed % 4 == 0 ? 8 : 90);
  // Every tenth frame is tall enough to slide the decoder's plane window.
  f.height = height > 0 ? height : (seed % 10 == 3 ? 260 + rnd(300) : 1 + rnd(seed % 4 == 1 ? 8 : 90));
  BoolEncoder e;
  e.Literal(0, 1);          // colour space
  e.Literal(rnd(2), 1);     // clamping type
  const bool seg = rnd(2);
  e.Put(seg, 128);
  if (seg) {
    const bool map = rnd(3) != 0, data = rnd(3) != 0;
    e.Put(map, 128);
    e.Put(data, 128);
    if (data) {
      e.Literal(rnd(2), 1);  // absolute or delta
      for (int s = 0; s < 4; ++s) e.Optional(rnd(255) - 127, 7);
      for (int s = 0; s < 4; ++s) e.Optional(rnd(127) - 63, 6);
    }
    if (map) {
      for (int i = 0; i < 3; ++i) {
        const bool sent = rnd(2);
        e.Put(sent, 128);
        if (sent) e.Literal(rnd(256), 8);
      }
    }
  }
  e.Literal(rnd(2), 1);                       // filter type
  e.Literal(rnd(4) == 0 ? 0 : rnd(64), 6);    // level
  e.Literal(rnd(8), 3);                       // sharpness
  const bool adjust = rnd(2);
  e.Put(adjust, 128);
  if (adjust) {
    const bool update = rnd(4) != 0;
    e.Put(update, 128);
    if (update) {
      for (int i = 0; i < 8; ++i) e.Optional(rnd(127) - 63, 6);
    }
  }
  const int log2_parts = rnd(4);
  e.Literal(log2_parts, 2);
  e.Literal(rnd(128), 7);  // base quantizer index
  for (int i = 0; i < 5; ++i) e.Optional(rnd(31) - 15, 4);
  e.Literal(0, 1);  // refresh_entropy_probs
  // Some frames flatten the token probabilities, which makes the random
  // bits produce long blocks of large coefficients.
  const bool flat = rnd(2);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 11; ++l) {
          const bool upd = flat || rnd(50) == 0;
          e.Put(upd, dovrin::vp8::kCoeffUpdateProbs[i][j][k][l]);
          if (upd) e.Literal(flat ? 96 + rnd(64) : 1 + rnd(255), 8);
        }
  const bool skip = rnd(3) != 0;
  e.Literal(skip, 1);
  if (skip) e.Literal(rnd(256), 8);
  // Macroblock headers: random bits.
  const int mbs = ((f.width + 15) / 16) * ((f.height + 15) / 16);
  for (int i = 0; i < mbs * 120; ++i) e.Put(rnd(2), 128);
  const ByteVec first = e.Finish();

  const int parts = 1 << log2_parts;
  std::vector<ByteVec> tokens(parts);
  for (ByteVec& t : tokens) {
    t.resize(static_cast<size_t>(mbs) * 1400 / parts + 64);
    for (uint8_t& b : t) b = static_cast<uint8_t>(rng());
  }
  ByteVec& out = f.bytes;
  const uint32_t tag = (static_cast<uint32_t>(first.size()) << 5) | 0x10 | (rnd(4) << 1);
  out = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag >> 16),
         0x9d, 0x01, 0x2a,
         static_cast<uint8_t>(f.width), static_cast<uint8_t>(f.width >> 8),
         static_cast<uint8_t>(f.height), static_cast<uint8_t>(f.height >> 8)};
  out.insert(out.end(), first.begin(), first.end());
  for (int p = 0; p + 1 < parts; ++p) {
    const size_t n = tokens[p].size();
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n >> 16));
  }
  for (const ByteVec& t : tokens) out.insert(out.end(), t.begin(), t.end());
  return f;
}

TEST(Vp8Synthetic, KernelsAndThreadsAgree) {
  int decoded = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    const Frame f = MakeFrame(seed);
    for (PixelLayout layout : {YuvPlanes, RedFirstPremultiplied}) {
      const auto best = vp8_test::Decode(f.bytes, {}, layout);
      const auto threaded = vp8_test::Decode(f.bytes, {}, layout, true);
      ASSERT_EQ(best.status, threaded.status);
      if (best.status == BitstreamOk) {
        ASSERT_TRUE(best.pixels == threaded.pixels);
      }
      for (dovrin::SimdLevel level : simd_test::Levels()) {
        SCOPED_TRACE(dovrin::SimdLevelName(level));
        simd_test::ScopedSimdLevel use(level);
        const auto d = vp8_test::Decode(f.bytes, {}, layout);
        ASSERT_EQ(d.status, best.status);
        if (best.status == BitstreamOk) {
          ASSERT_TRUE(d.pixels == best.pixels);
        }
      }
      decoded += layout == YuvPlanes && best.status == BitstreamOk;
    }
  }
  // Nearly every frame has enough token bytes to decode completely.
  EXPECT_GT(decoded, 250);
}

// The largest dimensions, in thin frames: one macroblock row or column.
TEST(Vp8Synthetic, ExtremeSizes) {
  const int kSizes[][2] = {{16383, 1}, {1, 16383}, {16383, 17}};
  for (const auto& size : kSizes) {
    SCOPED_TRACE(size[0]);
    const Frame f = MakeFrame(7, size[0], size[1]);
    const auto planes = vp8_test::Decode(f.bytes, {}, YuvPlanes);
    const auto threaded = vp8_test::Decode(f.bytes, {}, YuvPlanes, true);
    ASSERT_EQ(planes.status, BitstreamOk);
    EXPECT_TRUE(planes.pixels == threaded.pixels);
    EXPECT_EQ(vp8_test::Decode(f.bytes, {}, BlueFirstStraight).status, BitstreamOk);
  }
}

}  // namespace
