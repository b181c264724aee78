#include "palette.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace webp2gif {

namespace {

// The refinement ends early once a round takes less than half a percent
// off the error: measured 9% faster on a noisy animation for 0.03 dB.
constexpr double kLeastGain = 0.995;

// The weight from which a histogram cell is a point of its own in the
// refinement; lighter cells (the scattered colours of noise) are merged
// into coarser ones. At most about kHeavyPoints cells are that heavy.
constexpr uint64_t kHeavyPoints = 2048;

uint64_t HeavyWeight(const ColorHistogram& histogram) {
  return std::max<uint64_t>(1, histogram.total() / kHeavyPoints);
}

float Square(float v) { return v * v; }

float Distance2(const float a[3], const float b[3]) {
  return Square(a[0] - b[0]) + Square(a[1] - b[1]) + Square(a[2] - b[2]);
}

}  // namespace

bool ColorHistogram::Allocate() {
  Clear();
  return cells_.Reserve(kCount) && used_.Reserve(kCount) && at_.Allocate(kCount);
}

void ColorHistogram::Clear() {
  for (size_t k = 0; k < used_count_; k++) at_[used_[k]] = 0;
  used_count_ = 0;
  total_ = 0;
  const int kept = std::min(distinct_, kMaxDistinct + 1);
  for (int k = 0; k < kept; k++) slots_[slot_of_[k]] = 0;
  distinct_ = 0;
}

void ColorHistogram::AddExact(Rgb c) {
  const uint32_t key = ColorKey(c.r, c.g, c.b);
  size_t slot = HomeSlot(key, kSlotBits);
  while (slots_[slot] != 0) {
    if (slots_[slot] == key) {
      uses_[colour_of_slot_[slot]]++;
      return;
    }
    slot = (slot + 1) & (kSlots - 1);
  }
  slots_[slot] = key;
  colour_of_slot_[slot] = static_cast<uint16_t>(distinct_);
  slot_of_[distinct_] = static_cast<uint16_t>(slot);
  uses_[distinct_] = 1;
  colors_[distinct_++] = c;
}

size_t ColorHistogram::Gather(uint64_t heavy, WeightedColor* out) const {
  if (distinct() > 0) {
    for (int k = 0; k < distinct_; k++) {
      const Rgb& c = colors_[k];
      out[k] = {{static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)},
                static_cast<float>(uses_[k])};
    }
    return static_cast<size_t>(distinct_);
  }
  // Sums first, means at the end. A light cell goes to the point of its
  // parent cell (one bit less per primary), made when first needed.
  constexpr int kParentBits = kBits - 1;
  int32_t slot[size_t{1} << (3 * kParentBits)];
  memset(slot, -1, sizeof slot);
  double sums[4];
  size_t n = 0;
  for (size_t k = 0; k < used_count_; k++) {
    const uint32_t index = used_[k];
    const Cell& cell = cells_[k];
    size_t at;
    if (cell.count >= heavy) {
      at = n++;
      out[at] = {{0, 0, 0}, 0};
    } else {
      const uint32_t r = index >> (2 * kBits + 1),
                     g = (index >> (kBits + 1)) & ((1 << kParentBits) - 1),
                     b = (index >> 1) & ((1 << kParentBits) - 1);
      int32_t& parent = slot[r << (2 * kParentBits) | g << kParentBits | b];
      if (parent < 0) {
        parent = static_cast<int32_t>(n++);
        out[parent] = {{0, 0, 0}, 0};
      }
      at = static_cast<size_t>(parent);
    }
    sums[0] = static_cast<double>(cell.sum[0]);
    sums[1] = static_cast<double>(cell.sum[1]);
    sums[2] = static_cast<double>(cell.sum[2]);
    sums[3] = static_cast<double>(cell.count);
    WeightedColor& p = out[at];
    for (int c = 0; c < 3; c++) p.rgb[c] += static_cast<float>(sums[c]);
    p.weight += static_cast<float>(sums[3]);
  }
  for (size_t k = 0; k < n; k++) {
    for (int c = 0; c < 3; c++) out[k].rgb[c] /= out[k].weight;
  }
  return n;
}

