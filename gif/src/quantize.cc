// Median-cut colour quantizer: three 8-bit planes to at most 256 colours and
// an index raster.
//
// Colours are reduced to 5 bits per primary (32768 histogram cells). The
// occupied cells start as one box; the box with the widest inherited span
// is sorted along that primary and cut at its pixel median until enough
// boxes exist. Each box's palette entry is the unweighted mean of its cells.
//
// Only two passes touch pixels (count, then map); both compute cell indices
// for a chunk of pixels with vector shifts and then do one table access per
// pixel. The subdivision works on occupied cells only.
#include "quantize.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillet {

int SortRGBAxis = 0;

namespace {

// Pixels whose cell indices are computed ahead of the table accesses; small
// enough to stay in the first-level cache next to the tables.
constexpr size_t kChunk = 1024;

// The histogram counts into four interleaved lanes: neighbouring pixels of
// a smooth image usually share a cell, and a single counter would make every
// increment wait for the previous store to the same address.
constexpr int kLanes = 4;

// A lane counter takes at most this many pixels before it is folded into the
// 64-bit Hits, so it cannot wrap on any image size.
constexpr uint64_t kFoldEvery = uint64_t{1} << 31;

}  // namespace

struct CellTable {
  ColorCell cells[kCellCount];
  union {
    uint32_t lanes[kLanes][kCellCount];
    GifByte palette_index[kCellCount];  // the mapping pass's compact lookup
  };
};

CellTable* NewCellTable() {
  auto* table = static_cast<CellTable*>(calloc(1, sizeof(CellTable)));
  if (table == nullptr) return nullptr;
  for (int i = 0; i < kCellCount; ++i) {
    ColorCell& cell = table->cells[i];
    cell.Levels[0] = static_cast<GifByte>(i >> (2 * kLevelBits));
    cell.Levels[1] = static_cast<GifByte>((i >> kLevelBits) & 31);
    cell.Levels[2] = static_cast<GifByte>(i & 31);
  }
  return table;
}

void ReleaseCellTable(CellTable* table) { free(table); }

ColorCell* Cells(CellTable* table) { return table->cells; }

namespace {

// Cell indices of n <= kChunk pixels.
void ChunkIndices(const GifByte* r, const GifByte* g, const GifByte* b, size_t n,
                  uint16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i top5 = _mm_set1_epi8(static_cast<char>(0xF8));
  for (; i + 16 <= n; i += 16) {
    const __m128i vr = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i)), top5);
    const __m128i vg = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i)), top5);
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi16(_mm_unpacklo_epi8(vr, zero), 7),
                     _mm_slli_epi16(_mm_unpacklo_epi8(vg, zero), 2)),
        _mm_srli_epi16(_mm_unpacklo_epi8(vb, zero), 3));
    const __m128i hi = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi16(_mm_unpackhi_epi8(vr, zero), 7),
                     _mm_slli_epi16(_mm_unpackhi_epi8(vg, zero), 2)),
        _mm_srli_epi16(_mm_unpackhi_epi8(vb, zero), 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), hi);
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<uint16_t>(CellIndex(r[i], g[i], b[i]));
}

void FoldLanes(CellTable* table) {
  for (int c = 0; c < kCellCount; ++c) {
    uint64_t sum = 0;
    for (int l = 0; l < kLanes; ++l) {
      sum += table->lanes[l][c];
      table->lanes[l][c] = 0;
    }
    table->cells[c].Hits += static_cast<int64_t>(sum);
  }
}

}  // namespace

void CountPixels(CellTable* table, const GifByte* red, const GifByte* green,
                 const GifByte* blue, uint64_t count) {
  uint16_t index[kChunk];
  uint32_t* const l0 = table->lanes[0];
  uint32_t* const l1 = table->lanes[1];
  uint32_t* const l2 = table->lanes[2];
  uint32_t* const l3 = table->lanes[3];
  uint64_t since_fold = 0;
  for (uint64_t done = 0; done < count;) {
    const size_t n = count - done < kChunk ? static_cast<size_t>(count - done) : kChunk;
    ChunkIndices(red + done, green + done, blue + done, n, index);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++l0[index[i]];
      ++l1[index[i + 1]];
      ++l2[index[i + 2]];
      ++l3[index[i + 3]];
    }
    for (; i < n; ++i) ++l0[index[i]];
    done += n;
    since_fold += n;
    if (since_fold >= kFoldEvery) {
      FoldLanes(table);
      since_fold = 0;
    }
  }
  FoldLanes(table);
}

int SortCmpRtn(const void* left, const void* right) {
  const ColorCell* a = *static_cast<const ColorCell* const*>(left);
  const ColorCell* b = *static_cast<const ColorCell* const*>(right);
  const int p = SortRGBAxis;
  const int q = (p + 1) % 3;
  const int s = (p + 2) % 3;
  const int key_a = a->Levels[p] * 65536 + a->Levels[q] * 256 + a->Levels[s];
  const int key_b = b->Levels[p] * 65536 + b->Levels[q] * 256 + b->Levels[s];
  return key_a - key_b;
}

