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

// Pixels past the end of every coded image buffer that a copy may overwrite:
// copies move whole blocks of pixels and let the last block run over.
constexpr size_t kCopySlack = 8;

inline void Copy16(uint32_t* dst, const uint32_t* src) {
  uint32_t quad[4];
  memcpy(quad, src, sizeof(quad));
  memcpy(dst, quad, sizeof(quad));
}

// dst[k] = src[k] in increasing k, where src = dst - dist: an overlapping
// copy repeats the last `dist` pixels. May write up to kCopySlack - 1 pixels
// past dst + length. Copies are mostly short, so this stays inline instead
// of calling the library copy.
inline void CopyPixels(uint32_t* dst, const uint32_t* src, size_t dist, size_t length) {
  if (dist >= 8) {
    // Each block of eight reads only pixels written before it, and its
    // second half does not read what its first half writes. (Copying the
    // block through one local array of eight kept that array on the stack.)
    for (size_t k = 0; k < length; k += 8) {
      Copy16(dst + k, src + k);
      Copy16(dst + k + 4, src + k + 4);
    }
  } else if (dist >= 4) {
    for (size_t k = 0; k < length; k += 4) Copy16(dst + k, src + k);
  } else if (dist == 1) {
    const uint32_t p = src[0];
    for (size_t k = 0; k < length; ++k) dst[k] = p;
  } else {
    for (size_t k = 0; k < length; ++k) dst[k] = src[k];
  }
}

// Copies from at least this far back (256 KiB) are taken to miss the
// nearer caches, and short ones wait (see DecodePixelsWith).
constexpr size_t kFarCopyDistance = size_t{1} << 16;
constexpr size_t kMaxWaitingCopy = 16;

// One copy waiting for its source to arrive in cache. Source and
// destination are checked before Start.
class PendingCopy {
 public:
  inline void Start(uint32_t* dst, const uint32_t* src, size_t length) {
    __builtin_prefetch(src);
    __builtin_prefetch(src + length - 1);
    dst_ = dst;
    src_ = src;
    length_ = length;
  }
  // Nothing after the destination is touched: it is decoded already.
  inline void Finish() {
    for (size_t k = 0; k < length_; ++k) dst_[k] = src_[k];
    length_ = 0;
  }

