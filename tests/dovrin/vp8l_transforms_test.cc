// The inverse transforms of lossless streams at every SIMD level against
// the scalar kernels, on random rows: every predictor mode in blocks of
// every size, cross-colour elements, and colour indexing at every packing
// (expanded in place, as the decoder does). Row widths cover the vector
// loops, their tails and rows shorter than one vector.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "simd_levels.h"
#include "vp8l_transforms.h"

namespace dovrin {
namespace {

using Row = std::vector<uint32_t>;

struct Fixture {
  Transform t;
  Row data;  // sub-image or palette
};

Fixture MakeTransform(TransformType type, int bits, int width, std::mt19937* rng) {
  Fixture f;
  f.t.type = type;
  f.t.bits = bits;
  f.t.width = width;
  if (type == kColorIndexing) {
    f.data.assign(256, 0);
    const int colours = 1 + static_cast<int>((*rng)() % (bits == 0 ? 256 : (1u << (8 >> bits))));
    for (int i = 0; i < colours; ++i) f.data[i] = (*rng)();
  } else {
    f.t.sub_width = ((width - 1) >> bits) + 1;
    f.data.resize(static_cast<size_t>(f.t.sub_width) * 4);
    for (uint32_t& e : f.data) e = (*rng)();
  }
  f.t.data = f.data.data();
  return f;
}

Row RandomRow(int width, std::mt19937* rng) {
  Row r(static_cast<size_t>(width));
  for (uint32_t& p : r) p = (*rng)();
  return r;
}

// Runs `op` on copies of `row` at every level; all must equal the scalar.
template <typename Op>
void ExpectLevelsAgree(const Row& row, Op op) {
  Row want;
  for (SimdLevel level : simd_test::Levels()) {
    SCOPED_TRACE(SimdLevelName(level));
    simd_test::ScopedSimdLevel use(level);
    Row got = row;
    op(&got);
    if (level == SimdLevel::kScalar) {
      want = got;
    } else {
      ASSERT_EQ(got, want);
    }
  }
}

constexpr int kWidths[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 64, 100, 257};

TEST(Vp8lTransforms, PredictorEveryMode) {
  std::mt19937 rng(1);
  for (int width : kWidths) {
    for (int bits = 2; bits <= 5; ++bits) {
      for (int mode = 0; mode < 16; ++mode) {
        SCOPED_TRACE(testing::Message() << "width " << width << " bits " << bits << " mode " << mode);
        Fixture f = MakeTransform(kPredictor, bits, width, &rng);
        // One mode for the whole row but the second block, which mixes in
        // a random one so that spans of different modes meet.
        for (size_t i = 0; i < f.data.size(); ++i) {
          const uint32_t m = i % static_cast<size_t>(f.t.sub_width) == 1 ? rng() % 16 : mode;
          f.data[i] = (f.data[i] & ~0xF00u) | (m << 8);
        }
        const Row above = RandomRow(width, &rng);
        ExpectLevelsAgree(RandomRow(width, &rng), [&](Row* r) {
          InversePredictorRow(f.t, 1 << bits, above.data(), r->data());
        });
        ExpectLevelsAgree(RandomRow(width, &rng), [&](Row* r) {
          InversePredictorRow(f.t, 0, above.data(), r->data());
        });
      }
    }
  }
}

TEST(Vp8lTransforms, CrossColorAndAddGreen) {
  std::mt19937 rng(2);
  for (int width : kWidths) {
    for (int bits = 2; bits <= 4; ++bits) {
      SCOPED_TRACE(testing::Message() << "width " << width << " bits " << bits);
      const Fixture f = MakeTransform(kCrossColor, bits, width, &rng);
      ExpectLevelsAgree(RandomRow(width, &rng),
                        [&](Row* r) { InverseCrossColorRow(f.t, 3, r->data()); });
    }
    ExpectLevelsAgree(RandomRow(width, &rng), [&](Row* r) { AddGreenRow(r->data(), width); });
  }
}

TEST(Vp8lTransforms, ColorIndexEveryPacking) {
  std::mt19937 rng(3);
  for (int width : kWidths) {
    for (int bits = 0; bits <= 3; ++bits) {
      SCOPED_TRACE(testing::Message() << "width " << width << " bits " << bits);
      const Fixture f = MakeTransform(kColorIndexing, bits, width, &rng);
      // The packed row at the start of the row buffer, expanded in place.
      const int packed_width = ((width - 1) >> bits) + 1;
      Row row = RandomRow(width, &rng);
      for (int i = packed_width; i < width; ++i) row[i] = 0xdeadbeef;
      ExpectLevelsAgree(row, [&](Row* r) { ColorIndexRow(f.t, r->data(), r->data()); });
    }
  }
}

}  // namespace
}  // namespace dovrin