namespace {

// The sort key of cell index i on a cut along `axis`: the levels rotated so
// that the cut's primary is most significant. It orders exactly as
// SortCmpRtn does (each level is below 32), and being a permutation of the
// index bits it maps back to the cell.
constexpr uint16_t SortKey(uint32_t i, int axis) {
  const uint32_t levels[3] = {i >> 10, (i >> 5) & 31, i & 31};
  return static_cast<uint16_t>(levels[axis] << 10 | levels[(axis + 1) % 3] << 5 |
                               levels[(axis + 2) % 3]);
}

constexpr uint32_t KeyToIndex(uint32_t key, int axis) {
  uint32_t levels[3] = {0, 0, 0};
  levels[axis] = key >> 10;
  levels[(axis + 1) % 3] = (key >> 5) & 31;
  levels[(axis + 2) % 3] = key & 31;
  return levels[0] << 10 | levels[1] << 5 | levels[2];
}

static_assert(KeyToIndex(SortKey(0x1234, 1), 1) == 0x1234);
static_assert(KeyToIndex(SortKey(0x7ABC & 0x7FFF, 2), 2) == (0x7ABC & 0x7FFF));

}  // namespace

// Keys of distinct cells differ, so every correct sort yields the one order
// SortCmpRtn defines; a two-pass radix sort of the 15-bit keys gets there
// without a call per comparison.
bool MedianCut::SortBox(ColorBox& box, int axis) {
  SortRGBAxis = axis;
  const uint32_t n = box.CellTotal;
  auto* keys = static_cast<uint16_t*>(malloc(static_cast<size_t>(n) * 2 * sizeof(uint16_t)));
  if (keys == nullptr) return false;
  uint16_t* const tmp = keys + n;
  uint32_t m = 0;
  for (ColorCell* c = box.FirstCell; c != nullptr && m < n; c = c->NextInBox) {
    keys[m++] = SortKey(static_cast<uint32_t>(c - cells), axis);
  }
  uint32_t low[257] = {};
  uint32_t high[129] = {};
  for (uint32_t i = 0; i < m; ++i) {
    ++low[(keys[i] & 0xFF) + 1];
    ++high[(keys[i] >> 8) + 1];
  }
  for (int d = 0; d < 256; ++d) low[d + 1] += low[d];
  for (int d = 0; d < 128; ++d) high[d + 1] += high[d];
  for (uint32_t i = 0; i < m; ++i) tmp[low[keys[i] & 0xFF]++] = keys[i];
  for (uint32_t i = 0; i < m; ++i) keys[high[tmp[i] >> 8]++] = tmp[i];

  ColorCell* prev = &cells[KeyToIndex(keys[0], axis)];
  box.FirstCell = prev;
  for (uint32_t i = 1; i < m; ++i) {
    ColorCell* c = &cells[KeyToIndex(keys[i], axis)];
    prev->NextInBox = c;
    prev = c;
  }
  prev->NextInBox = nullptr;
  free(keys);
  return true;
}

void MedianCut::Start(ColorCell* table_cells, uint64_t pixel_count) {
  cells = table_cells;
  ColorBox& box = boxes[0];
  box = ColorBox{{0, 0, 0}, {255, 255, 255}, 0, pixel_count, nullptr};
  ColorCell** tail = &box.FirstCell;
  for (int i = 0; i < kCellCount; ++i) {
    if (cells[i].Hits > 0) {
      *tail = &cells[i];
      tail = &cells[i].NextInBox;
      ++box.CellTotal;
    }
  }
  *tail = nullptr;
  box_count = 1;
}

bool MedianCut::Select(int* box, int* axis) const {
  // Strictly greater, from -1: of equal spans the lowest box and then red
  // before green before blue wins; a span of 0 still qualifies.
  int best = -1;
  for (int k = 0; k < box_count; ++k) {
    if (boxes[k].CellTotal < 2) continue;
    for (int a = 0; a < 3; ++a) {
      if (boxes[k].Span[a] > best) {
        best = boxes[k].Span[a];
        *box = k;
        *axis = a;
      }
    }
  }
  return best >= 0;
}

