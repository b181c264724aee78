// Lossless encoding, top level: chooses the transforms for the image, then
// writes the header, the transform list with its sub-images and the main
// image.
//
// Every entropy-coded image (main image and sub-images) goes through the
// same steps: backward references, a colour-cache size chosen by estimated
// entropy, for the main image at high effort an entropy image grouping
// tiles into prefix-code groups, then the codes and the symbols. Images of
// up to 256 colours are coded as palette indices, bundled when the palette
// is small; others through subtract green, the predictor and the colour
// transform. At the highest efforts both are tried and the smaller kept.
#include "vp8l_encoder.h"

#include <cstring>

#include "vp8l_enc_backward_refs.h"
#include "vp8l_enc_bit_writer.h"
#include "vp8l_enc_histogram.h"
#include "vp8l_enc_prefix.h"
#include "vp8l_enc_transforms.h"
#include "vp8l_transforms.h"

namespace dovrin {
namespace {

// Offsets of the five codes of one group in its symbol tables.
constexpr int kRedOffset = kMaxGreenAlphabet;
constexpr int kBlueOffset = kRedOffset + 256;
constexpr int kAlphaOffset = kBlueOffset + 256;
constexpr int kDistanceOffset = kAlphaOffset + 256;
constexpr int kGroupSymbols = kDistanceOffset + kNumDistanceCodes;
// Entropy images of more tiles than this use larger tiles: each tile holds
// a histogram while groups are formed.
constexpr size_t kMaxMetaTiles = 2048;

struct CodeTables {
  SafeArray<uint8_t> bits;
  SafeArray<uint16_t> words;
  SymbolCodes Code(size_t group, int offset) const {
    const size_t at = group * kGroupSymbols + static_cast<size_t>(offset);
    return SymbolCodes{bits.get() + at, words.get() + at};
  }
};

void WriteGroupCodes(BitWriter& bw, const Histogram& h, int cache_bits, const CodeTables& t,
                     size_t group) {
  const int green = kNumLiteralCodes + kNumLengthCodes + (cache_bits > 0 ? 1 << cache_bits : 0);
  WritePrefixCode(bw, h.green, green, t.Code(group, 0));
  WritePrefixCode(bw, h.red, 256, t.Code(group, kRedOffset));
  WritePrefixCode(bw, h.blue, 256, t.Code(group, kBlueOffset));
  WritePrefixCode(bw, h.alpha, 256, t.Code(group, kAlphaOffset));
  WritePrefixCode(bw, h.distance, kNumDistanceCodes, t.Code(group, kDistanceOffset));
}

// Bytes the symbols of all groups will take, their extra bits included.
size_t PixelDataBytes(const Histogram* histograms, size_t num_groups, const CodeTables& t) {
  uint64_t total = 0;
  for (size_t g = 0; g < num_groups; ++g) {
    const Histogram& h = histograms[g];
    const uint8_t* bits = t.bits.get() + g * kGroupSymbols;
    for (int s = 0; s < kMaxGreenAlphabet; ++s) total += uint64_t{h.green[s]} * bits[s];
    for (int s = 0; s < 256; ++s) {
      total += uint64_t{h.red[s]} * bits[kRedOffset + s] + uint64_t{h.blue[s]} * bits[kBlueOffset + s] +
               uint64_t{h.alpha[s]} * bits[kAlphaOffset + s];
    }
    for (int s = 0; s < kNumLengthCodes; ++s) {
      const uint64_t extra = s < 4 ? 0 : static_cast<uint64_t>((s - 2) >> 1);
      total += uint64_t{h.green[kNumLiteralCodes + s]} * extra;
    }
    for (int s = 0; s < kNumDistanceCodes; ++s) {
      const uint64_t extra = s < 4 ? 0 : static_cast<uint64_t>((s - 2) >> 1);
      total += uint64_t{h.distance[s]} * (bits[kDistanceOffset + s] + extra);
    }
  }
  return static_cast<size_t>(total / 8 + 1);
}

// Writes the items of `refs` with the codes of `tables`, each with the
// group of the tile it starts in (kMeta) or the only group.
template <bool kMeta>
void EmitSymbols(BitWriter& bw, const uint32_t* argb, int width, size_t total,
                 const BackwardRefs& refs, int cache_bits, const CodeTables& tables,
                 const MetaCodes* meta) {
  const uint8_t* bits = tables.bits.get();
  const uint16_t* words = tables.words.get();
  ColorCache cache(cache_bits);
  int x = 0;
  int y = 0;
  auto group = [&](size_t* base) {
    if constexpr (kMeta) {
      *base = size_t{meta->tile_group[static_cast<size_t>(y >> meta->tile_bits) *
                                          static_cast<size_t>(meta->tiles_wide) +
                                      static_cast<size_t>(x >> meta->tile_bits)]} *
              kGroupSymbols;
    }
  };
  ForEachItem(
      total, refs,
      [&](size_t pos) {
        size_t base = 0;
        group(&base);
        const uint8_t* b = bits + base;
        const uint16_t* w = words + base;
        const uint32_t p = argb[pos];
        const int slot = cache.LookupAndInsert(p);
        if (slot >= 0) {
          const int sym = kNumLiteralCodes + kNumLengthCodes + slot;
          bw.PutBits(w[sym], b[sym]);
        } else {
          // Two symbols of at most 15 bits each fit one write.
          const int g = static_cast<int>((p >> 8) & 0xFF);
          const int r = kRedOffset + static_cast<int>((p >> 16) & 0xFF);
          const int bl = kBlueOffset + static_cast<int>(p & 0xFF);
          const int a = kAlphaOffset + static_cast<int>(p >> 24);
          bw.PutBits(w[g] | static_cast<uint32_t>(w[r]) << b[g], b[g] + b[r]);
          bw.PutBits(w[bl] | static_cast<uint32_t>(w[a]) << b[bl], b[bl] + b[a]);
        }
        if constexpr (kMeta) {
          if (++x == width) {
            x = 0;
            ++y;
          }
        }
      },
      [&](size_t pos, const Copy& c) {
        size_t base = 0;
        group(&base);
        const uint8_t* b = bits + base;
        const uint16_t* w = words + base;
        if (cache_bits != 0) {
          for (uint32_t k = 0; k < c.length; ++k) cache.Insert(argb[pos + k]);
        }
        const PrefixSplit len = SplitPrefix(c.length);
        const int sym = kNumLiteralCodes + len.symbol;
        bw.PutBits(w[sym], b[sym]);
        bw.PutBits(static_cast<uint32_t>(len.extra_value), len.extra_bits);
        const PrefixSplit dist = SplitPrefix(c.code);
        bw.PutBits(w[kDistanceOffset + dist.symbol], b[kDistanceOffset + dist.symbol]);
        bw.PutBits(static_cast<uint32_t>(dist.extra_value), dist.extra_bits);
        if constexpr (kMeta) {
          x += c.length;
          while (x >= width) {
            x -= width;
            ++y;
          }
        }
      });
}

int MetaTileBits(int width, int height, int effort) {
  int bits = effort >= 9 ? 4 : 5;
  while (bits < 9 && static_cast<size_t>(DivRoundUp(width, bits)) *
                             static_cast<size_t>(DivRoundUp(height, bits)) >
                         kMaxMetaTiles) {
    ++bits;
  }
  return bits;
}

// Cache sizes tried, by effort: none at the lowest, one at effort 1, and
// the small ones, which rarely win, only from effort 7.
constexpr int kMinCacheBits[10] = {0, 10, 6, 6, 9, 9, 9, 1, 1, 1};
constexpr int kMaxCacheBits[10] = {0, 10, 8, 8, 10, 10, 10, 10, 11, 11};

// Which entropy-coded image is written.
enum class ImageRole {
  kSub,          // a transform's or the entropy image's
  kMain,         // the main image of spatially transformed pixels
  kMainIndexed,  // the main image of palette indices
};

// Writes one entropy-coded image: colour-cache info, for the main image the
// meta prefix information, the prefix codes and the pixels.
Status WriteImageData(BitWriter& bw, const uint32_t* argb, int width, int height, ImageRole role,
                      int effort) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  const bool is_main = role != ImageRole::kSub;
  BackwardRefs refs;
  Status s = BuildBackwardRefs(argb, width, height, effort, role == ImageRole::kMainIndexed, &refs);
  if (s != BitstreamOk) return s;
  int cache_bits = 0;
  if (kMaxCacheBits[effort] > 0) {
    s = ChooseCacheBits(argb, total, refs, kMinCacheBits[effort], kMaxCacheBits[effort],
                        &cache_bits);
    if (s != BitstreamOk) return s;
  }
  bw.PutBits(cache_bits > 0 ? 1 : 0, 1);
  if (cache_bits > 0) bw.PutBits(static_cast<uint32_t>(cache_bits), 4);

