// Symbol statistics of a backward-reference sequence: histograms of the five
// alphabets, the colour cache simulated on the sequence, the choice of the
// cache size, and the grouping of tiles into prefix-code groups (the
// entropy image).
#ifndef DOVRIN_VP8L_ENC_HISTOGRAM_H_
#define DOVRIN_VP8L_ENC_HISTOGRAM_H_

#include <cstdint>

#include "vp8l_enc_backward_refs.h"

namespace dovrin {

struct Histogram {
  uint32_t green[kMaxGreenAlphabet];
  uint32_t red[256];
  uint32_t blue[256];
  uint32_t alpha[256];
  uint32_t distance[kNumDistanceCodes];
};

// The colour cache as the decoder keeps it: every produced pixel goes in.
class ColorCache {
 public:
  explicit ColorCache(int bits) : bits_(bits), shift_(32 - bits) {}
  // The slot that holds `p` already, or -1; then stores `p`.
  inline int LookupAndInsert(uint32_t p) {
    if (bits_ == 0) return -1;
    const uint32_t slot = (p * kColorCacheMultiplier) >> shift_;
    const int hit = entries_[slot] == p ? static_cast<int>(slot) : -1;
    entries_[slot] = p;
    return hit;
  }
  inline void Insert(uint32_t p) {
    if (bits_ != 0) entries_[(p * kColorCacheMultiplier) >> shift_] = p;
  }

 private:
  int bits_;
  int shift_;
  uint32_t entries_[1 << kMaxCacheBits] = {};
};

// Adds one item to `h`; `cache_slot` >= 0 sends a literal as that slot.
inline void AddToHistogram(const PixOrCopy& t, int cache_slot, Histogram* h) {
  if (IsCopy(t)) {
    ++h->green[kNumLiteralCodes + SplitPrefix(t.length).symbol];
    ++h->distance[SplitPrefix(t.value).symbol];
  } else if (cache_slot >= 0) {
    ++h->green[kNumLiteralCodes + kNumLengthCodes + cache_slot];
  } else {
    ++h->alpha[t.value >> 24];
    ++h->red[(t.value >> 16) & 0xFF];
    ++h->green[(t.value >> 8) & 0xFF];
    ++h->blue[t.value & 0xFF];
  }
}

// Walks the items of `refs` over `total` pixels calling
// `f(item, x, y, cache_slot)` with the position where each item starts and
// the cache slot a literal is found in (or -1), keeping the colour cache as
// the decoder will.
template <typename F>
void WalkRefs(const uint32_t* argb, int width, size_t total, const BackwardRefs& refs,
              int cache_bits, F f) {
  ColorCache cache(cache_bits);
  int x = 0;
  int y = 0;
  ForEachItem(
      total, refs,
      [&](size_t pos) {
        const uint32_t p = argb[pos];
        f(PixOrCopy{p, 0}, x, y, cache.LookupAndInsert(p));
        if (++x == width) {
          x = 0;
          ++y;
        }
      },
      [&](size_t pos, const Copy& c) {
        if (cache_bits != 0) {
          for (uint32_t k = 0; k < c.length; ++k) cache.Insert(argb[pos + k]);
        }
        f(PixOrCopy{c.code, c.length}, x, y, -1);
        x += c.length;
        while (x >= width) {
          x -= width;
          ++y;
        }
      });
}

// Estimated bits of the five codes of `h` and the symbols they send.
float HistogramBits(const Histogram& h, int cache_bits);

// The cache size (0: none, or min_bits..max_bits, min_bits >= 1) that makes
// the literals of `refs` cheapest, by simulating those sizes at once.
[[nodiscard]] Status ChooseCacheBits(const uint32_t* argb, size_t total,
                                     const BackwardRefs& refs, int min_bits, int max_bits,
                                     int* cache_bits);

// Groups of prefix codes for tiles of (1 << tile_bits) pixels: `tile_group`
// (one entry per tile, row by row) receives the group of each tile and
// `groups` the histograms of the groups, `*num_groups` of them.
struct MetaCodes {
  int tile_bits = 0;
  int tiles_wide = 0;
  SafeArray<uint16_t> tile_group;
  SafeArray<Histogram> groups;
  int num_groups = 0;
};
[[nodiscard]] Status BuildMetaCodes(const uint32_t* argb, int width, int height,
                                    const BackwardRefs& refs, int cache_bits, int tile_bits,
                                    int effort, MetaCodes* meta);

}  // namespace dovrin

#endif  // DOVRIN_VP8L_ENC_HISTOGRAM_H_
