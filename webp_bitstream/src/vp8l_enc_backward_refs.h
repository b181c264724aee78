// Backward references for the lossless encoder: turns an image into a
// sequence of literal pixels and copies (length, distance code).
//
// Effort decides the search: the lowest tries only the previous pixel and
// the pixel above; then a hash chain over pixel triples with a greedy choice,
// deeper chains as effort grows; from effort 7 a shortest path over
// estimated bit costs chooses among all matches found. The colour cache is
// left to the histogram stage, which simulates it on the chosen sequence.
#ifndef DOVRIN_VP8L_ENC_BACKWARD_REFS_H_
#define DOVRIN_VP8L_ENC_BACKWARD_REFS_H_

#include <cstddef>
#include <cstdint>

#include "vp8l_enc_common.h"

namespace dovrin {

// One item as the later stages see it: a literal (length 0, value = ARGB)
// or a copy (length 1..4096, value = distance code, already mapped for the
// image width).
struct PixOrCopy {
  uint32_t value;
  uint16_t length;
};
static_assert(kMaxCopyLength <= UINT16_MAX);

inline bool IsCopy(const PixOrCopy& t) { return t.length != 0; }

// A copy starting at raster position `pos`.
struct Copy {
  uint32_t pos;
  uint32_t code;
  uint16_t length;
};

// The copies of an image in raster order; every pixel that no copy covers
// is a literal. Photos have few copies, so only those are stored.
class BackwardRefs {
 public:
  // Appends a copy; false when memory runs out.
  [[nodiscard]] inline bool Add(size_t pos, uint32_t code, int length) {
    if (count_ == copies_.size() && !Grow()) return false;
    copies_[count_++] = Copy{static_cast<uint32_t>(pos), code, static_cast<uint16_t>(length)};
    return true;
  }
  void Clear() { count_ = 0; }
  size_t count() const { return count_; }
  const Copy& operator[](size_t i) const { return copies_[i]; }

 private:
  bool Grow();
  SafeArray<Copy> copies_;
  size_t count_ = 0;
};

// Calls literal(pos) for each literal and copy(pos, copy) for each copy, in
// raster order over `total` pixels.
template <typename OnLiteral, typename OnCopy>
inline void ForEachItem(size_t total, const BackwardRefs& refs, OnLiteral literal, OnCopy copy) {
  size_t pos = 0;
  for (size_t i = 0; i <= refs.count(); ++i) {
    const size_t next = i < refs.count() ? refs[i].pos : total;
    for (; pos < next; ++pos) literal(pos);
    if (i == refs.count()) break;
    copy(pos, refs[i]);
    pos += refs[i].length;
  }
}

// Fills `refs` for the width x height image `argb`; `indexed` when it holds
// palette indices (the main image of a palette-coded stream).
[[nodiscard]] Status BuildBackwardRefs(const uint32_t* argb, int width, int height, int effort,
                                       bool indexed, BackwardRefs* refs);

}  // namespace dovrin

#endif  // DOVRIN_VP8L_ENC_BACKWARD_REFS_H_
