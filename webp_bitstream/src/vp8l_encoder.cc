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

int MetaTileBits(int width, int height, int effort) {
  int bits = effort >= 9 ? 4 : 5;
  while (bits < 9 && static_cast<size_t>(DivRoundUp(width, bits)) *
                             static_cast<size_t>(DivRoundUp(height, bits)) >
                         kMaxMetaTiles) {
    ++bits;
  }
  return bits;
}

int MaxCacheBits(int effort) { return effort <= 1 ? 0 : effort <= 3 ? 8 : 10; }

// Writes one entropy-coded image: colour-cache info, for the main image the
// meta prefix information, the prefix codes and the pixels.
Status WriteImageData(BitWriter& bw, const uint32_t* argb, int width, int height, bool is_main,
                      int effort) {
  BackwardRefs refs;
  Status s = BuildBackwardRefs(argb, width, height, effort, &refs);
  if (s != BitstreamOk) return s;
  int cache_bits = 0;
  if (MaxCacheBits(effort) > 0) {
    s = ChooseCacheBits(argb, refs, MaxCacheBits(effort), &cache_bits);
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
    s = WriteImageData(bw, entropy_image.get(), meta.tiles_wide, tiles_high, false, effort);
    if (s != BitstreamOk) return s;
    num_groups = static_cast<size_t>(meta.num_groups);
    histograms = meta.groups.get();
  } else {
    if (!single.Allocate(1)) return BitstreamNoMemory;
    WalkRefs(argb, width, refs, cache_bits, [&](const PixOrCopy& t, int, int, int slot) {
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

  const uint8_t* bits = tables.bits.get();
  const uint16_t* words = tables.words.get();
  const uint16_t* tile_group = use_meta ? meta.tile_group.get() : nullptr;
  const int tile_bits = meta.tile_bits;
  const size_t tiles_wide = static_cast<size_t>(meta.tiles_wide);
  WalkRefs(argb, width, refs, cache_bits, [&](const PixOrCopy& t, int x, int y, int slot) {
    size_t base = 0;
    if (tile_group != nullptr) {
      base = size_t{tile_group[static_cast<size_t>(y >> tile_bits) * tiles_wide +
                               static_cast<size_t>(x >> tile_bits)]} *
             kGroupSymbols;
    }
    const uint8_t* b = bits + base;
    const uint16_t* w = words + base;
    if (IsCopy(t)) {
      const PrefixSplit len = SplitPrefix(t.length);
      const int sym = kNumLiteralCodes + len.symbol;
      bw.PutBits(w[sym], b[sym]);
      bw.PutBits(static_cast<uint32_t>(len.extra_value), len.extra_bits);
      const PrefixSplit dist = SplitPrefix(t.value);
      bw.PutBits(w[kDistanceOffset + dist.symbol], b[kDistanceOffset + dist.symbol]);
      bw.PutBits(static_cast<uint32_t>(dist.extra_value), dist.extra_bits);
    } else if (slot >= 0) {
      const int sym = kNumLiteralCodes + kNumLengthCodes + slot;
      bw.PutBits(w[sym], b[sym]);
    } else {
      const uint32_t p = t.value;
      const int g = static_cast<int>((p >> 8) & 0xFF);
      const int r = kRedOffset + static_cast<int>((p >> 16) & 0xFF);
      const int bl = kBlueOffset + static_cast<int>(p & 0xFF);
      const int a = kAlphaOffset + static_cast<int>(p >> 24);
      bw.PutBits(w[g], b[g]);
      bw.PutBits(w[r], b[r]);
      bw.PutBits(w[bl], b[bl]);
      bw.PutBits(w[a], b[a]);
    }
  });
  return BitstreamOk;
}

enum class Method { kPalette, kSpatial };

// Writes the whole stream for `argb` with the transforms of `method`.
Status WriteStream(BitWriter& bw, const uint32_t* argb, int width, int height, int effort,
                   Method method, const Palette& palette) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  bool alpha_used = false;
  for (size_t i = 0; i < total && !alpha_used; ++i) alpha_used = (argb[i] >> 24) != 0xFF;
  bw.PutBits(kLosslessSignature, 8);
  bw.PutBits(static_cast<uint32_t>(width - 1), 14);
  bw.PutBits(static_cast<uint32_t>(height - 1), 14);
  bw.PutBits(alpha_used ? 1 : 0, 1);
  bw.PutBits(0, 3);  // version

  SafeArray<uint32_t> work;
  int coded_width = width;
  Status s;
  if (method == Method::kPalette) {
    const int width_bits = PaletteWidthBits(palette.size);
    coded_width = DivRoundUp(width, width_bits);
    if (!work.Allocate(static_cast<size_t>(coded_width) * static_cast<size_t>(height))) {
      return BitstreamNoMemory;
    }
    bw.PutBits(1, 1);
    bw.PutBits(kColorIndexing, 2);
    bw.PutBits(static_cast<uint32_t>(palette.size - 1), 8);
    // The palette is sent as differences from the previous entry.
    uint32_t deltas[256];
    deltas[0] = palette.colors[0];
    for (int i = 1; i < palette.size; ++i) {
      deltas[i] = SubPixels(palette.colors[i], palette.colors[i - 1]);
    }
    s = WriteImageData(bw, deltas, palette.size, 1, false, effort);
    if (s != BitstreamOk) return s;
    ApplyPalette(argb, width, height, palette, work.get());
  } else {
    if (!work.Allocate(total)) return BitstreamNoMemory;
    memcpy(work.get(), argb, total * sizeof(uint32_t));
    if (SubtractGreenHelps(work.get(), total)) {
      SubtractGreen(work.get(), total);
      bw.PutBits(1, 1);
      bw.PutBits(kSubtractGreen, 2);
    }
    if (effort >= 2) {
      const int bits = effort >= 5 ? 4 : 5;
      const size_t tiles = static_cast<size_t>(DivRoundUp(width, bits)) *
                           static_cast<size_t>(DivRoundUp(height, bits));
      SafeArray<uint32_t> modes;
      if (!modes.Allocate(tiles)) return BitstreamNoMemory;
      s = ApplyPredictor(work.get(), width, height, bits, effort, modes.get());
      if (s != BitstreamOk) return s;
      bw.PutBits(1, 1);
      bw.PutBits(kPredictor, 2);
      bw.PutBits(static_cast<uint32_t>(bits - 2), 3);
      s = WriteImageData(bw, modes.get(), DivRoundUp(width, bits), DivRoundUp(height, bits),
                         false, effort);
      if (s != BitstreamOk) return s;

      const int cc_bits = 5;
      const size_t cc_tiles = static_cast<size_t>(DivRoundUp(width, cc_bits)) *
                              static_cast<size_t>(DivRoundUp(height, cc_bits));
      SafeArray<uint32_t> elements;
      if (!elements.Allocate(cc_tiles)) return BitstreamNoMemory;
      ApplyCrossColor(work.get(), width, height, cc_bits, effort, elements.get());
      bw.PutBits(1, 1);
      bw.PutBits(kCrossColor, 2);
      bw.PutBits(static_cast<uint32_t>(cc_bits - 2), 3);
      s = WriteImageData(bw, elements.get(), DivRoundUp(width, cc_bits),
                         DivRoundUp(height, cc_bits), false, effort);
      if (s != BitstreamOk) return s;
    }
  }
  bw.PutBits(0, 1);  // end of the transform list
  return WriteImageData(bw, work.get(), coded_width, height, true, effort);
}

Status EncodeWith(const uint32_t* argb, int width, int height, int effort, Method method,
                  const Palette& palette, EncodedStream* out) {
  BitWriter bw(static_cast<size_t>(width) * static_cast<size_t>(height) / 2 + 256);
  const Status s = WriteStream(bw, argb, width, height, effort, method, palette);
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
                      has_palette ? Method::kPalette : Method::kSpatial, palette, out);
  }
  // Both ways, keeping the smaller.
  EncodedStream first;
  Status s = EncodeWith(argb.get(), width, height, effort, Method::kPalette, palette, &first);
  if (s != BitstreamOk) return s;
  EncodedStream second;
  s = EncodeWith(argb.get(), width, height, effort, Method::kSpatial, palette, &second);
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
