#include "vp8l_enc_backward_refs.h"

#include <cstring>

namespace dovrin {
namespace {

constexpr int kHashBits = 18;
constexpr int kMinCopy = 3;
// A match this long at one position is taken as the match at the next one
// too (one pixel shorter) instead of searching again: long runs would make
// every search compare thousands of pixels.
constexpr int kReuseLength = 32;
// Lengths the shortest path tries at each position beyond the longest one.
constexpr int kPathLengths = 48;

inline uint32_t PairHash(const uint32_t* p) {
  const uint64_t key = (static_cast<uint64_t>(p[1]) << 32 | p[0]) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(key >> (64 - kHashBits));
}

inline int MatchLength(const uint32_t* a, const uint32_t* b, int max) {
  int n = 0;
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

struct Match {
  int length = 0;
  uint32_t distance = 0;
};

// Recent-first chains of earlier positions with the same pixel-pair hash.
class HashChain {
 public:
  [[nodiscard]] bool Init(size_t pixels) {
    if (!head_.Allocate(size_t{1} << kHashBits) || !prev_.Allocate(pixels)) return false;
    memset(head_.get(), 0xFF, (size_t{1} << kHashBits) * sizeof(int32_t));
    return true;
  }
  void Insert(const uint32_t* argb, size_t pos, size_t total) {
    if (pos + 1 >= total) return;
    const uint32_t h = PairHash(argb + pos);
    prev_[pos] = head_[h];
    head_[h] = static_cast<int32_t>(pos);
  }
  // Longest match at `pos` among the previous pixel, the pixel above and
  // `depth` chain entries. `pos` must not be inserted yet.
  Match Find(const uint32_t* argb, size_t pos, size_t total, int width, int depth) const {
    Match best;
    const int max = static_cast<int>(total - pos < kMaxCopyLength ? total - pos : kMaxCopyLength);
    const uint32_t* cur = argb + pos;
    auto try_distance = [&](size_t dist) {
      const uint32_t* src = cur - dist;
      if (best.length >= max || src[best.length] != cur[best.length]) return;
      const int len = MatchLength(cur, src, max);
      if (len > best.length) {
        best.length = len;
        best.distance = static_cast<uint32_t>(dist);
      }
    };
    if (pos >= 1) try_distance(1);
    if (pos >= static_cast<size_t>(width)) try_distance(static_cast<size_t>(width));
    if (depth == 0 || pos + 1 >= total) return best;
    int32_t cand = head_[PairHash(cur)];
    const size_t min_pos = pos > kMaxCopyDistance ? pos - kMaxCopyDistance : 0;
    for (int step = 0; cand >= 0 && step < depth && best.length < max; ++step) {
      const size_t c = static_cast<size_t>(cand);
      if (c < min_pos) break;
      try_distance(pos - c);
      cand = prev_[c];
    }
    return best;
  }

 private:
  SafeArray<int32_t> head_;
  SafeArray<int32_t> prev_;
};

// The fastest search: runs of the previous pixel and copies of the row
// above, no hashing.
void RunsAndRows(const uint32_t* argb, int width, size_t total, BackwardRefs* refs) {
  size_t n = 0;
  size_t pos = 0;
  const size_t w = static_cast<size_t>(width);
  PixOrCopy* out = refs->items.get();
  while (pos < total) {
    const int max = static_cast<int>(total - pos < kMaxCopyLength ? total - pos : kMaxCopyLength);
    int run = 0;
    int above = 0;
    if (pos >= 1 && argb[pos] == argb[pos - 1]) run = MatchLength(argb + pos, argb + pos - 1, max);
    if (pos >= w && run < max && argb[pos] == argb[pos - w]) {
      above = MatchLength(argb + pos, argb + pos - w, max);
    }
    if (run >= kMinCopy && run >= above) {
      out[n++] = PixOrCopy{static_cast<uint32_t>(DistanceToCode(width, 1)),
                           static_cast<uint16_t>(run)};
      pos += static_cast<size_t>(run);
    } else if (above >= kMinCopy) {
      out[n++] = PixOrCopy{static_cast<uint32_t>(DistanceToCode(width, static_cast<uint32_t>(w))),
                           static_cast<uint16_t>(above)};
      pos += static_cast<size_t>(above);
    } else {
      out[n++] = PixOrCopy{argb[pos], 0};
      ++pos;
    }
  }
  refs->count = n;
}

void Greedy(const uint32_t* argb, int width, size_t total, int depth, HashChain& chain,
            BackwardRefs* refs) {
  size_t n = 0;
  size_t pos = 0;
  PixOrCopy* out = refs->items.get();
  while (pos < total) {
    const Match m = chain.Find(argb, pos, total, width, depth);
    if (m.length >= kMinCopy) {
      out[n++] = PixOrCopy{static_cast<uint32_t>(DistanceToCode(width, m.distance)),
                           static_cast<uint16_t>(m.length)};
      for (int k = 0; k < m.length; ++k) chain.Insert(argb, pos + static_cast<size_t>(k), total);
      pos += static_cast<size_t>(m.length);
    } else {
      out[n++] = PixOrCopy{argb[pos], 0};
      chain.Insert(argb, pos, total);
      ++pos;
    }
  }
  refs->count = n;
}

// Bit costs of literals, lengths and distance codes, estimated from the
// symbol frequencies of an earlier choice.
struct CostModel {
  float green[kNumLiteralCodes + kNumLengthCodes];
  float red[256];
  float blue[256];
  float alpha[256];
  float distance[kNumDistanceCodes];

  static void Fill(const uint32_t* counts, int n, float* cost) {
    uint32_t total = 0;
    for (int i = 0; i < n; ++i) total += counts[i];
    // Unseen symbols are not free: they cost as if seen a fraction of once.
    const float log_total = FastLog2(total + 1);
    for (int i = 0; i < n; ++i) {
      cost[i] = counts[i] == 0 ? log_total + 2.0f : log_total - FastLog2(counts[i]);
    }
  }

  void Build(const BackwardRefs& refs) {
    uint32_t g[kNumLiteralCodes + kNumLengthCodes] = {};
    uint32_t r[256] = {}, b[256] = {}, a[256] = {}, d[kNumDistanceCodes] = {};
    for (size_t i = 0; i < refs.count; ++i) {
      const PixOrCopy t = refs.items[i];
      if (IsCopy(t)) {
        ++g[kNumLiteralCodes + SplitPrefix(t.length).symbol];
        ++d[SplitPrefix(t.value).symbol];
      } else {
        ++a[t.value >> 24];
        ++r[(t.value >> 16) & 0xFF];
        ++g[(t.value >> 8) & 0xFF];
        ++b[t.value & 0xFF];
      }
    }
    Fill(g, kNumLiteralCodes + kNumLengthCodes, green);
    Fill(r, 256, red);
    Fill(b, 256, blue);
    Fill(a, 256, alpha);
    Fill(d, kNumDistanceCodes, distance);
  }

  float Literal(uint32_t p) const {
    return alpha[p >> 24] + red[(p >> 16) & 0xFF] + green[(p >> 8) & 0xFF] + blue[p & 0xFF];
  }
  float Length(int length) const {
    const PrefixSplit s = SplitPrefix(static_cast<uint32_t>(length));
    return green[kNumLiteralCodes + s.symbol] + static_cast<float>(s.extra_bits);
  }
  float Distance(uint32_t code) const {
    const PrefixSplit s = SplitPrefix(code);
    return distance[s.symbol] + static_cast<float>(s.extra_bits);
  }
};

// Shortest path through the image where each step is a literal or a copy
// (from the longest match found at its start, or any shorter length of it)
// and weighs its estimated bits. `matches` holds the longest match per
// position; `cost` and `step` are scratch of total + 1 entries.
void ShortestPath(const uint32_t* argb, int width, size_t total, const Match* matches,
                  const CostModel& model, float* cost, uint16_t* step, BackwardRefs* refs) {
  float length_cost[kMaxCopyLength + 1];
  for (int k = 1; k <= kMaxCopyLength; ++k) length_cost[k] = model.Length(k);
  cost[0] = 0.0f;
  for (size_t i = 1; i <= total; ++i) cost[i] = 1e30f;
  for (size_t i = 0; i < total; ++i) {
    const float here = cost[i];
    const float lit = here + model.Literal(argb[i]);
    if (lit < cost[i + 1]) {
      cost[i + 1] = lit;
      step[i + 1] = 0;
    }
    const Match m = matches[i];
    if (m.length < 1) continue;
    const float base =
        here + model.Distance(static_cast<uint32_t>(DistanceToCode(width, m.distance)));
    // A match that merely continues the one before it adds only its
    // full length: the shorter ones were reachable from the earlier start.
    const bool continued = i > 0 && matches[i - 1].distance == m.distance &&
                           matches[i - 1].length == m.length + 1 && m.length > kPathLengths;
    const int short_end = continued ? 0 : (m.length < kPathLengths ? m.length : kPathLengths);
    for (int k = 1; k <= short_end; ++k) {
      const float c = base + length_cost[k];
      if (c < cost[i + static_cast<size_t>(k)]) {
        cost[i + static_cast<size_t>(k)] = c;
        step[i + static_cast<size_t>(k)] = static_cast<uint16_t>(k);
      }
    }
    if (m.length > short_end) {
      const float c = base + length_cost[m.length];
      const size_t end = i + static_cast<size_t>(m.length);
      if (c < cost[end]) {
        cost[end] = c;
        step[end] = static_cast<uint16_t>(m.length);
      }
    }
  }
  // Walk back from the end, then write the steps in order.
  size_t n = 0;
  for (size_t pos = total; pos > 0; pos -= step[pos] == 0 ? 1 : step[pos]) ++n;
  PixOrCopy* out = refs->items.get();
  size_t k = n;
  for (size_t pos = total; pos > 0;) {
    const uint16_t len = step[pos];
    if (len == 0) {
      out[--k] = PixOrCopy{argb[pos - 1], 0};
      pos -= 1;
    } else {
      const size_t start = pos - len;
      // Any match at `start` of at least this length has this distance.
      out[--k] = PixOrCopy{static_cast<uint32_t>(DistanceToCode(width, matches[start].distance)),
                           len};
      pos = start;
    }
  }
  refs->count = n;
}

int ChainDepth(int effort) {
  static constexpr int kDepth[10] = {0, 0, 4, 8, 12, 16, 32, 48, 96, 256};
  return kDepth[effort];
}

}  // namespace

Status BuildBackwardRefs(const uint32_t* argb, int width, int height, int effort,
                         BackwardRefs* refs) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!refs->items.Allocate(total)) return BitstreamNoMemory;
  if (effort <= 1) {
    RunsAndRows(argb, width, total, refs);
    return BitstreamOk;
  }
  HashChain chain;
  if (!chain.Init(total)) return BitstreamNoMemory;
  const int depth = ChainDepth(effort);
  if (effort < 7 || total < 2) {
    Greedy(argb, width, total, depth, chain, refs);
    return BitstreamOk;
  }
  SafeArray<Match> matches;
  SafeArray<float> cost;
  SafeArray<uint16_t> step;
  if (!matches.Allocate(total) || !cost.Allocate(total + 1) || !step.Allocate(total + 1)) {
    return BitstreamNoMemory;
  }
  for (size_t pos = 0; pos < total; ++pos) {
    const Match before = pos > 0 ? matches[pos - 1] : Match{};
    if (before.length > kReuseLength) {
      matches[pos] = Match{before.length - 1, before.distance};
    } else {
      matches[pos] = chain.Find(argb, pos, total, width, depth);
    }
    chain.Insert(argb, pos, total);
  }
  // The first model comes from a greedy pass over the same matches.
  {
    size_t n = 0;
    PixOrCopy* out = refs->items.get();
    for (size_t pos = 0; pos < total;) {
      const Match m = matches[pos];
      if (m.length >= kMinCopy) {
        out[n++] = PixOrCopy{static_cast<uint32_t>(DistanceToCode(width, m.distance)),
                             static_cast<uint16_t>(m.length)};
        pos += static_cast<size_t>(m.length);
      } else {
        out[n++] = PixOrCopy{argb[pos], 0};
        ++pos;
      }
    }
    refs->count = n;
  }
  const int passes = effort >= 9 ? 2 : 1;
  CostModel model;
  for (int pass = 0; pass < passes; ++pass) {
    model.Build(*refs);
    ShortestPath(argb, width, total, matches.get(), model, cost.get(), step.get(), refs);
  }
  return BitstreamOk;
}

}  // namespace dovrin