  MetaCodes meta;
  bool use_meta = false;
  if (is_main && effort >= 7 && static_cast<size_t>(width) * static_cast<size_t>(height) >= 4096) {
    const int tile_bits = MetaTileBits(width, height, effort);
    s = BuildMetaCodes(argb, width, height, refs, cache_bits, tile_bits, effort, &meta);
    if (s != BitstreamOk) return s;
    use_meta = meta.num_groups > 1;
  }
  if (is_main) bw.PutBits(use_meta ? 1 : 0, 1);
  size_t num_groups = 1;
  SafeArray<Histogram> single;
  const Histogram* histograms;
  if (use_meta) {
    bw.PutBits(static_cast<uint32_t>(meta.tile_bits - 2), 3);
    const int tiles_high = DivRoundUp(height, meta.tile_bits);
    const size_t tiles = static_cast<size_t>(meta.tiles_wide) * static_cast<size_t>(tiles_high);
    SafeArray<uint32_t> entropy_image;
    if (!entropy_image.Allocate(tiles)) return BitstreamNoMemory;
    // The group index travels in red (high byte) and green (low byte).
    for (size_t i = 0; i < tiles; ++i) entropy_image[i] = uint32_t{meta.tile_group[i]} << 8;
    s = WriteImageData(bw, entropy_image.get(), meta.tiles_wide, tiles_high, ImageRole::kSub,
                       effort);
    if (s != BitstreamOk) return s;
    num_groups = static_cast<size_t>(meta.num_groups);
    histograms = meta.groups.get();
  } else {
    if (!single.Allocate(1)) return BitstreamNoMemory;
    WalkRefs(argb, width, total, refs, cache_bits, [&](const PixOrCopy& t, int, int, int slot) {
      AddToHistogram(t, slot, &single[0]);
    });
    histograms = single.get();
  }

