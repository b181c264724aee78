// Colour maps for webp2gif: a histogram of the colours a picture uses, a
// palette built from it (a weighted median cut as the start, then
// refined by moving every entry to the mean of the colours nearest to it),
// and the nearest-entry search that maps pixels onto a palette.
//
// Distances are plain RGB: the measure that judges the output is an RGB
// one, and a brightness-weighted space measured 0.5 dB worse on it.
#ifndef CODECS_TOOLS_WEBP2GIF_PALETTE_H_
#define CODECS_TOOLS_WEBP2GIF_PALETTE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "block.h"

namespace webp2gif {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The nearest-entry table has cells of 5 bits per primary: the error a
// cell's centre makes is passed on by the ditherer, and 6-bit cells cost a
// third more time on noisy animations for 0.04 dB.
inline constexpr int kCellBits = 5;
inline constexpr size_t kCells = size_t{1} << (3 * kCellBits);

inline size_t CellOf(int r, int g, int b) {
  constexpr int kShift = 8 - kCellBits;
  return static_cast<size_t>((r >> kShift) << (2 * kCellBits) | (g >> kShift) << kCellBits |
                             (b >> kShift));
}

// A colour as the key of an open-addressing table of colours (never 0,
// which marks a free slot), and the slot where its probe starts in a table
// of 2^bits slots.
inline uint32_t ColorKey(int r, int g, int b) {
  return 1u << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}
inline size_t HomeSlot(uint32_t key, int bits) { return (key * 2654435761u) >> (32 - bits); }

struct WeightedColor {
  float rgb[3];
  float weight;
};

// How many pixels use each colour: exactly while a picture has no more than
// kMaxDistinct colours (graphics, small pictures), and in cells of 5 bits
// per primary with the sum of their colours. The palette is refined on the
// exact colours when there are so few, else on the cells' means: 6-bit
// cells measured 0.15 dB better for 3 to 5 times the points, 4-bit ones
// merged the few shades of flat areas and lost their fine detail.
class ColorHistogram {
 public:
  static constexpr int kBits = 5;
  static constexpr size_t kCount = size_t{1} << (3 * kBits);
  static constexpr int kMaxDistinct = 4096;

  bool Allocate();
  // Empties the histogram (in time proportional to the cells used).
  void Clear();
  void Add(Rgb c) {
    constexpr int kShift = 8 - kBits;
    const size_t i = static_cast<size_t>((c.r >> kShift) << (2 * kBits) | (c.g >> kShift) << kBits |
                                         (c.b >> kShift));
    uint16_t& at = at_[i];
    if (at == 0) {
      used_[used_count_] = static_cast<uint16_t>(i);
      cells_[used_count_] = Cell{};
      at = static_cast<uint16_t>(++used_count_);
    }
    Cell& cell = cells_[at - 1];
    total_++;
    cell.count++;
    cell.sum[0] += c.r;
    cell.sum[1] += c.g;
    cell.sum[2] += c.b;
    if (distinct_ <= kMaxDistinct) AddExact(c);
  }

  size_t used() const { return used_count_; }
  uint64_t total() const { return total_; }
  // The number of the picture's colours when at most kMaxDistinct, else 0.
  int distinct() const { return distinct_ <= kMaxDistinct ? distinct_ : 0; }
  // The picture's colours, in the order met, while distinct() is not 0.
  const Rgb* colors() const { return colors_; }
  // Room Gather needs.
  size_t points() const { return std::max(used_count_, static_cast<size_t>(kMaxDistinct)); }
  // The picture's colours with their use when there are few; else the used
  // cells as weighted mean colours, those used fewer than `heavy` times
  // merged per cell of one bit less per primary. Returns the number of
  // points written to `out` (room for points()).
  size_t Gather(uint64_t heavy, WeightedColor* out) const;

 private:
  struct Cell {
    uint64_t sum[3];
    uint64_t count;
  };
  void AddExact(Rgb c);
  static_assert(kCount <= 65535, "cell numbers are 16 bits");

  // Open addressing on the colour, twice the room of kMaxDistinct + 1 keys.
  static constexpr int kSlotBits = 14;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static_assert(kSlots >= 2 * (kMaxDistinct + 1));
  // The cells used, in the order met, and each cell's place among them
  // (plus one; 0 when unused): a picture of few colours touches little
  // memory, where a table of every cell would be spread over a megabyte.
  Block<Cell> cells_;
  Block<uint16_t> used_;
  Block<uint16_t> at_;
  size_t used_count_ = 0;
  uint64_t total_ = 0;
  uint32_t slots_[kSlots] = {};  // colour + 1 << 24, 0 when free
  uint16_t colour_of_slot_[kSlots] = {};
  uint16_t slot_of_[kMaxDistinct + 1] = {};
  Rgb colors_[kMaxDistinct + 1];
  uint32_t uses_[kMaxDistinct + 1] = {};
  int distinct_ = 0;
};

struct Palette {
  Rgb colors[256];
  int size = 0;
};

// Nearest entry among up to 256 colours, searched exactly: entries are
// sorted on green, and the search walks out from the query's green both
// ways, stopping in a direction once green alone is farther than the best
// entry found.
class SortedColors {
 public:
  void Set(const float (*colors)[3], int count);
  struct Match {
    int best;
    float best_distance;  // squared
    float lower;          // no other entry is nearer than this (squared)
  };
  // The nearest entry, searched from `guess` (-1 for none) at squared
  // distance `guess_distance`.
  Match FindNear(const float rgb[3], int guess, float guess_distance) const;
  int Find(const float rgb[3]) const;

