// The lossless bit reader against a plain bit-by-bit reading of the same
// bytes: any mix of field widths, refills and skips gives the same bits,
// zeros past the end, and an exhaustion flag that is set exactly when a bit
// past the end has been consumed and stays set.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bit_reader.h"

namespace dovrin {
namespace {

// Bits [pos, pos + n) of `bytes`, first bit lowest; zero past the end.
uint32_t BitsAt(const std::vector<uint8_t>& bytes, size_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const size_t bit = pos + static_cast<size_t>(i);
    if (bit / 8 < bytes.size() && (bytes[bit / 8] >> (bit % 8) & 1)) v |= 1u << i;
  }
  return v;
}

TEST(BitReader, MatchesBitByBitReadingUpToAndPastTheEnd) {
  std::mt19937 rng(7);
  // Sizes around the eight-byte loads, where refilling switches from words
  // to single bytes.
  for (size_t size = 0; size <= 40; ++size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message() << "size " << size << " trial " << trial);
      BitReader br(bytes.data(), bytes.size());
      size_t pos = 0;
      while (pos < size * 8 + 100) {
        switch (rng() % 4) {
          case 0: {
            const int n = static_cast<int>(rng() % 25);
            ASSERT_EQ(br.ReadBits(n), BitsAt(bytes, pos, n)) << "field of " << n << " at " << pos;
            pos += static_cast<size_t>(n);
            break;
          }
          case 1:
            // Refilling a window that is already full changes nothing.
            br.Fill();
            br.Fill();
            ASSERT_EQ(br.Peek() & 0x7FFF, BitsAt(bytes, pos, 15)) << "at " << pos;
            break;
          case 2:
            br.Reserve(static_cast<int>(rng() % 57));
            break;
          default: {
            // The decoding pattern: a refill, then up to 15 bits peeked
            // and skipped.
            br.Fill();
            const int n = static_cast<int>(rng() % 16);
            ASSERT_EQ(br.Peek() & ((1u << n) - 1), BitsAt(bytes, pos, n)) << "at " << pos;
            br.Skip(n);
            pos += static_cast<size_t>(n);
            break;
          }
        }
        ASSERT_EQ(br.Exhausted(), pos > size * 8) << "after " << pos << " bits";
      }
    }
  }
}

}  // namespace
}  // namespace dovrin
