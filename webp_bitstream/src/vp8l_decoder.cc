// Lossless (VP8L) decoding after the 5-byte header (read by ReadVp8lHeader,
// decoder_internal.h): transform list, entropy-coded images and the pixel
// loop. Rows of the main image are undone through the inverse
// transforms and handed on as soon as they are complete.
#include "vp8l_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "output.h"
#include "vp8l_format.h"
#include "vp8l_huffman.h"
#include "vp8l_transforms.h"

namespace dovrin {
namespace {


// Owns a malloc'd array.
template <typename T>
class HeapArray {
 public:
  HeapArray() = default;
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  ~HeapArray() { free(p_); }
  bool Allocate(size_t count, bool zeroed) {
    free(p_);
    p_ = static_cast<T*>(zeroed ? calloc(count, sizeof(T)) : malloc(count * sizeof(T)));
    return p_ != nullptr;
  }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

inline int DivRoundUp(int value, int bits) { return (value + (1 << bits) - 1) >> bits; }

inline size_t CodeToDistance(int width, int code) {
  if (code > kCodeToPlaneCodes) return static_cast<size_t>(code - kCodeToPlaneCodes);
  const int64_t dist = kDistanceMap[code - 1][0] + int64_t{kDistanceMap[code - 1][1]} * width;
  // Short codes pointing right of the row start on narrow images clamp to
  // the previous pixel.
  return dist < 1 ? 1 : static_cast<size_t>(dist);
}

// Length and distance prefixes share one rule: small prefixes are the value,
// larger ones add extra bits.
inline int PrefixValue(int prefix, BitReader& br) {
  if (prefix < 4) return prefix + 1;
  const int extra = (prefix - 2) >> 1;
  const int offset = (2 + (prefix & 1)) << extra;
  return offset + static_cast<int>(br.ReadBits(extra)) + 1;
}

// dst[k] = src[k] in increasing k, where src = dst - dist: an overlapping
// copy repeats the last `dist` pixels. Copies are mostly short, so this
// stays inline instead of calling the library copy.
inline void CopyPixels(uint32_t* dst, const uint32_t* src, size_t dist, size_t length) {
  size_t k = 0;
  if (dist >= 4) {
    // Four pixels at a time read only pixels written before them.
    for (; k + 4 <= length; k += 4) {
      uint32_t quad[4];
      memcpy(quad, src + k, sizeof(quad));
      memcpy(dst + k, quad, sizeof(quad));
    }
  }
  for (; k < length; ++k) dst[k] = src[k];
}

// Prefix codes, entropy image and colour cache of one entropy-coded image.
struct EntropyImage {
  PrefixGroups groups;
  HeapArray<uint32_t> meta;
  int meta_bits = 0;  // 0: one group for the whole image
  int meta_width = 0;
  HeapArray<uint32_t> cache;
  int cache_bits = 0;
};

class RowProcessor;

Status ReadCodes(BitReader& br, int width, int height, bool is_main, EntropyImage* img);
Status DecodePixels(BitReader& br, const EntropyImage& img, int width, int height, uint32_t* pix,
                    RowProcessor* rows);

// A sub-image: its own colour cache and exactly one group, no transforms.
Status DecodeSubImage(BitReader& br, int width, int height, HeapArray<uint32_t>* out) {
  EntropyImage img;
  Status s = ReadCodes(br, width, height, false, &img);
  if (s != BitstreamOk) return s;
  if (!out->Allocate(static_cast<size_t>(width) * static_cast<size_t>(height), false)) {
    return BitstreamNoMemory;
  }
  return DecodePixels(br, img, width, height, out->get(), nullptr);
}

Status ReadCodes(BitReader& br, int width, int height, bool is_main, EntropyImage* img) {
  if (br.ReadBits(1)) {
    img->cache_bits = static_cast<int>(br.ReadBits(4));
    if (img->cache_bits < 1 || img->cache_bits > kMaxCacheBits) return BitstreamCorrupt;
    if (!img->cache.Allocate(size_t{1} << img->cache_bits, true)) return BitstreamNoMemory;
  }
  int num_groups = 1;
  if (is_main && br.ReadBits(1)) {
    img->meta_bits = static_cast<int>(br.ReadBits(3)) + 2;
    img->meta_width = DivRoundUp(width, img->meta_bits);
    const int meta_height = DivRoundUp(height, img->meta_bits);
    const Status s = DecodeSubImage(br, img->meta_width, meta_height, &img->meta);
    if (s != BitstreamOk) return s;
    // Keep only the group index (red and green); every group up to the
    // largest index is coded, used or not.
    uint32_t* meta = img->meta.get();
    const size_t n = static_cast<size_t>(img->meta_width) * static_cast<size_t>(meta_height);
    uint32_t largest = 0;
    for (size_t i = 0; i < n; ++i) {
      meta[i] = (meta[i] >> 8) & 0xFFFF;
      if (meta[i] > largest) largest = meta[i];
    }
    num_groups = static_cast<int>(largest) + 1;
  }
  if (br.Exhausted()) return BitstreamTruncated;
  return img->groups.Read(br, num_groups, img->cache_bits);
}

struct TransformSet {
  Transform list[4];
  HeapArray<uint32_t> data[4];
  int count = 0;
};

// Undoes the transforms of each finished row of the main image and hands the
// row to the sink. The decoded pixels stay untouched: later backward
// references read them.
class RowProcessor {
 public:
  // `pix` holds the coded rows `row_step` words apart; a step of 0 gives
  // every row the same coded pixels.
  RowProcessor(const TransformSet& transforms, const uint32_t* pix, size_t row_step,
               int coded_width, int width, RowSink sink, void* context)
      : transforms_(transforms),
        pix_(pix),
        row_step_(row_step),
        coded_width_(coded_width),
        width_(width),
        sink_(sink),
        context_(context) {}