 private:
  uint32_t* dst_ = nullptr;
  const uint32_t* src_ = nullptr;
  size_t length_ = 0;
};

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
  if (!out->Allocate(static_cast<size_t>(width) * static_cast<size_t>(height) + kCopySlack,
                     false)) {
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
    // Undone in the reverse of reading order, each at the width it saw. The
    // others work in place on a copy of the coded row; colour indexing,
    // when it comes first, expands straight from the coded row instead.
    int i = transforms_.count - 1;
    if (transforms_.list[i].type == kColorIndexing) {
      ColorIndexRow(transforms_.list[i], coded, row);
      --i;
    } else {
      memcpy(row, coded, static_cast<size_t>(coded_width_) * 4);
    }
    for (; i >= 0; --i) {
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

// How the literals of a group are coded, from cheapest to dearest.
enum LiteralKind {
  kGreenOnly,     // red, blue and alpha cost no bits
  kNoAlpha,       // alpha costs no bits
  kAllChannels,
};

// The codes of the current group, copied out of it: stores to the pixel
// buffer could otherwise alias them and force a reload after every pixel.
struct SpanCodes {
  PrefixCode green;
  PrefixCode red;
  PrefixCode blue;
  PrefixCode alpha;
  uint32_t fixed;  // the channels that cost no bits, in place
};

// Decodes literals into `out` until it reaches `end` or the green code gives
// something else, whose symbol is returned (-1 at `end`).
template <LiteralKind kKind>
[[gnu::always_inline]] inline int DecodeLiterals(BitReader& br, const SpanCodes& c,
                                                 uint32_t*& out, const uint32_t* end) {
  while (out < end) {
    if constexpr (kKind == kGreenOnly) {
      // Green codes are mostly short: several literals fit between fills,
      // and skipping the fill keeps it off the chain of dependent reads.
      br.Reserve(kMaxCodeLength);
    } else {
      // Room for green, red and blue (15 bits each at most).
      br.Fill();
    }
    const int code = ReadSymbol(c.green, br);
    if (code >= kNumLiteralCodes) [[unlikely]] return code;
    uint32_t p = c.fixed | static_cast<uint32_t>(code) << 8;
    if constexpr (kKind != kGreenOnly) {
      p |= static_cast<uint32_t>(ReadSymbol(c.red, br)) << 16;
      p |= static_cast<uint32_t>(ReadSymbol(c.blue, br));
    }
    if constexpr (kKind == kAllChannels) {
      br.Reserve(kMaxCodeLength);
      p |= static_cast<uint32_t>(ReadSymbol(c.alpha, br)) << 24;
    }
    *out++ = p;
  }
  return -1;
}

// The pixel loop. It runs in spans: from the current position to the end of
// its tile's row (or of the image row without an entropy image), all coded
// with one group, cut short by a backward reference that runs past that end,
// after which a new span starts wherever the copy ended. State carried
// across spans: `pos` (raster index), x and y of `pos`, and the colour cache.
//
// The cache is kept lazily: pixels from `cached` on have not been entered
// yet, and are entered in order just before the cache is read. The cache is
// then exactly what entering every pixel at once would give, and a stream
// that rarely reads its cache pays for few entries.
//
// A short copy from far back (photos have many, often from megabytes back)
// waits while the items after it decode: its source is prefetched when the
// copy is read, and `pending` copies it only before anything reads or hands
// on the pixels it writes (the next copy, the cache, finished rows, the
// end). Waiting copies move exactly their own pixels, since the ones after
// them are already decoded.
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
  const uint32_t* cached = pix;
  PendingCopy pending;
  auto enter_up_to = [&](const uint32_t* upto) {
    pending.Finish();
    for (; cached < upto; ++cached) {
      cache[(kColorCacheMultiplier * *cached) >> cache_shift] = *cached;
    }
  };

  size_t pos = 0;
  int x = 0;
  int y = 0;
  while (pos < total) {
    const PrefixGroup* g = groups;
    int span_x = width;
    if (meta != nullptr) {
      g = groups + meta[static_cast<size_t>(y >> meta_bits) * static_cast<size_t>(img.meta_width) +
                        static_cast<size_t>(x >> meta_bits)];
      span_x = std::min(width, (x | tile_mask) + 1);
    }
    uint32_t* out = pix + pos;
    uint32_t* const span_end = out + (span_x - x);
    if (g->fill) [[unlikely]] {
      // A group whose every code costs no bits: every pixel it codes is the
      // same, so the span is filled at once. A cache index reads the cache
      // and puts the pixel back where it hashes, which leaves the indexed
      // entry as it was.
      uint32_t p = g->fill_pixel;
      if (g->fill_cache >= 0) {
        enter_up_to(out);
        p = cache[g->fill_cache];
      }
      std::fill(out, span_end, p);
      out = span_end;
    } else {
      const SpanCodes codes{g->codes[kGreen], g->codes[kRed], g->codes[kBlue], g->codes[kAlpha],
                            g->fixed_rba ? g->rba : g->fixed_alpha ? g->alpha : 0};
      const LiteralKind kind = g->fixed_rba ? kGreenOnly : g->fixed_alpha ? kNoAlpha : kAllChannels;
      for (;;) {
        const int code = kind == kGreenOnly ? DecodeLiterals<kGreenOnly>(br, codes, out, span_end)
                         : kind == kNoAlpha ? DecodeLiterals<kNoAlpha>(br, codes, out, span_end)
                                            : DecodeLiterals<kAllChannels>(br, codes, out, span_end);
        if (code < 0) break;
        if (code >= kNumLiteralCodes + kNumLengthCodes) {
          // The alphabet is sized by the cache, so the index is in range.
          enter_up_to(out);
          *out++ = cache[code - (kNumLiteralCodes + kNumLengthCodes)];
          continue;
        }
        const size_t length = static_cast<size_t>(PrefixValue(code - kNumLiteralCodes, br));
        br.Fill();
        const int dist_symbol = ReadSymbol(g->codes[kDistance], br);
        const size_t dist = CodeToDistance(width, PrefixValue(dist_symbol, br));
        if (br.Exhausted()) return BitstreamTruncated;
        const size_t at = static_cast<size_t>(out - pix);
        if (dist > at || length > total - at) return BitstreamCorrupt;
        if (cache != nullptr && cached == out && dist < length) {
          // Every pixel of the copy but the last `dist` is repeated later in
          // it, and the repeat enters the same value in the same place.
          cached = out + (length - dist);
        }
        // The new copy may read what the waiting one writes.
        pending.Finish();
        if (dist >= kFarCopyDistance && length <= kMaxWaitingCopy) {
          pending.Start(out, out - dist, length);
        } else {
          CopyPixels(out, out - dist, dist, length);
        }
        out += length;
        // A copy that ends inside the span leaves the group as it was.
        if (out < span_end) continue;
        // The next item lies in another tile, or in a later row.
        break;
      }
    }
    const size_t advanced = static_cast<size_t>(x) + static_cast<size_t>(out - (pix + pos));
    pos = static_cast<size_t>(out - pix);
    // Items past the end of the input read as zeros: one check per span
    // keeps their number bounded.
    if (br.Exhausted()) return BitstreamTruncated;
    if (advanced < static_cast<size_t>(width)) {
      x = static_cast<int>(advanced);
      continue;
    }
    x = static_cast<int>(advanced % static_cast<size_t>(width));
    y += static_cast<int>(advanced / static_cast<size_t>(width));
    if (rows != nullptr) {
      pending.Finish();
      const Status s = rows->FinishRowsBefore(y);
      if (s != BitstreamOk) return s;
    }
  }
  pending.Finish();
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
  if (s == BitstreamOk &&
      !pix.Allocate(static_cast<size_t>(coded_width) * coded_rows + kCopySlack, false)) {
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
