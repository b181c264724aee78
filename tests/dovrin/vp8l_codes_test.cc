// Prefix-code and backward-reference rules on streams written field by field:
// each invalid stream breaks exactly one rule next to a valid twin that
// differs only there, so a pass means the rule itself was checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <functional>
#include <vector>

#include "decoder_internal.h"
#include "vp8l_test_util.h"

namespace dovrin {
namespace {

class BitWriter {
 public:
  // Appends an n-bit field, least significant bit first.
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (used_ % 8));
      ++used_;
    }
  }
  // Zero bytes after the data, so that no rule check runs out of input.
  std::vector<uint8_t> Finish() {
    std::vector<uint8_t> out = bytes_;
    out.insert(out.end(), 8, 0);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

// Header, empty transform list, no colour cache, no meta codes.
void Start(BitWriter& w, int width, int height) {
  w.Put(0x2F, 8);
  w.Put(width - 1, 14);
  w.Put(height - 1, 14);
  w.Put(0, 1);  // alpha hint
  w.Put(0, 3);  // version
  w.Put(0, 1);  // no transform
  w.Put(0, 1);  // no colour cache
  w.Put(0, 1);  // no meta prefix codes
}

// A simple code of one symbol: costs no bits when read.
void OneSymbol(BitWriter& w, int symbol) {
  w.Put(1, 1);  // simple
  w.Put(0, 1);  // one symbol
  w.Put(1, 1);  // 8-bit symbol
  w.Put(symbol, 8);
}

// Puts max_tokens = `tokens` (2..65537) with the smallest field width.
void MaxTokens(BitWriter& w, int tokens) {
  w.Put(1, 1);
  int m = 0;
  while (tokens - 2 >= (1 << (2 + 2 * m))) ++m;
  w.Put(m, 3);
  w.Put(tokens - 2, 2 + 2 * m);
}

// A normal code whose code-length code is the single symbol `token`
// (1..15 or 18), so every token costs no code bits.
void UniformLengths(BitWriter& w, int token, int tokens) {
  static constexpr int kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  int index = 0;
  while (kOrder[index] != token) ++index;
  const int count = index + 1 < 4 ? 4 : index + 1;
  w.Put(0, 1);  // normal
  w.Put(count - 4, 4);
  for (int i = 0; i < count; ++i) w.Put(i == index ? 1 : 0, 3);
  if (tokens > 0) {
    MaxTokens(w, tokens);
  } else {
    w.Put(0, 1);  // as many tokens as the alphabet has symbols
  }
}

// A normal code whose code-length code holds tokens 1 and 18, one bit each:
// bit 0 is token 1 (a length of 1), bit 1 token 18 (a run of zeros).
void OnesAndZeroRuns(BitWriter& w, int tokens) {
  w.Put(0, 1);  // normal
  w.Put(0, 4);  // four code-length lengths, for 17, 18, 0 and 1
  w.Put(0, 3);
  w.Put(1, 3);
  w.Put(0, 3);
  w.Put(1, 3);
  if (tokens > 0) {
    MaxTokens(w, tokens);
  } else {
    w.Put(0, 1);
  }
}
void LengthOne(BitWriter& w) { w.Put(0, 1); }
void ZeroRun(BitWriter& w, int count) {  // 11..138
  w.Put(1, 1);
  w.Put(count - 11, 7);
}

Status Decode(const std::vector<uint8_t>& stream, int width) {
  uint32_t pixels[4] = {};
  const OutputTarget out{ArgbWords, reinterpret_cast<uint8_t*>(pixels), int64_t{width} * 4,
                         sizeof(pixels), false};
  return vp8l_test::DecodeStream(stream, out);
}

struct Case {
  const char* rule;
  std::function<void(BitWriter&, bool)> build;  // `broken` selects the invalid twin
  int width = 1;
};

const Case kCases[] = {
    {"an incomplete code",
     [](BitWriter& w, bool broken) {
       Start(w, 1, 1);
       UniformLengths(w, 2, broken ? 3 : 4);  // green: lengths 2,2,2(,2)
       for (int i = 0; i < 4; ++i) OneSymbol(w, 0);
       w.Put(0, 2);  // the pixel's green code word
     }},
    {"an over-subscribed code",
     [](BitWriter& w, bool broken) {
       Start(w, 1, 1);
       UniformLengths(w, 1, broken ? 3 : 2);  // green: lengths 1,1(,1)
       for (int i = 0; i < 4; ++i) OneSymbol(w, 0);
       w.Put(0, 1);
     }},
    {"max_tokens above the alphabet size",
     [](BitWriter& w, bool broken) {
       Start(w, 1, 1);
       for (int i = 0; i < 4; ++i) OneSymbol(w, 0);
       // Distance code, 40 symbols: only the first two tokens matter.
       UniformLengths(w, 1, broken ? 41 : 2);
     }},
    {"a zero run past the end of the alphabet",
     [](BitWriter& w, bool broken) {
       Start(w, 1, 1);
       for (int i = 0; i < 4; ++i) OneSymbol(w, 0);
       OnesAndZeroRuns(w, 0);  // distance code, 40 symbols
       LengthOne(w);
       LengthOne(w);
       ZeroRun(w, broken ? 39 : 38);
     }},
    {"a simple code symbol beyond the distance alphabet",
     [](BitWriter& w, bool broken) {
       Start(w, 1, 1);
       for (int i = 0; i < 4; ++i) OneSymbol(w, 0);
       OneSymbol(w, broken ? 40 : 39);
     }},
    {"a copy running past the last pixel",
     [](BitWriter& w, bool broken) {
       // A literal, then a copy of length 2 at distance 1: fits 3x1, not 2x1.
       Start(w, broken ? 2 : 3, 1);
       OnesAndZeroRuns(w, 4);  // green: symbols 0 and 257 (length 2), one bit each
       LengthOne(w);
       ZeroRun(w, 138);
       ZeroRun(w, 118);
       LengthOne(w);
       for (int i = 0; i < 3; ++i) OneSymbol(w, 0);
       OneSymbol(w, 13);  // distance prefix 13: 97 + 5 extra bits
       w.Put(0, 1);       // literal 0
       w.Put(1, 1);       // length symbol 257
       w.Put(24, 5);      // distance code 121, which is plain distance 1
     },
     3},
};

TEST(Vp8lCodes, EachRuleRejectsItsBrokenTwin) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rule);
    BitWriter valid, broken;
    c.build(valid, false);
    c.build(broken, true);
    EXPECT_EQ(Decode(valid.Finish(), c.width), BitstreamOk);
    EXPECT_EQ(Decode(broken.Finish(), c.width), BitstreamCorrupt);
  }
}

