/*
 * Estimates what a backward-reference sequence would cost under different entropy-coding choices.
 * HistogramBits sums the EstimateCodeBits of a histogram's five alphabets. ChooseCacheBits replays
 * the sequence once, simulating every candidate cache size side by side. BuildMetaCodes fills one
 * histogram per tile, greedily merges pairs whose union is estimated cheaper, then renumbers the
 * survivors into the tile-to-group map.
 */
#include "vp8l_enc_histogram.h"

#include <cstring>

#include "vp8l_enc_prefix.h"

namespace dovrin {
namespace {

// Treats each histogram as one flat run of uint32_t counters starting at green; `out` may be `a`
// itself, as the merge step relies on.
void AddHistograms(const Histogram& a, const Histogram& b, Histogram* out) {
  const uint32_t* pa = a.green;
  const uint32_t* pb = b.green;
  uint32_t* po = out->green;
  constexpr size_t kWords = sizeof(Histogram) / sizeof(uint32_t);
  static_assert(sizeof(Histogram) == kWords * sizeof(uint32_t));
  // The struct is a plain run of counters.
  for (size_t i = 0; i < kWords; ++i) po[i] = pa[i] + pb[i];
}

// A small deterministic generator for choosing merge candidates.
struct Random {
  uint32_t state = 0x12345678u;
  // A linear congruential step; (top 24 bits of state × bound) >> 24 lies in [0, bound), e.g.
  // bound 5 with state >> 8 at half of 2^24 gives 2.
  uint32_t Next(uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint32_t>((static_cast<uint64_t>(state >> 8) * bound) >> 24);
  }
};

}  // namespace

float HistogramBits(const Histogram& h, int cache_bits) {
  // Green covers 256 literals, the length codes and, with a cache, 1 << cache_bits slots:
  // cache_bits 4 adds 16.
  const int green_size = kNumLiteralCodes + kNumLengthCodes + (cache_bits > 0 ? 1 << cache_bits : 0);
  return EstimateCodeBits(h.green, green_size) + EstimateCodeBits(h.red, 256) +
         EstimateCodeBits(h.blue, 256) + EstimateCodeBits(h.alpha, 256) +
         EstimateCodeBits(h.distance, kNumDistanceCodes);
}

Status ChooseCacheBits(const uint32_t* argb, size_t total, const BackwardRefs& refs,
                       int min_bits, int max_bits, int* cache_bits) {
  // Literal statistics per cache size: green (literals and cache slots),
  // red, blue and alpha. Copies cost the same whatever the cache size.
  constexpr size_t kGreen = kNumLiteralCodes + (1 << kMaxCacheBits);
  // One block per cache size b: green with room for the largest cache, then red, blue and alpha at
  // kGreen, +256 and +512.
  constexpr size_t kStride = kGreen + 3 * 256;
  const int sizes = max_bits + 1;
  SafeArray<uint32_t> counts;
  SafeArray<uint32_t> caches;
  // A cache of b bits uses entries (1 << b)..(2 << b) - 1, e.g. b 3 uses 8..15, so all sizes up to
  // max_bits fit in 2 << max_bits.
  if (!counts.Allocate(kStride * static_cast<size_t>(sizes)) ||
      !caches.Allocate(size_t{2} << max_bits)) {
    return BitstreamNoMemory;
  }
  // Cache of `bits` starts at (1 << bits) in `caches`.
  uint32_t* cache = caches.get();
  ForEachItem(
      total, refs,
      [&](size_t pos) {
        const uint32_t p = argb[pos];
        const uint32_t h = p * kColorCacheMultiplier;
        // Block 0 is the no-cache case: every literal counts as its four channels.
        uint32_t* c0 = counts.get();
        ++c0[(p >> 8) & 0xFF];
        ++c0[kGreen + ((p >> 16) & 0xFF)];
        ++c0[kGreen + 256 + (p & 0xFF)];
        ++c0[kGreen + 512 + (p >> 24)];
        for (int b = min_bits; b <= max_bits; ++b) {
          uint32_t* c = counts.get() + kStride * static_cast<size_t>(b);
          // The slot is the top b bits of the hash, as in ColorCache with shift 32 - b.
          const uint32_t slot = h >> (32 - b);
          uint32_t& entry = cache[(1u << b) + slot];
          // A hit sends the slot code instead of the literal; a miss counts the channels and
          // replaces the slot's pixel.
          if (entry == p) {
            ++c[kNumLiteralCodes + slot];
          } else {
            ++c[(p >> 8) & 0xFF];
            ++c[kGreen + ((p >> 16) & 0xFF)];
            ++c[kGreen + 256 + (p & 0xFF)];
            ++c[kGreen + 512 + (p >> 24)];
            entry = p;
          }
        }
      },
      [&](size_t pos, const Copy& copy) {
        // Copied pixels still enter every simulated cache, as the decoder inserts each pixel it
        // produces, but add no literal counts.
        for (uint32_t k = 0; k < copy.length; ++k) {
          const uint32_t p = argb[pos + k];
          const uint32_t h = p * kColorCacheMultiplier;
          for (int b = min_bits; b <= max_bits; ++b) cache[(1u << b) + (h >> (32 - b))] = p;
        }
      });
  float best = 0.0f;
  *cache_bits = 0;
  // Visits 0, then min_bits..max_bits (min 2, max 4 gives 0, 2, 3, 4); a later size must be
  // strictly cheaper to win.
  for (int b = 0; b <= max_bits; b = b == 0 ? min_bits : b + 1) {
    const uint32_t* c = counts.get() + kStride * static_cast<size_t>(b);
    const int green = kNumLiteralCodes + (b > 0 ? 1 << b : 0);
    const float bits = EstimateCodeBits(c, green) + EstimateCodeBits(c + kGreen, 256) +
                       EstimateCodeBits(c + kGreen + 256, 256) +
                       EstimateCodeBits(c + kGreen + 512, 256);
    if (b == 0 || bits < best) {
      best = bits;
      *cache_bits = b;
    }
  }
  return BitstreamOk;
}

Status BuildMetaCodes(const uint32_t* argb, int width, int height, const BackwardRefs& refs,
                      int cache_bits, int tile_bits, int effort, MetaCodes* meta) {
  meta->tile_bits = tile_bits;
  // Tile counts round up: width 100 with tile_bits 4 gives 7 tiles across.
  meta->tiles_wide = DivRoundUp(width, tile_bits);
  const size_t tiles = static_cast<size_t>(meta->tiles_wide) *
                       static_cast<size_t>(DivRoundUp(height, tile_bits));
  SafeArray<Histogram> hist;
  SafeArray<float> bits;
  SafeArray<uint16_t> cluster_of;  // tile -> index of its cluster's histogram
  SafeArray<uint32_t> alive;       // indices of histograms still in use
  if (!hist.Allocate(tiles + 1) || !bits.Allocate(tiles) || !cluster_of.Allocate(tiles) ||
      !alive.Allocate(tiles) || !meta->tile_group.Allocate(tiles)) {
    return BitstreamNoMemory;
  }
  const int tiles_wide = meta->tiles_wide;
  // Each item counts in the tile where it starts, even when a copy runs on into later tiles.
  WalkRefs(argb, width, static_cast<size_t>(width) * static_cast<size_t>(height), refs,
           cache_bits, [&](const PixOrCopy& t, int x, int y, int slot) {
    const size_t tile = static_cast<size_t>(y >> tile_bits) * static_cast<size_t>(tiles_wide) +
                        static_cast<size_t>(x >> tile_bits);
    AddToHistogram(t, slot, &hist[tile]);
  });
  size_t live = 0;
  for (size_t i = 0; i < tiles; ++i) {
    cluster_of[i] = static_cast<uint16_t>(i);
    bits[i] = HistogramBits(hist[i], cache_bits);
    alive[live++] = static_cast<uint32_t>(i);
  }
  // Merge the pair that saves most among a few random pairs, while merging
  // saves bits. Scratch for the trial sum is the last histogram.
  Histogram& trial = hist[tiles];
  Random rng;
  const int tries = effort >= 9 ? 48 : effort >= 8 ? 24 : 12;
  int misses = 0;
  // Ends with one cluster left or after 8 rounds in a row with no positive gain among the tried
  // pairs.
  while (live > 1 && misses < 8) {
    float best_gain = 0.0f;
    size_t best_a = 0;
    size_t best_b = 0;
    for (int t = 0; t < tries; ++t) {
      const size_t a = rng.Next(static_cast<uint32_t>(live));
      // b is drawn from live - 1 values and shifted past a, so the pair is distinct: live 5, a 2,
      // drawn 2 becomes 3.
      size_t b = rng.Next(static_cast<uint32_t>(live - 1));
      if (b >= a) ++b;
      const uint32_t ia = alive[a];
      const uint32_t ib = alive[b];
      AddHistograms(hist[ia], hist[ib], &trial);
      const float gain = bits[ia] + bits[ib] - HistogramBits(trial, cache_bits);
      if (gain > best_gain) {
        best_gain = gain;
        best_a = a;
        best_b = b;
      }
    }
    if (best_gain <= 0.0f) {
      ++misses;
      continue;
    }
    misses = 0;
    const uint32_t ia = alive[best_a];
    const uint32_t ib = alive[best_b];
    // ia takes the sum, every tile of cluster ib is relabelled ia, and ib's alive entry is
    // overwritten by the last live one.
    AddHistograms(hist[ia], hist[ib], &hist[ia]);
    bits[ia] = HistogramBits(hist[ia], cache_bits);
    for (size_t i = 0; i < tiles; ++i) {
      if (cluster_of[i] == ib) cluster_of[i] = static_cast<uint16_t>(ia);
    }
    alive[best_b] = alive[--live];
  }
  // Renumber the surviving clusters 0..live-1 in order of first use.
  if (!meta->groups.Allocate(live)) return BitstreamNoMemory;
  SafeArray<int32_t> number;
  if (!number.Allocate(tiles)) return BitstreamNoMemory;
  for (size_t i = 0; i < tiles; ++i) number[i] = -1;
  int next = 0;
  // number is indexed by cluster id and assigned by first tile: cluster_of 3, 3, 0, 3 gives
  // tile_group 0, 0, 1, 0 and groups histograms 3 then 0.
  for (size_t i = 0; i < tiles; ++i) {
    const uint16_t c = cluster_of[i];
    if (number[c] < 0) {
      number[c] = next;
      memcpy(&meta->groups[static_cast<size_t>(next)], &hist[c], sizeof(Histogram));
      ++next;
    }
    meta->tile_group[i] = static_cast<uint16_t>(number[c]);
  }
  meta->num_groups = next;
  return BitstreamOk;
}

}  // namespace dovrin