  CodeTables tables;
  if (!tables.bits.Allocate(num_groups * kGroupSymbols) ||
      !tables.words.Allocate(num_groups * kGroupSymbols)) {
    return BitstreamNoMemory;
  }
  for (size_t g = 0; g < num_groups; ++g) WriteGroupCodes(bw, histograms[g], cache_bits, tables, g);

  bw.Reserve(PixelDataBytes(histograms, num_groups, tables));

  if (use_meta) {
    EmitSymbols<true>(bw, argb, width, total, refs, cache_bits, tables, &meta);
  } else {
    EmitSymbols<false>(bw, argb, width, total, refs, cache_bits, tables, nullptr);
  }
  return BitstreamOk;
}

enum class Method { kPalette, kSpatial };

// Writes the whole stream for `argb` with the transforms of `method`.
void WriteHeader(BitWriter& bw, const uint32_t* argb, int width, int height) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  bool alpha_used = false;
  for (size_t i = 0; i < total && !alpha_used; ++i) alpha_used = (argb[i] >> 24) != 0xFF;
  bw.PutBits(kLosslessSignature, 8);
  bw.PutBits(static_cast<uint32_t>(width - 1), 14);
  bw.PutBits(static_cast<uint32_t>(height - 1), 14);
  bw.PutBits(alpha_used ? 1 : 0, 1);
  bw.PutBits(0, 3);  // version
}

// Colour indexing: the palette as deltas from the previous entry, then the
// packed index image into `packed` (DivRoundUp(width, width bits) x height).
Status WritePaletteTransform(BitWriter& bw, const uint32_t* argb, int width, int height,
                             int effort, const Palette& palette, uint32_t* packed) {
  bw.PutBits(1, 1);
  bw.PutBits(kColorIndexing, 2);
  bw.PutBits(static_cast<uint32_t>(palette.size - 1), 8);
  uint32_t deltas[256];
  deltas[0] = palette.colors[0];
  for (int i = 1; i < palette.size; ++i) {
    deltas[i] = SubPixels(palette.colors[i], palette.colors[i - 1]);
  }
  const Status s = WriteImageData(bw, deltas, palette.size, 1, ImageRole::kSub, effort);
  if (s != BitstreamOk) return s;
  ApplyPalette(argb, width, height, palette, packed);
  return BitstreamOk;
}

// A predictor or colour transform: its header and its tile image.
Status WriteTileTransform(BitWriter& bw, TransformType type, int bits, const uint32_t* tiles,
                          int width, int height, int effort) {
  bw.PutBits(1, 1);
  bw.PutBits(type, 2);
  bw.PutBits(static_cast<uint32_t>(bits - 2), 3);
  return WriteImageData(bw, tiles, DivRoundUp(width, bits), DivRoundUp(height, bits),
                        ImageRole::kSub, effort);
}