// A 4x4 image whose one-pixel entropy image names group `groups - 1`, so
// that `groups` groups are read, each with a green code of 2048 symbols of
// 11 bits (a 10-bit root table and 1024 tables behind it: about 12 KB).
// The pixels are 16 literals 0 of the last group.
std::vector<uint8_t> ManyLargeGroups(int groups) {
  BitWriter w;
  w.Put(0x2F, 8);
  w.Put(4 - 1, 14);
  w.Put(4 - 1, 14);
  w.Put(0, 1);   // alpha hint
  w.Put(0, 3);   // version
  w.Put(0, 1);   // no transform
  w.Put(1, 1);   // colour cache...
  w.Put(11, 4);  // ...of 2^11 entries: the green alphabet has 2328 symbols
  w.Put(1, 1);   // meta prefix codes...
  w.Put(0, 3);   // ...in blocks of 4x4: a 1x1 entropy image
  w.Put(0, 1);   // the entropy image has no colour cache
  const int last = groups - 1;
  OneSymbol(w, last & 0xFF);  // green: low byte of the group
  OneSymbol(w, last >> 8);    // red: high byte
  OneSymbol(w, 0);
  OneSymbol(w, 0);
  OneSymbol(w, 0);
  for (int g = 0; g < groups; ++g) {
    UniformLengths(w, 11, 2048);
    for (int i = 0; i < 4; ++i) OneSymbol(w, 0);
  }
  for (int i = 0; i < 16; ++i) w.Put(0, 11);
  return w.Finish();
}

TEST(Vp8lCodes, PrefixTablesBeyondTheirBudgetAreOutOfMemory) {
  // 12 KB a group: 20000 groups fit in the 256 MiB budget, 25000 do not.
  uint32_t pixels[16];
  const OutputTarget out{ArgbWords, reinterpret_cast<uint8_t*>(pixels), 16, sizeof(pixels), false};
  std::fill(std::begin(pixels), std::end(pixels), 0xDEADBEEFu);
  EXPECT_EQ(vp8l_test::DecodeStream(ManyLargeGroups(20000), out), BitstreamOk);
  for (uint32_t p : pixels) EXPECT_EQ(p, 0u);  // literal 0: transparent black
  EXPECT_EQ(vp8l_test::DecodeStream(ManyLargeGroups(25000), out), BitstreamNoMemory);
}

}  // namespace
}  // namespace dovrin
