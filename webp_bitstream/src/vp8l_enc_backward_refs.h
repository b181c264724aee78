// Backward references for the lossless encoder: turns an image into a
// sequence of literal pixels and copies (length, distance code).
//
// Effort decides the search: the lowest tries only the previous pixel and
// the pixel above; then a hash chain over pixel pairs with a greedy choice,
// deeper chains as effort grows; from effort 7 a shortest path over
// estimated bit costs chooses among all matches found. The colour cache is
// left to the histogram stage, which simulates it on the chosen sequence.
#ifndef DOVRIN_VP8L_ENC_BACKWARD_REFS_H_
#define DOVRIN_VP8L_ENC_BACKWARD_REFS_H_

#include <cstddef>
#include <cstdint>

#include "vp8l_enc_common.h"

namespace dovrin {

// A literal (length 0, value = ARGB) or a copy (length 1..4096, value =
// distance code, already mapped for the image width).
struct PixOrCopy {
  uint32_t value;
  uint16_t length;
};
static_assert(kMaxCopyLength <= UINT16_MAX);

inline bool IsCopy(const PixOrCopy& t) { return t.length != 0; }
// Pixels the item produces.
inline uint32_t Span(const PixOrCopy& t) { return t.length == 0 ? 1u : t.length; }

struct BackwardRefs {
  SafeArray<PixOrCopy> items;
  size_t count = 0;
};

// Fills `refs` for the width x height image `argb`.
[[nodiscard]] Status BuildBackwardRefs(const uint32_t* argb, int width, int height, int effort,
                                       BackwardRefs* refs);

}  // namespace dovrin

#endif  // DOVRIN_VP8L_ENC_BACKWARD_REFS_H_
