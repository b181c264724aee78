#include "vp8l_enc_backward_refs.h"

#include <cstring>

namespace dovrin {
namespace {

constexpr int kMaxHashBits = 18;
constexpr int kMinCopy = 3;
// A match this long at one position is taken as the match at the next one
// too (one pixel shorter) instead of searching again: long runs would make
// every search compare thousands of pixels.
constexpr int kReuseLength = 32;
// The shortest path tries every copy length up to this at each position,
// and the longest match there.
constexpr int kPathLengths = 48;

// Chains link positions whose next two or three pixels hash alike. Three,
// the shortest copy a greedy choice sends, chain far fewer positions in
// photos, where small residuals repeat, and walking chains is cache misses;
// the shortest path gains from short copies, so it hashes pairs.
template <size_t kPixels>
inline uint32_t PixelsHash(const uint32_t* p, int bits) {
  uint64_t key = (static_cast<uint64_t>(p[1]) << 32 | p[0]) * 0x9E3779B97F4A7C15ull;
  if constexpr (kPixels == 3) key += static_cast<uint64_t>(p[2]) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<uint32_t>(key >> (64 - bits));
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

// Recent-first chains of earlier positions with the same hash, reaching
// back at most `window` pixels. Links live in a ring of `window` entries:
// a short window keeps both the ring and the pixels it points to in cache,
// which is what makes the middle efforts fast on photos.
template <size_t kHashPixels>
class HashChain {
 public:
  [[nodiscard]] bool Init(size_t pixels, int window_bits) {
    size_t window = size_t{1} << window_bits;
    while (window / 2 >= pixels && window > 1) window /= 2;
    int bits = 8;
    while (bits < kMaxHashBits && (size_t{1} << bits) < pixels) ++bits;
    hash_bits_ = bits;
    mask_ = window - 1;
    reach_ = window < static_cast<size_t>(kMaxCopyDistance) ? window : kMaxCopyDistance;
    // Entries hold position + 1, so that the zeroed tables mean "none".
    return head_.Allocate(size_t{1} << bits) && prev_.Allocate(window);
  }
  void Insert(const uint32_t* argb, size_t pos, size_t total) {
    if (pos + kHashPixels > total) return;
    const uint32_t h = PixelsHash<kHashPixels>(argb + pos, hash_bits_);
    prev_[pos & mask_] = head_[h];
    head_[h] = static_cast<uint32_t>(pos + 1);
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
    if (depth == 0 || pos + kHashPixels > total) return best;
    uint32_t cand = head_[PixelsHash<kHashPixels>(cur, hash_bits_)];
    const size_t min_pos = pos > reach_ ? pos - reach_ : 0;
    for (int step = 0; cand != 0 && step < depth && best.length < max; ++step) {
      const size_t c = cand - 1;
      if (c < min_pos) break;
      try_distance(pos - c);
      cand = prev_[c & mask_];
    }
    return best;
  }

 private:
  SafeArray<uint32_t> head_;
  SafeArray<uint32_t> prev_;
  int hash_bits_ = 8;
  size_t mask_ = 0;
  size_t reach_ = 0;
};

// The fastest search: runs of the previous pixel and copies of the row
// above, no hashing.
bool RunsAndRows(const uint32_t* argb, int width, size_t total, BackwardRefs* refs) {
  const size_t w = static_cast<size_t>(width);
  const uint32_t run_code = static_cast<uint32_t>(DistanceToCode(width, 1));
  const uint32_t row_code = static_cast<uint32_t>(DistanceToCode(width, static_cast<uint32_t>(w)));
  size_t pos = 1;  // the first pixel is always a literal
  while (pos < total) {
    // Most pixels of a photo start no copy: test one pixel of each kind
    // before measuring.
    const bool same_left = argb[pos] == argb[pos - 1];
    const bool same_above = pos >= w && argb[pos] == argb[pos - w];
    if (!same_left && !same_above) {
      ++pos;
      continue;
    }
    const int max = static_cast<int>(total - pos < kMaxCopyLength ? total - pos : kMaxCopyLength);
    const int run = same_left ? MatchLength(argb + pos, argb + pos - 1, max) : 0;
    const int above = same_above && run < max ? MatchLength(argb + pos, argb + pos - w, max) : 0;
    if (run >= kMinCopy && run >= above) {
      if (!refs->Add(pos, run_code, run)) return false;
      pos += static_cast<size_t>(run);
    } else if (above >= kMinCopy) {
      if (!refs->Add(pos, row_code, above)) return false;
      pos += static_cast<size_t>(above);
    } else {
      ++pos;
    }
  }
  return true;
}

bool Greedy(const uint32_t* argb, int width, size_t total, int depth, HashChain<3>& chain,
            BackwardRefs* refs) {
  size_t pos = 0;
  while (pos < total) {
    const Match m = chain.Find(argb, pos, total, width, depth);
    if (m.length >= kMinCopy) {
      if (!refs->Add(pos, static_cast<uint32_t>(DistanceToCode(width, m.distance)), m.length)) {
        return false;
      }
      for (int k = 0; k < m.length; ++k) chain.Insert(argb, pos + static_cast<size_t>(k), total);
      pos += static_cast<size_t>(m.length);
    } else {
      chain.Insert(argb, pos, total);
      ++pos;
    }
  }
  return true;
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

  void Build(const uint32_t* argb, size_t total, const BackwardRefs& refs) {
    uint32_t g[kNumLiteralCodes + kNumLengthCodes] = {};
    uint32_t r[256] = {}, b[256] = {}, a[256] = {}, d[kNumDistanceCodes] = {};
    ForEachItem(
        total, refs,
        [&](size_t pos) {
          const uint32_t p = argb[pos];
          ++a[p >> 24];
          ++r[(p >> 16) & 0xFF];
          ++g[(p >> 8) & 0xFF];
          ++b[p & 0xFF];
        },
        [&](size_t, const Copy& c) {
          ++g[kNumLiteralCodes + SplitPrefix(c.length).symbol];
          ++d[SplitPrefix(c.code).symbol];
        });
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
// position; `cost` and `step` are scratch of total + 1 entries and
// `matches_used` (zeroed) of total.
bool ShortestPath(const uint32_t* argb, int width, size_t total, const Match* matches,
                  const CostModel& model, float* cost, uint16_t* step, uint16_t* matches_used,
                  BackwardRefs* refs) {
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
  // Walk back from the end marking where copies start, then list them
  // in order. `step` is reused: a start keeps its copy's length + 1.
  for (size_t pos = total; pos > 0;) {
    const uint16_t len = step[pos];
    if (len == 0) {
      pos -= 1;
      continue;
    }
    const size_t start = pos - len;
    step[pos] = 0;
    matches_used[start] = len;
    pos = start;
  }
  refs->Clear();
  for (size_t pos = 0; pos < total;) {
    const uint16_t len = matches_used[pos];
    if (len == 0) {
      ++pos;
      continue;
    }
    matches_used[pos] = 0;
    // Any length up to the longest match at `pos` has its distance.
    if (!refs->Add(pos, static_cast<uint32_t>(DistanceToCode(width, matches[pos].distance)), len)) {
      return false;
    }
    pos += len;
  }
  return true;
}

int ChainDepth(int effort) {
  static constexpr int kDepth[10] = {0, 0, 4, 8, 10, 12, 24, 32, 64, 192};
  return kDepth[effort];
}

// log2 of how far back the chains reach.
int WindowBits(int effort) {
  static constexpr int kBits[10] = {0, 0, 18, 18, 18, 18, 19, 20, 20, 20};
  return kBits[effort];
}

// The effort from which copies are chosen by the cheapest path instead of
// greedily. Palette indices take it earlier: few symbols (bundled indices
// of small palettes, flat areas, repeated patterns) make the longest copy
// often not the cheapest, and an index image is a fraction of the pixels'
// size, so the path costs little there. On the animated GIF samples, all
// palette frames, it saves 5 % at effort 5.
int CheapestPathFrom(bool indexed) { return indexed ? 5 : 7; }

}  // namespace

bool BackwardRefs::Grow() {
  const size_t bigger = copies_.size() < 1024 ? 1024 : copies_.size() * 2;
  SafeArray<Copy> grown;
  if (!grown.Allocate(bigger)) return false;
  if (count_ != 0) memcpy(grown.get(), copies_.get(), count_ * sizeof(Copy));
  copies_ = static_cast<SafeArray<Copy>&&>(grown);
  return true;
}

Status BuildBackwardRefs(const uint32_t* argb, int width, int height, int effort, bool indexed,
                         BackwardRefs* refs) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  refs->Clear();
  if (effort <= 1) return RunsAndRows(argb, width, total, refs) ? BitstreamOk : BitstreamNoMemory;
  const int depth = ChainDepth(effort);
  if (effort < CheapestPathFrom(indexed) || total < 2) {
    HashChain<3> chain;
    if (!chain.Init(total, WindowBits(effort))) return BitstreamNoMemory;
    return Greedy(argb, width, total, depth, chain, refs) ? BitstreamOk : BitstreamNoMemory;
  }
  HashChain<2> chain;
  if (!chain.Init(total, WindowBits(effort))) return BitstreamNoMemory;
  SafeArray<Match> matches;
  SafeArray<float> cost;
  SafeArray<uint16_t> step;
  SafeArray<uint16_t> used;
  if (!matches.Allocate(total) || !cost.Allocate(total + 1) || !step.Allocate(total + 1) ||
      !used.Allocate(total)) {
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
  for (size_t pos = 0; pos < total;) {
    const Match m = matches[pos];
    if (m.length >= kMinCopy) {
      if (!refs->Add(pos, static_cast<uint32_t>(DistanceToCode(width, m.distance)), m.length)) {
        return BitstreamNoMemory;
      }
      pos += static_cast<size_t>(m.length);
    } else {
      ++pos;
    }
  }
  const int passes = effort >= 9 ? 2 : 1;
  CostModel model;
  for (int pass = 0; pass < passes; ++pass) {
    model.Build(argb, total, *refs);
    if (!ShortestPath(argb, width, total, matches.get(), model, cost.get(), step.get(),
                      used.get(), refs)) {
      return BitstreamNoMemory;
    }
  }
  return BitstreamOk;
}

}  // namespace dovrin