void SortedColors::Set(const float (*colors)[3], int count) {
  size_ = count;
  uint8_t order[256];
  for (int k = 0; k < count; k++) order[k] = static_cast<uint8_t>(k);
  std::sort(order, order + count, [&](uint8_t a, uint8_t b) {
    return colors[a][1] < colors[b][1] || (colors[a][1] == colors[b][1] && a < b);
  });
  for (int k = 0; k < count; k++) {
    const float* c = colors[order[k]];
    coord_[k][0] = c[1];
    coord_[k][1] = c[0];
    coord_[k][2] = c[2];
    index_[k] = order[k];
  }
}

SortedColors::Match SortedColors::FindNear(const float rgb[3], int guess,
                                           float guess_distance) const {
  const float q[3] = {rgb[1], rgb[0], rgb[2]};
  int lo = 0, hi = size_;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (coord_[mid][0] < q[0]) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  Match m = {guess, guess_distance, INFINITY};
  // Ties go to the lower palette index, whatever the walk's order.
  auto consider = [&](int at) {
    const int k = index_[at];
    if (k == guess) return;
    const float d = Distance2(coord_[at], q);
    if (d < m.best_distance || (d == m.best_distance && k < m.best)) {
      if (m.best >= 0) m.lower = std::min(m.lower, m.best_distance);
      m.best = k;
      m.best_distance = d;
    } else {
      m.lower = std::min(m.lower, d);
    }
  };
  // The first entry left out in each direction is as near as any beyond it.
  int down = lo - 1, up = lo;
  while (down >= 0 || up < size_) {
    if (up < size_) {
      const float gap = Square(coord_[up][0] - q[0]);
      if (gap > m.best_distance) {
        m.lower = std::min(m.lower, gap);
        up = size_;
      } else {
        consider(up++);
      }
    }
    if (down >= 0) {
      const float gap = Square(q[0] - coord_[down][0]);
      if (gap > m.best_distance) {
        m.lower = std::min(m.lower, gap);
        down = -1;
      } else {
        consider(down--);
      }
    }
  }
  return m;
}

int SortedColors::Find(const float rgb[3]) const { return FindNear(rgb, -1, INFINITY).best; }

bool NearestColor::Allocate() {
  return table_.Reserve(kCells) && candidates_.Reserve(kBoxes * 256) &&
         near_.Reserve(kBoxes * 256);
}

void NearestColor::Set(const Palette& palette) {
  size_ = palette.size;
  for (int k = 0; k < palette.size; k++) {
    const Rgb& p = palette.colors[k];
    colors_[k][0] = p.r;
    colors_[k][1] = p.g;
    colors_[k][2] = p.b;
    level_[0][k] = p.r;
    level_[1][k] = p.g;
    level_[2][k] = p.b;
    levels_[0][k] = p.r;
    levels_[1][k] = p.g;
    levels_[2][k] = p.b;
  }
  for (int k = palette.size; k < 256; k++) {
    for (int c = 0; c < 3; c++) levels_[c][k] = levels_[c][0];
  }
  sorted_.Set(colors_, palette.size);
  int16_t* table = table_.get();
  for (size_t c = 0; c < kCells; c++) table[c] = kUnknown;
  memset(exact_key_, 0, sizeof exact_key_);
  for (int k = 0; k < palette.size; k++) {
    const Rgb& p = palette.colors[k];
    table[CellOf(p.r, p.g, p.b)] = kSearch;
    // Of equal entries, the lowest index, as a search would give.
    const uint32_t key = ColorKey(p.r, p.g, p.b);
    size_t slot = HomeSlot(key, kExactBits);
    while (exact_key_[slot] != 0 && exact_key_[slot] != key) slot = (slot + 1) & (kExactSlots - 1);
    if (exact_key_[slot] == 0) {
      exact_key_[slot] = key;
      exact_index_[slot] = static_cast<uint8_t>(k);
    }
  }
  for (size_t b = 0; b < kBoxes; b++) candidate_count_[b] = kUnknown;
  candidates_used_ = 0;
}

