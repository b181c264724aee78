// Prefix codes as the encoder writes them, read back symbol by symbol: the
// tables the decoder builds must give every symbol and consume exactly its
// code word, including words longer than the root table, which go through
// second-level tables of several widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bit_reader.h"
#include "bitstream_decoder.h"
#include "vp8l_enc_bit_writer.h"
#include "vp8l_enc_prefix.h"
#include "vp8l_format.h"
#include "vp8l_huffman.h"

namespace dovrin {
namespace {

using Counts = std::vector<uint32_t>;

// Counts falling off steeply over the first symbols and flat after them:
// the rare symbols get code words of up to 15 bits.
Counts Skewed(int n, int used) {
  Counts c(static_cast<size_t>(n));
  for (int s = 0; s < used && s < n; ++s) {
    c[static_cast<size_t>(s)] = 1 + (s < 24 ? 1u << (24 - s) : 0);
  }
  return c;
}

Counts Only(int n, std::vector<int> symbols) {
  Counts c(static_cast<size_t>(n));
  for (int s : symbols) c[static_cast<size_t>(s)] = 5;
  return c;
}

TEST(Vp8lPrefixCodes, EncodedSymbolsReadBack) {
  struct Case {
    const char* what;
    int cache_bits;
    // Green, red, blue, alpha, distance.
    Counts counts[5];
  };
  const int green = kNumLiteralCodes + kNumLengthCodes;
  const int green_cached = green + (1 << 10);
  const Case kCases[] = {
      {"long codes everywhere", 0,
       {Skewed(green, green), Skewed(256, 256), Skewed(256, 200), Skewed(256, 256),
        Skewed(kNumDistanceCodes, kNumDistanceCodes)}},
      {"wide green alphabet", 10,
       {Skewed(green_cached, green_cached), Skewed(256, 40), Only(256, {7}), Only(256, {255}),
        Skewed(kNumDistanceCodes, 30)}},
      {"codes of one and two symbols", 0,
       {Only(green, {3, 279}), Only(256, {0}), Only(256, {1, 2}), Only(256, {200}),
        Only(kNumDistanceCodes, {39})}},
  };
  std::mt19937 rng(11);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BitWriter bw(1 << 16);
    std::vector<uint8_t> bits[5];
    std::vector<uint16_t> words[5];
    std::vector<int> used[5];
    for (int k = 0; k < 5; ++k) {
      const int n = static_cast<int>(c.counts[k].size());
      bits[k].resize(static_cast<size_t>(n));
      words[k].resize(static_cast<size_t>(n));
      WritePrefixCode(bw, c.counts[k].data(), n, {bits[k].data(), words[k].data()});
      for (int s = 0; s < n; ++s) {
        if (c.counts[k][static_cast<size_t>(s)] != 0) used[k].push_back(s);
      }
    }
    // Every used symbol of every code once, then a random mix.
    std::vector<std::pair<int, int>> sent;
    for (int k = 0; k < 5; ++k) {
      for (int s : used[k]) sent.emplace_back(k, s);
    }
    for (int i = 0; i < 5000; ++i) {
      const int k = static_cast<int>(rng() % 5);
      sent.emplace_back(k, used[k][rng() % used[k].size()]);
    }
    for (const auto& [k, s] : sent) {
      bw.PutBits(words[k][static_cast<size_t>(s)], bits[k][static_cast<size_t>(s)]);
    }
    const size_t total_bits = bw.BitCount();
    uint8_t* stream = nullptr;
    size_t size = 0;
    ASSERT_EQ(bw.Finish(&stream, &size), BitstreamOk);
    std::vector<uint8_t> bytes(stream, stream + size);
    WebPSafeFree(stream);

    BitReader br(bytes.data(), bytes.size());
    PrefixGroups groups;
    ASSERT_EQ(groups.Read(br, 1, c.cache_bits), BitstreamOk);
    const PrefixGroup& g = groups.groups()[0];
    size_t read_bits = 0;
    for (const auto& [k, s] : sent) {
      br.Fill();
      ASSERT_EQ(ReadSymbol(g.codes[k], br), s) << "code " << k;
      read_bits += bits[k][static_cast<size_t>(s)];
    }
    EXPECT_FALSE(br.Exhausted());
    // Whatever is left after the last symbol is the writer's padding: the
    // symbols consumed exactly their words.
    EXPECT_EQ(br.ReadBits(static_cast<int>((8 - total_bits % 8) % 8)), 0u);
    EXPECT_GE(total_bits, read_bits);
  }
}

}  // namespace
}  // namespace dovrin
