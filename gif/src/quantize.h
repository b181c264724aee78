// Internals of the median-cut quantizer, shared with its tests so that they
// can drive the subdivision one cut at a time and check its bookkeeping.
#ifndef QUILLET_QUANTIZE_H_
#define QUILLET_QUANTIZE_H_

#include <cstddef>
#include <cstdint>

#include "gif_codec.h"

namespace quillet {

inline constexpr int kLevelBits = 5;                       // bits kept per primary
inline constexpr int kCellCount = 1 << (3 * kLevelBits);   // 32768 histogram cells
inline constexpr int kMaxBoxes = 256;

// One histogram cell: all pixels whose three samples agree in their top
// five bits.
struct ColorCell {
  GifByte Levels[3];      // red, green, blue level 0..31, fixed by the index
  GifByte PaletteIndex;   // palette entry its pixels receive
  int64_t Hits;           // pixels counted into the cell
  ColorCell* NextInBox;   // next cell of the same box, or null
};

// One box of cells; becomes one palette entry.
struct ColorBox {
  GifByte Low[3];   // lower bound per primary on the 8-bit scale
  GifByte Span[3];  // extent per primary on the 8-bit scale
  uint32_t CellTotal;
  uint64_t PixelTotal;
  ColorCell* FirstCell;
};

// The primary of the current cut, read by SortCmpRtn: qsort hands its
// comparison no context.
extern int SortRGBAxis;

// qsort comparison over ColorCell* elements: by the cut's primary, then the
// next in the cycle red, green, blue, then the last.
int SortCmpRtn(const void* left, const void* right);

// Cell index of one pixel: red level in the top five bits, blue at the bottom.
constexpr uint32_t CellIndex(GifByte r, GifByte g, GifByte b) {
  return (static_cast<uint32_t>(r & 0xF8) << 7) | (static_cast<uint32_t>(g & 0xF8) << 2) |
         (static_cast<uint32_t>(b) >> 3);
}

// The per-call working set: the cell table plus the counting lanes of the
// histogram pass, whose space the mapping pass reuses for its byte lookup.
struct CellTable;

// Allocates and zero-fills a table with every cell's Levels set; null when
// memory is short. Release with ReleaseCellTable.
CellTable* NewCellTable();
void ReleaseCellTable(CellTable* table);
ColorCell* Cells(CellTable* table);

// Adds `count` pixels of the three planes to the cells' Hits.
void CountPixels(CellTable* table, const GifByte* red, const GifByte* green,
                 const GifByte* blue, uint64_t count);

// The median-cut state of one call: the boxes over a counted table.
struct MedianCut {
  ColorBox boxes[kMaxBoxes];
  int box_count = 0;
  ColorCell* cells = nullptr;  // the table the boxes' lists run through

  // Box 0 with every occupied cell in increasing index order.
  void Start(ColorCell* table_cells, uint64_t pixel_count);
  // The box and primary the next cut takes, or false when no box has two
  // cells.
  bool Select(int* box, int* axis) const;
  // One cut of the selected box; 0 when no box can be cut, -1 when the sort
  // array cannot be allocated, 1 after a cut.
  int SplitOnce();
  // Relinks the box's list in SortCmpRtn order along `axis`; false when
  // the temporary array cannot be allocated.
  bool SortBox(ColorBox& box, int axis);
};

}  // namespace quillet

#endif  // QUILLET_QUANTIZE_H_