// Every colour of the box is at most `reach` from some entry (the least
// over entries of the farthest corner), so its nearest entry is one whose
// nearest point of the box is within `reach`; ties at that distance are
// kept too, in index order, so the lower index still wins them.
size_t NearestColor::Candidates(size_t box, int* count) {
  if (candidate_count_[box] != kUnknown) {
    *count = candidate_count_[box];
    return candidate_start_[box];
  }
  // Lists are laid one after the other as boxes are met, so that the few
  // boxes a picture meets touch little memory.
  const size_t start = candidates_used_;
  uint8_t* list = candidates_.get() + start;
  constexpr int kWidth = 1 << (8 - kBoxBits);
  constexpr int kMask = (1 << kBoxBits) - 1;
  const int lo[3] = {static_cast<int>(box >> (2 * kBoxBits)) * kWidth,
                     static_cast<int>((box >> kBoxBits) & kMask) * kWidth,
                     static_cast<int>(box & kMask) * kWidth};
  // In floats, which hold these sums of squares of levels exactly, four
  // entries at a time: the rows past the palette's end repeat its first
  // entry, which changes no least distance.
  const float low[3] = {static_cast<float>(lo[0]), static_cast<float>(lo[1]),
                        static_cast<float>(lo[2])};
  constexpr float kLast = kWidth - 1;
  alignas(16) float near[256];
  float reach = INFINITY;
  const int rounded = (size_ + 3) & ~3;
#if defined(__SSE2__)
  __m128 least = _mm_set1_ps(INFINITY);
  const __m128 zero = _mm_setzero_ps(), last = _mm_set1_ps(kLast);
  for (int k = 0; k < rounded; k += 4) {
    __m128 nearest = zero, farthest = zero;
    for (int c = 0; c < 3; c++) {
      const __m128 v = _mm_sub_ps(_mm_load_ps(levels_[c] + k), _mm_set1_ps(low[c]));
      const __m128 out =
          _mm_max_ps(_mm_max_ps(_mm_sub_ps(zero, v), _mm_sub_ps(v, last)), zero);
      const __m128 span = _mm_max_ps(v, _mm_sub_ps(last, v));
      nearest = _mm_add_ps(nearest, _mm_mul_ps(out, out));
      farthest = _mm_add_ps(farthest, _mm_mul_ps(span, span));
    }
    _mm_store_ps(near + k, nearest);
    least = _mm_min_ps(least, farthest);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, least);
  for (float l : lanes) reach = std::min(reach, l);
#else
  for (int k = 0; k < rounded; k++) {
    float nearest = 0, farthest = 0;
    for (int c = 0; c < 3; c++) {
      const float v = levels_[c][k] - low[c];
      const float out = std::max(std::max(-v, v - kLast), 0.0f);
      const float span = std::max(v, kLast - v);
      nearest += out * out;
      farthest += span * span;
    }
    near[k] = nearest;
    reach = std::min(reach, farthest);
  }
#endif
  // Nearest to the box first: a search ends at the first candidate whose
  // nearest point of the box is farther than the best entry found. The
  // distances are integers below 2^18, so a distance and its index sort as
  // one key.
  uint32_t keys[256];
  int n = 0;
  for (int k = 0; k < size_; k++) {
    if (near[k] <= reach) {
      keys[n++] = static_cast<uint32_t>(near[k]) << 8 | static_cast<uint32_t>(k);
    }
  }
  std::sort(keys, keys + n);
  for (int i = 0; i < n; i++) {
    list[i] = static_cast<uint8_t>(keys[i]);
    near_[start + i] = static_cast<int>(keys[i] >> 8);
  }
  candidate_count_[box] = static_cast<int16_t>(n);
  candidate_start_[box] = static_cast<uint32_t>(start);
  candidates_used_ += static_cast<size_t>(n);
  *count = n;
  return start;
}

