// Helpers shared by the decoder's source files.
#ifndef QUILLET_DGIF_INTERNAL_H_
#define QUILLET_DGIF_INTERNAL_H_

#include "gif_codec.h"
#include "gif_state.h"

namespace quillet {

// Stores `status` in the handle and returns GifFail, for one-line failures.
inline int DecFail(GifFile* gif, int status) {
  gif->ErrorCode = status;
  return GifFail;
}

inline bool IsReadHandle(const GifFile* gif) {
  return gif != nullptr && gif->Internal != nullptr &&
         (gif->Internal->Flags & GifStateRead) != 0;
}

// Reads exactly `count` bytes; anything else is a short read.
inline bool PullExact(GifFile* gif, GifByte* dest, int count) {
  return GifPullBytes(gif, dest, count) == count;
}

// Reads a little-endian 16-bit field.
inline bool PullWord(GifFile* gif, int* value) {
  GifByte b[2];
  if (!PullExact(gif, b, 2)) return false;
  *value = b[0] | (b[1] << 8);
  return true;
}

// Makes a colour map of 2^(size_field + 1) entries and reads its colours,
// one 3-byte entry at a time. Returns GifSucceeded, or the status to store
// (nothing is left allocated then).
int ReadColorMap(GifFile* gif, int size_field, GifColorMap** out);

// Puts the LZW decoder in its image-start state for minimum code size
// `depth`: empty sub-block, empty bit buffer and stack, every code
// undefined.
void ResetLzwDecoder(GifCodecState* s, int depth);

}  // namespace quillet

#endif  // QUILLET_DGIF_INTERNAL_H_