  Status Init() {
    if (transforms_.count == 0) return BitstreamOk;
    if (!row_.Allocate(static_cast<size_t>(width_), false)) return BitstreamNoMemory;
    for (int i = 0; i < transforms_.count; ++i) {
      if (transforms_.list[i].type == kPredictor &&
          !above_.Allocate(static_cast<size_t>(transforms_.list[i].width), false)) {
        return BitstreamNoMemory;
      }
    }
    return BitstreamOk;
  }

  // Processes every row above row `end`.
  Status FinishRowsBefore(int end) {
    for (; done_ < end; ++done_) {
      const Status s = ProcessRow(done_);
      if (s != BitstreamOk) return s;
    }
    return BitstreamOk;
  }

 private:
  Status ProcessRow(int y) {
    const uint32_t* coded = pix_ + static_cast<size_t>(y) * row_step_;
    if (transforms_.count == 0) return sink_(context_, y, coded, width_);
    uint32_t* row = row_.get();
    memcpy(row, coded, static_cast<size_t>(coded_width_) * 4);
    // Undone in the reverse of reading order, each at the width it saw.
    for (int i = transforms_.count - 1; i >= 0; --i) {
      const Transform& t = transforms_.list[i];
      switch (t.type) {
        case kPredictor:
          InversePredictorRow(t, y, above_.get(), row);
          memcpy(above_.get(), row, static_cast<size_t>(t.width) * 4);
          break;
        case kCrossColor: InverseCrossColorRow(t, y, row); break;
        case kSubtractGreen: AddGreenRow(row, t.width); break;
        case kColorIndexing: ColorIndexRow(t, row, row); break;
      }
    }
    return sink_(context_, y, row, width_);
  }

  const TransformSet& transforms_;
  const uint32_t* pix_;
  size_t row_step_;
  int coded_width_;
  int width_;
  RowSink sink_;
  void* context_;
  HeapArray<uint32_t> row_;
  HeapArray<uint32_t> above_;
  int done_ = 0;
};

// The pixel loop. State carried across items: `pos` (raster index), x and y
// of `pos`, the current group `g` (looked up at the start of every item that
// begins a new tile, and after every copy), and the colour cache, which
// receives every pixel produced (literals, cache hits and each copied pixel).
[[gnu::always_inline]] inline Status DecodePixelsWith(BitReader& br, const EntropyImage& img,
                                                      int width, int height, uint32_t* pix,
                                                      RowProcessor* rows) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  const PrefixGroup* const groups = img.groups.groups();
  const uint32_t* const meta = img.meta.get();
  const int meta_bits = img.meta_bits;
  const int tile_mask = (1 << meta_bits) - 1;
  uint32_t* const cache = img.cache.get();
  const int cache_shift = 32 - img.cache_bits;
  const PrefixGroup* g = groups;
  auto group_at = [&](int x, int y) {
    return groups +
           meta[static_cast<size_t>(y >> meta_bits) * static_cast<size_t>(img.meta_width) +
                static_cast<size_t>(x >> meta_bits)];
  };