int NearestColor::Miss(int r, int g, int b, int hint) {
  const size_t cell = CellOf(r, g, b);
  const bool holds_entry = table_[cell] == kSearch;
  const int query[3] = {r, g, b};
  constexpr int kHalf = 1 << (8 - kCellBits - 1);
  constexpr int kMask = ~((1 << (8 - kCellBits)) - 1);
  r = (r & kMask) + kHalf;
  g = (g & kMask) + kHalf;
  b = (b & kMask) + kHalf;
  constexpr int kShift = 8 - kBoxBits;
  const size_t box = static_cast<size_t>((r >> kShift) << (2 * kBoxBits) |
                                         (g >> kShift) << kBoxBits | (b >> kShift));
  int count = 0;
  const size_t start = Candidates(box, &count);
  const uint8_t* list = candidates_.get() + start;
  const int* near = near_.get() + start;
  auto distance = [&](int k) {
    const int dr = level_[0][k] - r, dg = level_[1][k] - g, db = level_[2][k] - b;
    return dr * dr + dg * dg + db * db;
  };
  int best = hint >= 0 && hint < size_ ? hint : -1;
  int best_distance = best >= 0 ? distance(best) : INT32_MAX;
  for (int n = 0; n < count && near[n] <= best_distance; n++) {
    const int k = list[n];
    const int d = distance(k);
    if (d < best_distance || (d == best_distance && k < best)) {
      best = k;
      best_distance = d;
    }
  }
  if (!holds_entry) {
    table_[cell] = static_cast<int16_t>(best);
    return best;
  }
  table_[cell] = static_cast<int16_t>(kHoldsEntry + best);
  return ExactOr(query[0], query[1], query[2], best);
}

namespace {

// A median cut over the weighted points: the box with the widest span of
// any primary is cut across it where half its weight lies on either side,
// until there are `colors` boxes or none can be cut, and each entry is the
// weighted mean of its box; box_of[i] receives the box of point i. The
// library's quantizer cuts the same way, but needs pixels: expanding the
// histogram back into pixels for it cost more than the whole refinement.
// `order` and `sorted` are room for `count` indices.
void MedianCutStart(const WeightedColor* points, size_t count, int colors, Palette* palette,
                    uint8_t* box_of, uint32_t* order, uint32_t* sorted) {
  for (size_t i = 0; i < count; i++) order[i] = static_cast<uint32_t>(i);
  struct Box {
    size_t begin, end;
    float low[3], high[3];
    double weight, sum[3];
    float widest;  // span, on `axis`
    int axis;
  };
  auto measure = [&](Box* box) {
    for (int c = 0; c < 3; c++) {
      box->low[c] = INFINITY;
      box->high[c] = -INFINITY;
      box->sum[c] = 0;
    }
    box->weight = 0;
    for (size_t i = box->begin; i < box->end; i++) {
      const WeightedColor& p = points[order[i]];
      for (int c = 0; c < 3; c++) {
        box->low[c] = std::min(box->low[c], p.rgb[c]);
        box->high[c] = std::max(box->high[c], p.rgb[c]);
        box->sum[c] += static_cast<double>(p.weight) * p.rgb[c];
      }
      box->weight += p.weight;
    }
    // Of equal spans, red before green before blue.
    box->widest = 0;
    box->axis = 0;
    for (int c = 0; c < 3; c++) {
      if (box->high[c] - box->low[c] > box->widest) {
        box->widest = box->high[c] - box->low[c];
        box->axis = c;
      }
    }
  };
  Box boxes[256];
  int made = 1;
  boxes[0].begin = 0;
  boxes[0].end = count;
  measure(&boxes[0]);
  while (made < colors) {
    // Of equal spans, the first box.
    int pick = -1;
    float widest = 0;
    for (int k = 0; k < made; k++) {
      if (boxes[k].widest > widest) {
        widest = boxes[k].widest;
        pick = k;
      }
    }
    if (pick < 0) break;  // every box is one colour
    Box& box = boxes[pick];
    const int axis = box.axis;
    // Sorted on the whole level, stably: finer order would move the cut by
    // less than a level.
    const int first = static_cast<int>(box.low[axis]);
    const int last = static_cast<int>(box.high[axis]);
    uint32_t start[257] = {};
    for (size_t i = box.begin; i < box.end; i++) {
      start[static_cast<int>(points[order[i]].rgb[axis]) + 1]++;
    }
    for (int v = first; v < last; v++) start[v + 1] += start[v];
    for (size_t i = box.begin; i < box.end; i++) {
      const uint32_t p = order[i];
      sorted[box.begin + start[static_cast<int>(points[p].rgb[axis])]++] = p;
    }
    memcpy(order + box.begin, sorted + box.begin, (box.end - box.begin) * sizeof(uint32_t));
    // Both halves keep a point: the span is not 0, so there are two.
    const double half = box.weight / 2;
    double below = 0;
    size_t cut = box.begin + 1;
    for (size_t i = box.begin; i + 1 < box.end; i++) {
      below += points[order[i]].weight;
      cut = i + 1;
      if (below >= half) break;
    }
    Box& upper = boxes[made++];
    upper.begin = cut;
    upper.end = box.end;
    box.end = cut;
    measure(&box);
    measure(&upper);
  }
  palette->size = made;
  for (int k = 0; k < made; k++) {
    const Box& box = boxes[k];
    for (size_t i = box.begin; i < box.end; i++) box_of[order[i]] = static_cast<uint8_t>(k);
    uint8_t level[3];
    for (int c = 0; c < 3; c++) {
      level[c] = static_cast<uint8_t>(std::clamp(lrint(box.sum[c] / box.weight), 0L, 255L));
    }
    palette->colors[k] = {level[0], level[1], level[2]};
  }
}

// Weighted k-means from the median cut's palette: every entry moves to the
// mean of the points nearest to it, round after round. Each point keeps
// bounds on the distance to its entry (upper) and to any other (lower),
// moved by how far the entries moved, and is searched again only when
// they no longer prove its entry nearest, starting from that entry.
class Refinement {
 public:
  // Room for `count` points.
  bool Allocate(size_t count) {
    return assigned_.Reserve(count) && upper_.Reserve(count) && lower_.Reserve(count) &&
           neighbours_.Reserve(256 * 256) && neighbour_gap_.Reserve(256 * 256);
  }

