#include "vp8l_enc_prefix.h"

#include <algorithm>
#include <cstring>

namespace dovrin {
namespace {

constexpr int kMaxNodes = 2 * kMaxGreenAlphabet;

// One Huffman build over the used symbols, with every count raised to at
// least `floor`. Returns the longest length.
int HuffmanLengths(const uint32_t* counts, int n, uint32_t floor, uint8_t* lengths) {
  struct Leaf {
    uint64_t weight;
    int symbol;
  };
  Leaf leaves[kMaxGreenAlphabet];
  int m = 0;
  for (int s = 0; s < n; ++s) {
    if (counts[s] == 0) continue;
    leaves[m++] = Leaf{counts[s] < floor ? floor : counts[s], s};
  }
  std::sort(leaves, leaves + m, [](const Leaf& a, const Leaf& b) {
    return a.weight != b.weight ? a.weight < b.weight : a.symbol < b.symbol;
  });
  // Two queues: sorted leaves and internal nodes, made in increasing
  // weight order, so the two lightest are always at the queue fronts.
  uint64_t weight[kMaxNodes];
  int16_t parent[kMaxNodes];
  if (m < 2) return 1;  // callers pass at least two used symbols
  for (int i = 0; i < m; ++i) weight[i] = leaves[i].weight;
  int next_leaf = 0;
  int next_inner = m;
  int made = m;
  auto take = [&]() {
    if (next_leaf < m && (next_inner >= made || weight[next_leaf] <= weight[next_inner])) {
      return next_leaf++;
    }
    return next_inner++;
  };
  for (int k = 0; k + 1 < m; ++k) {
    const int a = take();
    const int b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<int16_t>(made);
    ++made;
  }
  uint8_t depth[kMaxNodes];
  depth[made - 1] = 0;
  int longest = 0;
  for (int i = made - 2; i >= 0; --i) {
    depth[i] = static_cast<uint8_t>(depth[parent[i]] + 1);
  }
  for (int i = 0; i < m; ++i) {
    lengths[leaves[i].symbol] = depth[i];
    if (depth[i] > longest) longest = depth[i];
  }
  return longest;
}

// Code words from lengths by the canonical rule, bit-reversed.
void CanonicalWords(const uint8_t* lengths, int n, uint16_t* words) {
  int count[kMaxCodeLength + 1] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint32_t next[kMaxCodeLength + 2] = {};
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (len == 0) {
      words[s] = 0;
      continue;
    }
    uint32_t c = next[len]++;
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) {
      r = (r << 1) | (c & 1);
      c >>= 1;
    }
    words[s] = static_cast<uint16_t>(r);
  }
}

struct Token {
  uint8_t symbol;  // 0..18
  uint8_t extra;   // value of the extra bits of 16, 17 and 18
};

// Code lengths [0, end) as tokens: literal lengths, 16 (repeat the last
// nonzero length 3..6 times), 17 (3..10 zeros) and 18 (11..138 zeros).
int Tokenize(const uint8_t* lengths, int end, Token* tokens) {
  int count = 0;
  int previous = 8;  // token 16 repeats 8 before any nonzero length
  int i = 0;
  while (i < end) {
    const int value = lengths[i];
    int run = 1;
    while (i + run < end && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const int r = run < 138 ? run : 138;
        tokens[count++] = Token{18, static_cast<uint8_t>(r - 11)};
        run -= r;
      }
      if (run >= 3) {
        tokens[count++] = Token{17, static_cast<uint8_t>(run - 3)};
        run = 0;
      }
      while (run-- > 0) tokens[count++] = Token{0, 0};
      continue;
    }
    if (value != previous) {
      tokens[count++] = Token{static_cast<uint8_t>(value), 0};
      previous = value;
      --run;
    }
    while (run >= 3) {
      const int r = run < 6 ? run : 6;
      tokens[count++] = Token{16, static_cast<uint8_t>(r - 3)};
      run -= r;
    }
    while (run-- > 0) tokens[count++] = Token{static_cast<uint8_t>(value), 0};
  }
  return count;
}

constexpr int kTokenExtraBits[kCodeLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 2, 3, 7};