int MedianCut::SplitOnce() {
  int k = 0;
  int axis = 0;
  if (box_count >= kMaxBoxes || !Select(&k, &axis)) return 0;
  ColorBox& old_box = boxes[k];

  if (!SortBox(old_box, axis)) return -1;

  // Walk until the running balance from the half of the pixels goes below
  // zero; the lower part keeps at least the first cell, the upper part at
  // least the last.
  ColorCell* last_low = old_box.FirstCell;
  uint32_t low_cells = 1;
  uint64_t low_pixels = static_cast<uint64_t>(last_low->Hits);
  int64_t balance = static_cast<int64_t>(old_box.PixelTotal / 2) - last_low->Hits;
  for (ColorCell* next = last_low->NextInBox; next != nullptr; next = next->NextInBox) {
    balance -= next->Hits;
    if (balance < 0 || next->NextInBox == nullptr) break;
    last_low = next;
    ++low_cells;
    low_pixels += static_cast<uint64_t>(next->Hits);
  }

  ColorBox& new_box = boxes[box_count];
  new_box = old_box;
  new_box.FirstCell = last_low->NextInBox;
  new_box.CellTotal = old_box.CellTotal - low_cells;
  new_box.PixelTotal = old_box.PixelTotal - low_pixels;
  last_low->NextInBox = nullptr;
  old_box.CellTotal = low_cells;
  old_box.PixelTotal = low_pixels;

  // Bounds move on the cut's primary only; the cells' sort on that primary
  // keeps the 8-bit sums in range.
  const int upper = new_box.FirstCell->Levels[axis] * 8;
  const int lower = last_low->Levels[axis] * 8;
  new_box.Span[axis] = static_cast<GifByte>(old_box.Low[axis] + old_box.Span[axis] - upper);
  new_box.Low[axis] = static_cast<GifByte>(upper);
  old_box.Span[axis] = static_cast<GifByte>(lower - old_box.Low[axis]);
  ++box_count;
  return 1;
}

namespace {

// Palette entry k is the unweighted mean level of box k's cells, scaled to
// 8 bits; every cell of the box learns its index.
void MakePalette(MedianCut& cut, GifRgb* palette) {
  for (int k = 0; k < cut.box_count; ++k) {
    uint64_t sum[3] = {0, 0, 0};
    const ColorBox& box = cut.boxes[k];
    for (ColorCell* c = box.FirstCell; c != nullptr; c = c->NextInBox) {
      c->PaletteIndex = static_cast<GifByte>(k);
      sum[0] += c->Levels[0];
      sum[1] += c->Levels[1];
      sum[2] += c->Levels[2];
    }
    const uint64_t cells = box.CellTotal == 0 ? 1 : box.CellTotal;
    palette[k].Red = static_cast<GifByte>(sum[0] * 8 / cells);
    palette[k].Green = static_cast<GifByte>(sum[1] * 8 / cells);
    palette[k].Blue = static_cast<GifByte>(sum[2] * 8 / cells);
  }
}

void MapPixels(const CellTable* table, const GifByte* red, const GifByte* green,
               const GifByte* blue, uint64_t count, GifByte* out) {
  uint16_t index[kChunk];
  const GifByte* const lookup = table->palette_index;
  for (uint64_t done = 0; done < count;) {
    const size_t n = count - done < kChunk ? static_cast<size_t>(count - done) : kChunk;
    ChunkIndices(red + done, green + done, blue + done, n, index);
    GifByte* dst = out + done;
    for (size_t i = 0; i < n; ++i) dst[i] = lookup[index[i]];
    done += n;
  }
}

}  // namespace

}  // namespace quillet

extern "C" int GifQuantizeBuffer(unsigned int width, unsigned int height, int* palette_size,
                                 const GifByte* red, const GifByte* green, const GifByte* blue,
                                 GifByte* index_raster, GifRgb* palette) {
  using namespace quillet;
  // An empty image has no cell to start box 0 from, and the box array holds
  // 256 boxes: both are refused before anything is written.
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (palette_size == nullptr || pixels == 0 || *palette_size < 0 || *palette_size > kMaxBoxes ||
      red == nullptr || green == nullptr || blue == nullptr || index_raster == nullptr ||
      palette == nullptr) {
    return GifFail;
  }
  const int wanted = *palette_size;

  CellTable* table = NewCellTable();
  if (table == nullptr) return GifFail;
  CountPixels(table, red, green, blue, pixels);

  // The boxes live on the stack: 256 of them are a few kilobytes.
  MedianCut cut;
  cut.Start(table->cells, pixels);
  if (wanted > 1) {
    while (cut.box_count < wanted) {
      const int step = cut.SplitOnce();
      if (step < 0) {
        ReleaseCellTable(table);
        return GifFail;
      }
      if (step == 0) break;
    }
    for (int k = cut.box_count; k < wanted; ++k) palette[k] = GifRgb{0, 0, 0};
  }
  MakePalette(cut, palette);

  // The lanes are folded and free again: their first 32 KiB become the
  // compact lookup the mapping pass reads for every pixel.
  for (int c = 0; c < kCellCount; ++c) table->palette_index[c] = table->cells[c].PaletteIndex;
  MapPixels(table, red, green, blue, pixels, index_raster);

  ReleaseCellTable(table);
  *palette_size = cut.box_count;
  return GifOk;
}