  // Returns the weighted squared error of the final assignment.
  double Run(const WeightedColor* points, size_t count, const uint8_t* box_of, int rounds,
             Palette* palette) {
    size_ = palette->size;
    for (int k = 0; k < size_; k++) {
      centre_[k][0] = palette->colors[k].r;
      centre_[k][1] = palette->colors[k].g;
      centre_[k][2] = palette->colors[k].b;
    }
    // Each point starts with its box's entry, which need not be the nearest:
    // with no bound on the others, the first round searches every point.
    for (size_t i = 0; i < count; i++) {
      assigned_[i] = box_of[i];
      upper_[i] = std::sqrt(Distance2(points[i].rgb, centre_[box_of[i]]));
      lower_[i] = 0;
    }
    double last_error = INFINITY;
    for (int round = 0; round < rounds; round++) {
      if (!MoveCentres(points, count)) break;
      double error = 0;
      for (size_t i = 0; i < count; i++) {
        error +=
            static_cast<double>(points[i].weight) * Distance2(points[i].rgb, centre_[assigned_[i]]);
      }
      if (error > last_error * kLeastGain) break;
      last_error = error;
      for (size_t i = 0; i < count; i++) {
        const int a = assigned_[i];
        upper_[i] += moved_[a];
        lower_[i] -= a == farthest_ ? second_move_ : max_move_;
        if (upper_[i] <= lower_[i]) continue;
        if (!listed_[a]) ListNeighbours(a);
        const float bound = std::max(lower_[i], half_gap_[a]);
        if (upper_[i] <= bound) continue;
        upper_[i] = std::sqrt(Distance2(points[i].rgb, centre_[a]));
        if (upper_[i] <= bound) continue;
        Reassign(points[i].rgb, i, a, upper_[i]);
      }
    }
    for (int k = 0; k < size_; k++) {
      palette->colors[k] = {static_cast<uint8_t>(lrintf(centre_[k][0])),
                            static_cast<uint8_t>(lrintf(centre_[k][1])),
                            static_cast<uint8_t>(lrintf(centre_[k][2]))};
    }
    double error = 0;
    for (size_t i = 0; i < count; i++) {
      const Rgb& e = palette->colors[assigned_[i]];
      const float c[3] = {static_cast<float>(e.r), static_cast<float>(e.g),
                          static_cast<float>(e.b)};
      error += static_cast<double>(points[i].weight) * Distance2(points[i].rgb, c);
    }
    return error;
  }

