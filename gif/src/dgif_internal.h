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

// A handle opened for reading: its flags say so and it has the decoder's
// tables (a write handle whose flags were changed has none).
inline bool IsReadHandle(const GifFile* gif) {
  return gif != nullptr && gif->Internal != nullptr &&
         (gif->Internal->Flags & GifStateRead) != 0 && gif->Internal->Decoder != nullptr;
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

// Counts an image of `width` x `height` against the handle's limits; false
// (and nothing counted) when it would break one. The one place where an
// image's size is accepted before anything is allocated for it.
inline bool AcceptImage(GifDecoderState* d, int width, int height) {
  const GifLimits& limits = d->Limits;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (limits.MaxImages != 0 && d->ImagesAccepted >= limits.MaxImages) return false;
  if (limits.MaxImagePixels != 0 && pixels > limits.MaxImagePixels) return false;
  if (limits.MaxTotalPixels != 0 && (d->PixelsAccepted > limits.MaxTotalPixels ||
                                      pixels > limits.MaxTotalPixels - d->PixelsAccepted)) {
    return false;
  }
  ++d->ImagesAccepted;
  d->PixelsAccepted += pixels;
  return true;
}

// What one sub-block read found.
enum class SubBlock { Data, End, ReadFailed };

// The one sub-block reader of the decoder (extensions, raw image data and
// the LZW bit reader): reads a length byte and that many bytes into
// `buffer` as the stream holds them (byte 0 the length, then the data). At
// the terminator (length 0) the buffer is left as it was. A short read of
// either part stores GifDecReadFailed.
[[nodiscard]] SubBlock ReadSubBlock(GifFile* gif, GifByte* buffer);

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