// Subtract green when it pays, the predictor (one mode for the whole
// picture at effort 0, then tiles of 64 and from effort 2 of 32 pixels,
// with more modes as effort grows; smaller tiles measured worse, their
// modes costing more than they save), and from effort 2 the colour
// transform, all applied to `argb` in place.
Status WriteSpatialTransforms(BitWriter& bw, uint32_t* argb, int width, int height,
                              int effort) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (SubtractGreenHelps(argb, total)) {
    SubtractGreen(argb, total);
    bw.PutBits(1, 1);
    bw.PutBits(kSubtractGreen, 2);
  }
  auto tile_count = [&](int bits) {
    return static_cast<size_t>(DivRoundUp(width, bits)) *
           static_cast<size_t>(DivRoundUp(height, bits));
  };
  const int bits = effort == 0 ? 9 : effort == 1 ? 6 : 5;
  SafeArray<uint32_t> modes;
  if (!modes.Allocate(tile_count(bits))) return BitstreamNoMemory;
  Status s = ApplyPredictor(argb, width, height, bits, effort, modes.get());
  if (s == BitstreamOk) {
    s = WriteTileTransform(bw, kPredictor, bits, modes.get(), width, height, effort);
  }
  if (s != BitstreamOk || effort < 2) return s;
  constexpr int kCrossColorBits = 5;
  SafeArray<uint32_t> elements;
  if (!elements.Allocate(tile_count(kCrossColorBits))) return BitstreamNoMemory;
  ApplyCrossColor(argb, width, height, kCrossColorBits, effort, elements.get());
  return WriteTileTransform(bw, kCrossColor, kCrossColorBits, elements.get(), width, height,
                            effort);
}

// Writes the whole stream for `argb` with the transforms of `method`. With
// `in_place` the spatial transforms overwrite `argb` instead of a copy.
Status WriteStream(BitWriter& bw, uint32_t* argb, int width, int height, int effort,
                   Method method, const Palette& palette, bool in_place) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  WriteHeader(bw, argb, width, height);
  SafeArray<uint32_t> work;
  uint32_t* coded = argb;
  int coded_width = width;
  Status s = BitstreamOk;
  if (method == Method::kPalette) {
    coded_width = DivRoundUp(width, PaletteWidthBits(palette.size));
    if (!work.Allocate(static_cast<size_t>(coded_width) * static_cast<size_t>(height))) {
      return BitstreamNoMemory;
    }
    coded = work.get();
    s = WritePaletteTransform(bw, argb, width, height, effort, palette, coded);
  } else {
    if (!in_place) {
      if (!work.Allocate(total)) return BitstreamNoMemory;
      memcpy(work.get(), argb, total * sizeof(uint32_t));
      coded = work.get();
    }
    s = WriteSpatialTransforms(bw, coded, width, height, effort);
  }
  if (s != BitstreamOk) return s;
  bw.PutBits(0, 1);  // end of the transform list
  return WriteImageData(bw, coded, coded_width, height,
                        method == Method::kPalette ? ImageRole::kMainIndexed : ImageRole::kMain,
                        effort);
}

Status EncodeWith(uint32_t* argb, int width, int height, int effort, Method method,
                  const Palette& palette, bool in_place, EncodedStream* out) {
  BitWriter bw(4096);
  const Status s = WriteStream(bw, argb, width, height, effort, method, palette, in_place);
  if (s != BitstreamOk) return s;
  return bw.Finish(&out->data, &out->size);
}

}  // namespace

Status EncodeLossless(std::span<const uint8_t> rgba, int width, int height, size_t stride,
                      int effort, EncodedStream* out) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  SafeArray<uint32_t> argb;
  if (!argb.Allocate(total)) return BitstreamNoMemory;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rgba.data() + static_cast<size_t>(y) * stride;
    uint32_t* dst = argb.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) dst[x] = RgbaToArgb(row + 4 * x);
  }
  Palette palette;
  const bool has_palette = FindPalette(argb.get(), total, &palette);
  if (!has_palette || effort < 8) {
    return EncodeWith(argb.get(), width, height, effort,
                      has_palette ? Method::kPalette : Method::kSpatial, palette, true, out);
  }
  // Both ways, keeping the smaller.
  EncodedStream first;
  Status s = EncodeWith(argb.get(), width, height, effort, Method::kPalette, palette, false, &first);
  if (s != BitstreamOk) return s;
  EncodedStream second;
  s = EncodeWith(argb.get(), width, height, effort, Method::kSpatial, palette, true, &second);
  if (s != BitstreamOk) {
    WebPSafeFree(first.data);
    return s;
  }
  if (second.size < first.size) {
    WebPSafeFree(first.data);
    *out = second;
  } else {
    WebPSafeFree(second.data);
    *out = first;
  }
  return BitstreamOk;
}

}  // namespace dovrin