 private:
  // Searches again the point `i` at `rgb`, assigned to `a` at distance
  // `u`. A nearer entry c has |c - a| <= 2u (triangle), so only a's
  // neighbours within 2u are measured; any other is no nearer than its gap
  // to a less u. On a palette spread over the whole cube (noise) that is a
  // handful of entries, where a walk along one axis meets a third of them.
  void Reassign(const float rgb[3], size_t i, int a, float u) {
    const float limit = 2 * u + kGapSlack;
    const float q[3] = {rgb[1], rgb[0], rgb[2]};
    int best = a;
    float best_distance = u * u;
    float second = INFINITY;
    float left_out = beyond_[a];
    const uint8_t* listed = neighbours_.get() + neighbour_start_[a];
    const float* gaps = neighbour_gap_.get() + neighbour_start_[a];
    const int count = neighbour_count_[a];
    for (int j = 0; j < count; j++) {
      if (gaps[j] > limit) {
        left_out = std::min(left_out, gaps[j]);
        continue;
      }
      const int c = listed[j];
      const float d = Distance2(coord_[c], q);
      if (d < best_distance || (d == best_distance && c < best)) {
        second = std::min(second, best_distance);
        best = c;
        best_distance = d;
      } else {
        second = std::min(second, d);
      }
    }
    assigned_[i] = static_cast<uint8_t>(best);
    upper_[i] = std::sqrt(best_distance);
    lower_[i] = std::min(std::sqrt(second), left_out - u);
  }

  // The centres as the lists below need them, once they have moved; the
  // lists themselves are made when a point first needs one.
  void PrepareLists() {
    for (int k = 0; k < size_; k++) {
      coord_[k][0] = centre_[k][1];
      coord_[k][1] = centre_[k][0];
      coord_[k][2] = centre_[k][2];
    }
    // The centres one primary an array, four at a time; lanes past the
    // end (and an entry's own, while its list is made) lie far outside the
    // cube, so that they are never within reach nor the nearest.
    const int rounded = (size_ + 3) & ~3;
    for (int c = 0; c < 3; c++) {
      for (int k = 0; k < rounded; k++) lanes_[c][k] = k < size_ ? centre_[k][c] : kFar;
    }
    for (int k = 0; k < size_; k++) listed_[k] = false;
    neighbours_used_ = 0;
  }