  size_t pos = 0;
  int x = 0;
  int y = 0;
  while (pos < total) {
    if (x == 0 || (meta != nullptr && (x & tile_mask) == 0)) {
      if (meta != nullptr) g = group_at(x, y);
      if (g->fill) [[unlikely]] {
        // A group whose every code costs no bits: the format's cheapest
        // pixels, so the rest of the tile's row (or the image's row) is
        // filled at once. A copy that ended inside such a tile leaves the
        // rest of that tile to the loop below.
        const int end = meta != nullptr ? std::min(width, (x | tile_mask) + 1) : width;
        const uint32_t p = g->fill_cache < 0 ? g->fill_pixel : cache[g->fill_cache];
        std::fill(pix + pos, pix + pos + (end - x), p);
        if (cache != nullptr) cache[(kColorCacheMultiplier * p) >> cache_shift] = p;
        pos += static_cast<size_t>(end - x);
        x = end;
        if (x == width) {
          x = 0;
          ++y;
          if (rows != nullptr) {
            const Status s = rows->FinishRowsBefore(y);
            if (s != BitstreamOk) return s;
          }
        }
        continue;
      }
    }
    // Room for green, red and blue (15 bits each at most).
    br.Reserve(3 * kMaxCodeLength);
    const int code = ReadSymbol(g->codes[kGreen], br);
    if (code < kNumLiteralCodes) {
      uint32_t p;
      if (g->fixed_rba) {
        p = g->rba | static_cast<uint32_t>(code) << 8;
      } else {
        const uint32_t red = static_cast<uint32_t>(ReadSymbol(g->codes[kRed], br));
        const uint32_t blue = static_cast<uint32_t>(ReadSymbol(g->codes[kBlue], br));
        uint32_t alpha = g->alpha;
        // A zero-bit alpha code is skipped: even a lookup that consumes
        // nothing would sit in the chain of dependent reads.
        if (!g->fixed_alpha) {
          br.Reserve(kMaxCodeLength);
          alpha = static_cast<uint32_t>(ReadSymbol(g->codes[kAlpha], br)) << 24;
        }
        p = alpha | red << 16 | static_cast<uint32_t>(code) << 8 | blue;
      }
      pix[pos++] = p;
      if (cache != nullptr) cache[(kColorCacheMultiplier * p) >> cache_shift] = p;
      if (++x == width) {
        x = 0;
        ++y;
        if (rows != nullptr) {
          if (br.Exhausted()) return BitstreamTruncated;
          const Status s = rows->FinishRowsBefore(y);
          if (s != BitstreamOk) return s;
        }
      }
    } else if (code < kNumLiteralCodes + kNumLengthCodes) {
      const size_t length = static_cast<size_t>(PrefixValue(code - kNumLiteralCodes, br));
      br.Fill();
      const int dist_symbol = ReadSymbol(g->codes[kDistance], br);
      const size_t dist = CodeToDistance(width, PrefixValue(dist_symbol, br));
      if (br.Exhausted()) return BitstreamTruncated;
      if (dist > pos || length > total - pos) return BitstreamCorrupt;
      uint32_t* dst = pix + pos;
      const uint32_t* src = dst - dist;
      bool insert = cache != nullptr;
      if (dist == 1) {
        // A run of the previous pixel. That pixel was the last one put in
        // the cache, so inserting its copies again changes nothing.
        const uint32_t p = src[0];
        for (size_t k = 0; k < length; ++k) dst[k] = p;
        insert = false;
      } else {
        CopyPixels(dst, src, dist, length);
      }
      if (insert) {
        for (size_t k = 0; k < length; ++k) {
          cache[(kColorCacheMultiplier * dst[k]) >> cache_shift] = dst[k];
        }
      }
      pos += length;
      const size_t advanced = static_cast<size_t>(x) + length;
      x = static_cast<int>(advanced % static_cast<size_t>(width));
      const int new_y = y + static_cast<int>(advanced / static_cast<size_t>(width));
      if (new_y != y) {
        y = new_y;
        if (rows != nullptr) {
          const Status s = rows->FinishRowsBefore(y);
          if (s != BitstreamOk) return s;
        }
      }
      // A copy may end anywhere inside a tile.
      if (meta != nullptr && pos < total) g = group_at(x, y);
    } else {
      // The alphabet is sized by the cache, so the index is in range.
      const uint32_t p = cache[code - (kNumLiteralCodes + kNumLengthCodes)];
      pix[pos++] = p;
      cache[(kColorCacheMultiplier * p) >> cache_shift] = p;
      if (++x == width) {
        x = 0;
        ++y;
        if (rows != nullptr) {
          if (br.Exhausted()) return BitstreamTruncated;
          const Status s = rows->FinishRowsBefore(y);
          if (s != BitstreamOk) return s;
        }
      }
    }
    if (br.Exhausted()) [[unlikely]] return BitstreamTruncated;
  }
  return BitstreamOk;
}

// Runs the pixel loop on a local copy of the reader: the compiler then keeps
// its state in registers instead of reloading it after every pixel store.
Status DecodePixels(BitReader& reader, const EntropyImage& img, int width, int height,
                    uint32_t* pix, RowProcessor* rows) {
  BitReader br = reader;
  const Status s = DecodePixelsWith(br, img, width, height, pix, rows);
  reader = br;
  return s;
}

// Reads the transform list; `coded_width` receives the width of the main
// image (narrower than `width` when colour indexing bundles pixels).
Status ReadTransforms(BitReader& br, int width, int height, TransformSet* set, int* coded_width) {
  int cw = width;
  bool seen[4] = {};
  while (br.ReadBits(1)) {
    const int type = static_cast<int>(br.ReadBits(2));
    // Each type may appear once, which also bounds the list at four.
    if (seen[type]) return BitstreamCorrupt;
    seen[type] = true;
    Transform& t = set->list[set->count];
    HeapArray<uint32_t>& data = set->data[set->count];
    t.type = static_cast<TransformType>(type);
    t.width = cw;
    if (t.type == kPredictor || t.type == kCrossColor) {
      t.bits = static_cast<int>(br.ReadBits(3)) + 2;
      t.sub_width = DivRoundUp(cw, t.bits);
      const Status s = DecodeSubImage(br, t.sub_width, DivRoundUp(height, t.bits), &data);
      if (s != BitstreamOk) return s;
    } else if (t.type == kColorIndexing) {
      const int size = static_cast<int>(br.ReadBits(8)) + 1;
      HeapArray<uint32_t> coded;
      const Status s = DecodeSubImage(br, size, 1, &coded);
      if (s != BitstreamOk) return s;
      // 256 entries, zero past the palette: out-of-range indices decode as
      // transparent black.
      if (!data.Allocate(256, true)) return BitstreamNoMemory;
      uint32_t* palette = data.get();
      palette[0] = coded.get()[0];
      for (int i = 1; i < size; ++i) palette[i] = AddPixels(coded.get()[i], palette[i - 1]);
      t.bits = size > 16 ? 0 : size > 4 ? 1 : size > 2 ? 2 : 3;
      cw = DivRoundUp(cw, t.bits);
    }
    t.data = data.get();
    ++set->count;
    if (br.Exhausted()) return BitstreamTruncated;
  }
  *coded_width = cw;
  return BitstreamOk;
}

struct TargetWriter {
  const OutputTarget* out;
  ArgbRowWriter write;
};

Status WriteTargetRow(void* context, int y, const uint32_t* row, int width) {
  const auto* w = static_cast<const TargetWriter*>(context);
  w->write(row, width, w->out->pixels + static_cast<int64_t>(y) * w->out->stride);
  return BitstreamOk;
}

}  // namespace

Status DecodeImageStream(BitReader& br, int width, int height, RowSink sink, void* context) {
  TransformSet transforms;
  int coded_width = width;
  Status s = ReadTransforms(br, width, height, &transforms, &coded_width);
  EntropyImage img;
  if (s == BitstreamOk) s = ReadCodes(br, coded_width, height, true, &img);
  // One group whose every code costs no bits codes every pixel the same and
  // leaves nothing for a backward reference to copy: one coded row stands
  // for all of them, so such an image costs its output and no more.
  const PrefixGroup* only = s == BitstreamOk && img.meta.get() == nullptr ? img.groups.groups()
                                                                          : nullptr;
  const bool one_row = only != nullptr && only->fill;
  HeapArray<uint32_t> pix;
  const size_t coded_rows = one_row ? 1 : static_cast<size_t>(height);
  if (s == BitstreamOk && !pix.Allocate(static_cast<size_t>(coded_width) * coded_rows, false)) {
    s = BitstreamNoMemory;
  }
  if (s == BitstreamOk) {
    RowProcessor rows(transforms, pix.get(), one_row ? 0 : static_cast<size_t>(coded_width),
                      coded_width, width, sink, context);
    s = rows.Init();
    if (s == BitstreamOk && one_row) {
      // A cache index reads a cache that nothing has entered yet.
      const uint32_t p = only->fill_cache < 0 ? only->fill_pixel : 0;
      std::fill(pix.get(), pix.get() + coded_width, p);
      s = rows.FinishRowsBefore(height);
    } else if (s == BitstreamOk) {
      s = DecodePixels(br, img, coded_width, height, pix.get(), &rows);
    }
  }
  // Invalid-looking data read past the end is reported as the truncation
  // it really is.
  if (s != BitstreamOk && s != BitstreamNoMemory && br.Exhausted()) s = BitstreamTruncated;
  return s;
}

Status DecodeVp8l(Bytes stream, const ImageHeader& header, const OutputTarget& out) {
  const Status s = CheckTarget(out, header);
  if (s != BitstreamOk) return s;
  // CheckTarget has refused the layouts without a row writer.
  TargetWriter writer{&out, ArgbWriterFor(out.layout)};
  BitReader br(stream.data() + kVp8lHeaderSize, stream.size() - kVp8lHeaderSize);
  return DecodeImageStream(br, header.width, header.height, WriteTargetRow, &writer);
}

}  // namespace dovrin