 private:
  float coord_[256][3];  // green, red, blue
  uint8_t index_[256];
  int size_ = 0;
};

// Nearest palette entry. Lookup answers from a table of colour cells,
// filled as cells are met, from the entry nearest the cell's centre; in a
// cell that holds an entry, a colour of the palette still maps to itself,
// found among the entries' colours. A cell is searched among the
// candidates of the coarse box around it: the entries that can be nearest
// to some colour of the box, listed once per box when first needed. Boxes
// of 32 levels gave the fewest instructions on noisy animations, where a
// full palette is spread over the whole cube and a walk along any one axis
// meets a third of the entries.
class NearestColor {
 public:
  bool Allocate();
  void Set(const Palette& palette);
  int Find(const float rgb[3]) const { return sorted_.Find(rgb); }
  // `hint`, an entry likely to be near (-1 for none), never changes the
  // answer; a tie with it goes to the lower index as any other.
  int Lookup(int r, int g, int b, int hint = -1) {
    const size_t cell = CellOf(r, g, b);
    const int16_t k = table_[cell];
    if (static_cast<uint16_t>(k) < kHoldsEntry) return k;
    return k >= 0 ? ExactOr(r, g, b, k - kHoldsEntry) : Miss(r, g, b, hint);
  }

 private:
  static constexpr int16_t kUnknown = -1;
  static constexpr int16_t kSearch = -2;  // the cell holds an entry; not yet searched
  // Added to the answer of a cell that holds an entry.
  static constexpr int16_t kHoldsEntry = 256;
  static constexpr int kExactBits = 10;
  static constexpr size_t kExactSlots = size_t{1} << kExactBits;
  static_assert(kExactSlots >= 2 * 256);
  // The entry of exactly this colour, if any, else `fallback`.
  int ExactOr(int r, int g, int b, int fallback) const {
    const uint32_t key = ColorKey(r, g, b);
    for (size_t slot = HomeSlot(key, kExactBits);; slot = (slot + 1) & (kExactSlots - 1)) {
      if (exact_key_[slot] == key) return exact_index_[slot];
      if (exact_key_[slot] == 0) return fallback;
    }
  }
  static constexpr int kBoxBits = 3;
  static constexpr size_t kBoxes = size_t{1} << (3 * kBoxBits);
  int Miss(int r, int g, int b, int hint);
  // Where the candidates of a box start in candidates_ and near_, listed
  // on first use.
  size_t Candidates(size_t box, int* count);

  Block<int16_t> table_;
  // The entries' colours, open addressing; 0 when free.
  uint32_t exact_key_[kExactSlots];
  uint8_t exact_index_[kExactSlots];
  Block<uint8_t> candidates_;  // room for 256 a box, nearest to the box first
  Block<int> near_;            // their squared distances to the box
  size_t candidates_used_ = 0;
  int16_t candidate_count_[kBoxes];  // kUnknown until listed
  uint32_t candidate_start_[kBoxes];
  SortedColors sorted_;
  float colors_[256][3];
  int level_[3][256];  // the entries' primaries, one array per primary
  alignas(16) float levels_[3][256];  // the same in floats, padded past the end
  int size_ = 0;
};

struct PaletteOptions {
  int colors = 256;  // at most this many entries
  int rounds = 4;    // at most this many rounds of moving entries to their means
};

// Builds palettes as BuildPalette below, keeping its working memory from
// one to the next. `gathered`, when not null, holds the `count` points
// GatherPoints gives for `histogram`, which then need not be gathered
// again.
class PaletteBuilder {
 public:
  PaletteBuilder();
  ~PaletteBuilder();
  PaletteBuilder(const PaletteBuilder&) = delete;
  PaletteBuilder& operator=(const PaletteBuilder&) = delete;
  bool Build(const ColorHistogram& histogram, const PaletteOptions& options,
             NearestColor* nearest, Palette* palette, double* error,
             const WeightedColor* gathered = nullptr, size_t count = 0);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

// Builds a palette for the colours of `histogram` (which must not be
// empty) and sets `nearest` to it. A picture with no more exact colours
// than wanted gets exactly its colours. *error receives the weighted sum of
// squared differences between the histogram's colours and their entries.
// Returns false when memory is short.
bool BuildPalette(const ColorHistogram& histogram, const PaletteOptions& options,
                  NearestColor* nearest, Palette* palette, double* error);

// The histogram's colours as the palette building weighs them (room for
// histogram.points()); returns their number.
size_t GatherPoints(const ColorHistogram& histogram, WeightedColor* out);

// The same sum for an existing palette, over points from GatherPoints.
double PaletteError(const WeightedColor* points, size_t count, NearestColor* nearest,
                    const Palette& palette);

}  // namespace webp2gif

#endif  // CODECS_TOOLS_WEBP2GIF_PALETTE_H_