  // For the entry a, the others within reach_[a] in index order with their
  // distances, the least distance beyond (beyond_), and half the distance
  // to the nearest other (half_gap_).
  void ListNeighbours(int a) {
    // Lists follow one another as they are made: a round makes short ones,
    // and their memory stays together.
    uint8_t* listed = neighbours_.get() + neighbours_used_;
    float* gaps = neighbour_gap_.get() + neighbours_used_;
    for (int c = 0; c < 3; c++) lanes_[c][a] = kFar;
    float nearest = INFINITY, beyond = INFINITY;
    int n = 0;
#if defined(__SSE2__)
    const int rounded = (size_ + 3) & ~3;
    const __m128 x = _mm_set1_ps(centre_[a][0]), y = _mm_set1_ps(centre_[a][1]),
                 z = _mm_set1_ps(centre_[a][2]);
    const __m128 within = _mm_set1_ps(reach_[a] * reach_[a]), none = _mm_set1_ps(INFINITY);
    __m128 least = none, least_beyond = none;
    alignas(16) float gap2[4];
    for (int c = 0; c < rounded; c += 4) {
      const __m128 dx = _mm_sub_ps(x, _mm_load_ps(lanes_[0] + c));
      const __m128 dy = _mm_sub_ps(y, _mm_load_ps(lanes_[1] + c));
      const __m128 dz = _mm_sub_ps(z, _mm_load_ps(lanes_[2] + c));
      const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)),
                                  _mm_mul_ps(dz, dz));
      least = _mm_min_ps(least, d);
      const __m128 in = _mm_cmple_ps(d, within);
      least_beyond = _mm_min_ps(least_beyond,
                                _mm_or_ps(_mm_and_ps(in, none), _mm_andnot_ps(in, d)));
      int bits = _mm_movemask_ps(in);
      if (bits == 0) continue;
      _mm_store_ps(gap2, d);
      for (int j = 0; j < 4; j++, bits >>= 1) {
        if ((bits & 1) == 0) continue;
        listed[n] = static_cast<uint8_t>(c + j);
        gaps[n++] = gap2[j];
      }
    }
    alignas(16) float lanes[2][4];
    _mm_store_ps(lanes[0], least);
    _mm_store_ps(lanes[1], least_beyond);
    for (int j = 0; j < 4; j++) {
      nearest = std::min(nearest, lanes[0][j]);
      beyond = std::min(beyond, lanes[1][j]);
    }
#else
    const float within = reach_[a] * reach_[a];
    for (int c = 0; c < size_; c++) {
      const float d = Square(centre_[a][0] - lanes_[0][c]) +
                      Square(centre_[a][1] - lanes_[1][c]) +
                      Square(centre_[a][2] - lanes_[2][c]);
      nearest = std::min(nearest, d);
      if (d <= within) {
        listed[n] = static_cast<uint8_t>(c);
        gaps[n++] = d;
      } else {
        beyond = std::min(beyond, d);
      }
    }
#endif
    for (int c = 0; c < 3; c++) lanes_[c][a] = centre_[a][c];
    for (int j = 0; j < n; j++) gaps[j] = std::sqrt(gaps[j]);
    neighbour_count_[a] = n;
    neighbour_start_[a] = neighbours_used_;
    neighbours_used_ += static_cast<size_t>(n);
    beyond_[a] = std::sqrt(beyond);
    half_gap_[a] = 0.5f * std::sqrt(nearest);
    listed_[a] = true;
  }

  // New centres, how far each moved and how far their points may be
  // from them. False when nothing moved.
  bool MoveCentres(const WeightedColor* points, size_t count) {
    double sums[256][4] = {};
    for (size_t i = 0; i < count; i++) {
      double* s = sums[assigned_[i]];
      const double w = points[i].weight;
      s[0] += w * points[i].rgb[0];
      s[1] += w * points[i].rgb[1];
      s[2] += w * points[i].rgb[2];
      s[3] += w;
    }
    max_move_ = second_move_ = 0;
    farthest_ = -1;
    for (int k = 0; k < size_; k++) {
      moved_[k] = 0;
      if (sums[k][3] <= 0) continue;
      const float next[3] = {static_cast<float>(sums[k][0] / sums[k][3]),
                             static_cast<float>(sums[k][1] / sums[k][3]),
                             static_cast<float>(sums[k][2] / sums[k][3])};
      moved_[k] = std::sqrt(Distance2(next, centre_[k]));
      memcpy(centre_[k], next, sizeof next);
      if (moved_[k] > max_move_) {
        second_move_ = max_move_;
        max_move_ = moved_[k];
        farthest_ = k;
      } else if (moved_[k] > second_move_) {
        second_move_ = moved_[k];
      }
    }
    if (max_move_ == 0) return false;
    // Twice the farthest any point of an entry can be once it has moved,
    // with slack for rounding.
    for (int k = 0; k < size_; k++) reach_[k] = 0;
    for (size_t i = 0; i < count; i++) {
      const int a = assigned_[i];
      reach_[a] = std::max(reach_[a], upper_[i]);
    }
    for (int k = 0; k < size_; k++) reach_[k] = 2 * (reach_[k] + moved_[k]) + 2 * kGapSlack;
    PrepareLists();
    return true;
  }

  Block<uint8_t> assigned_;
  Block<float> upper_, lower_;
  float centre_[256][3];
  float moved_[256];
  float half_gap_[256];
  // Far more than the rounding of a distance between levels.
  static constexpr float kGapSlack = 1.0f / 64;
  static constexpr float kFar = 1e15f;
  // Room for every entry's list at once, each at most the other entries.
  Block<uint8_t> neighbours_;
  Block<float> neighbour_gap_;
  size_t neighbours_used_ = 0;
  size_t neighbour_start_[256] = {};
  int neighbour_count_[256] = {};
  float beyond_[256];
  float reach_[256];
  bool listed_[256] = {};
  alignas(16) float lanes_[3][256];
  float coord_[256][3];  // the centres as green, red, blue
  float max_move_ = 0, second_move_ = 0;
  int farthest_ = -1;
  int size_ = 0;
};

}  // namespace