void WriteNormalCode(BitWriter& bw, const uint8_t* lengths, int n) {
  int end = n;
  while (end > 0 && lengths[end - 1] == 0) --end;
  Token tokens[kMaxGreenAlphabet];
  int num_tokens = Tokenize(lengths, end, tokens);
  // Trailing zeros are dropped by sending the token count; that needs at
  // least two tokens.
  bool trimmed = end < n;
  if (trimmed && num_tokens < 2) {
    num_tokens = Tokenize(lengths, n, tokens);
    trimmed = false;
  }
  uint32_t token_counts[kCodeLengthCodes] = {};
  for (int i = 0; i < num_tokens; ++i) ++token_counts[tokens[i].symbol];
  uint8_t cl_lengths[kCodeLengthCodes] = {};
  BuildCodeLengths(token_counts, kCodeLengthCodes, kMaxCodeLengthCodeLength, cl_lengths);
  int used = 0;
  for (uint32_t c : token_counts) used += c != 0;
  uint16_t cl_words[kCodeLengthCodes];
  CanonicalWords(cl_lengths, kCodeLengthCodes, cl_words);
  uint8_t cl_bits[kCodeLengthCodes];
  for (int i = 0; i < kCodeLengthCodes; ++i) cl_bits[i] = used == 1 ? 0 : cl_lengths[i];

  int num_cl = kCodeLengthCodes;
  while (num_cl > 4 && cl_lengths[kCodeLengthOrder[num_cl - 1]] == 0) --num_cl;
  bw.PutBits(0, 1);  // normal code
  bw.PutBits(static_cast<uint32_t>(num_cl - 4), 4);
  for (int i = 0; i < num_cl; ++i) bw.PutBits(cl_lengths[kCodeLengthOrder[i]], 3);
  if (trimmed) {
    const uint32_t value = static_cast<uint32_t>(num_tokens - 2);
    int nb = 2;
    while (nb < 16 && (value >> nb) != 0) nb += 2;
    bw.PutBits(1, 1);
    bw.PutBits(static_cast<uint32_t>((nb - 2) / 2), 3);
    bw.PutBits(value, nb);
  } else {
    bw.PutBits(0, 1);
  }
  for (int i = 0; i < num_tokens; ++i) {
    const Token t = tokens[i];
    bw.PutBits(cl_words[t.symbol], cl_bits[t.symbol]);
    bw.PutBits(t.extra, kTokenExtraBits[t.symbol]);
  }
}

}  // namespace

void BuildCodeLengths(const uint32_t* counts, int n, int max_length, uint8_t* lengths) {
  if (n <= 0 || n > kMaxGreenAlphabet) return;
  memset(lengths, 0, static_cast<size_t>(n));
  int used = 0;
  uint32_t smallest = UINT32_MAX;
  for (int s = 0; s < n; ++s) {
    if (counts[s] == 0) continue;
    ++used;
    if (counts[s] < smallest) smallest = counts[s];
  }
  if (used == 0) return;
  if (used == 1) {
    for (int s = 0; s < n; ++s) lengths[s] = counts[s] != 0 ? 1 : 0;
    return;
  }
  // Raising the smallest counts flattens the tree; with all counts equal
  // the depth is ceil(log2(used)) <= 12, so this ends.
  uint32_t floor = 0;
  while (HuffmanLengths(counts, n, floor, lengths) > max_length) {
    floor = floor == 0 ? smallest * 2 : floor * 2;
  }
}

void WritePrefixCode(BitWriter& bw, const uint32_t* counts, int n, SymbolCodes out) {
  if (n <= 0 || n > kMaxGreenAlphabet) return;
  int used = 0;
  int symbols[3] = {0, 0, 0};
  for (int s = 0; s < n && used < 3; ++s) {
    if (counts[s] != 0) symbols[used++] = s;
  }
  memset(out.bits, 0, static_cast<size_t>(n));
  if (used <= 2 && symbols[used == 0 ? 0 : used - 1] < 256) {
    // Simple code: one or two symbols below 256. A lone symbol costs no
    // bits; two get one bit each, the smaller value the 0.
    const int s0 = symbols[0];
    const bool first8 = s0 > 1;
    bw.PutBits(1, 1);
    bw.PutBits(used == 2 ? 1 : 0, 1);
    bw.PutBits(first8 ? 1 : 0, 1);
    bw.PutBits(static_cast<uint32_t>(s0), first8 ? 8 : 1);
    if (used == 2) {
      bw.PutBits(static_cast<uint32_t>(symbols[1]), 8);
      out.bits[s0] = 1;
      out.words[s0] = 0;
      out.bits[symbols[1]] = 1;
      out.words[symbols[1]] = 1;
    }
    return;
  }
  uint8_t lengths[kMaxGreenAlphabet];
  BuildCodeLengths(counts, n, kMaxCodeLength, lengths);
  WriteNormalCode(bw, lengths, n);
  CanonicalWords(lengths, n, out.words);
  if (used > 1) memcpy(out.bits, lengths, static_cast<size_t>(n));
}

float EstimateCodeBits(const uint32_t* counts, int n) {
  uint32_t total = 0;
  float sum_slog = 0.0f;
  int used = 0;
  int runs = 0;  // changes between used and unused, a proxy for the header
  bool last_used = false;
  for (int s = 0; s < n; ++s) {
    const uint32_t c = counts[s];
    const bool is_used = c != 0;
    if (is_used) {
      total += c;
      sum_slog += FastSLog2(c);
      ++used;
    }
    runs += is_used != last_used;
    last_used = is_used;
  }
  if (used <= 1) return used == 0 ? 4.0f : 12.0f;
  const float entropy = FastSLog2(total) - sum_slog;
  // About 3 bits per used length and 6 bits per run of zeros.
  return entropy + 20.0f + 3.0f * static_cast<float>(used) + 3.0f * static_cast<float>(runs);
}

}  // namespace dovrin