// The working memory of building palettes, kept from one to the next: a
// converter builds one a frame, and memory met for the first time costs
// more than the work done in it.
struct PaletteBuilder::Work {
  static constexpr size_t kRoom = ColorHistogram::kCount;
  static_assert(kRoom >= ColorHistogram::kMaxDistinct);
  Block<WeightedColor> points;
  Block<uint8_t> box_of;
  Block<uint32_t> order, sorted;
  Refinement refinement;
  bool Allocate() {
    return points.Reserve(kRoom) && box_of.Reserve(kRoom) && order.Reserve(kRoom) &&
           sorted.Reserve(kRoom) && refinement.Allocate(kRoom);
  }
};

PaletteBuilder::PaletteBuilder() = default;
PaletteBuilder::~PaletteBuilder() = default;

bool PaletteBuilder::Build(const ColorHistogram& histogram, const PaletteOptions& options,
                           NearestColor* nearest, Palette* palette, double* error,
                           const WeightedColor* gathered, size_t count) {
  *error = 0;
  const int exact = histogram.distinct();
  if (exact > 0 && exact <= options.colors) {
    palette->size = exact;
    memcpy(palette->colors, histogram.colors(), exact * sizeof(Rgb));
    nearest->Set(*palette);
    return true;
  }
  if (work_ == nullptr) {
    work_.reset(new (std::nothrow) Work);
    if (work_ == nullptr || !work_->Allocate()) {
      work_.reset();
      return false;
    }
  }
  Work& work = *work_;
  const WeightedColor* points = gathered;
  if (points == nullptr) {
    count = histogram.Gather(HeavyWeight(histogram), work.points.get());
    points = work.points.get();
  }
  MedianCutStart(points, count, options.colors, palette, work.box_of.get(), work.order.get(),
                 work.sorted.get());
  *error = work.refinement.Run(points, count, work.box_of.get(), options.rounds, palette);
  nearest->Set(*palette);
  return true;
}

bool BuildPalette(const ColorHistogram& histogram, const PaletteOptions& options,
                  NearestColor* nearest, Palette* palette, double* error) {
  PaletteBuilder builder;
  return builder.Build(histogram, options, nearest, palette, error);
}

size_t GatherPoints(const ColorHistogram& histogram, WeightedColor* out) {
  return histogram.Gather(HeavyWeight(histogram), out);
}

double PaletteError(const WeightedColor* points, size_t count, NearestColor* nearest,
                    const Palette& palette) {
  double error = 0;
  for (size_t i = 0; i < count; i++) {
    const WeightedColor& p = points[i];
    const Rgb& e = palette.colors[nearest->Lookup(static_cast<int>(p.rgb[0] + 0.5f),
                                                  static_cast<int>(p.rgb[1] + 0.5f),
                                                  static_cast<int>(p.rgb[2] + 0.5f))];
    const float c[3] = {static_cast<float>(e.r), static_cast<float>(e.g), static_cast<float>(e.b)};
    error += static_cast<double>(p.weight) * Distance2(p.rgb, c);
  }
  return error;
}

}  // namespace webp2gif
