// Internal entry points shared by the encoder's record layer, its LZW
// compressor and the whole-file writer.
#ifndef QUILLET_EGIF_INTERNAL_H_
#define QUILLET_EGIF_INTERNAL_H_

#include "gif_codec.h"
#include "gif_state.h"

namespace quillet {

// Largest colour-map depth the encoder can carry: the packed bytes hold three
// bits of depth and the pixel masks go up to eight bits.
constexpr int kMaxEncodeDepth = 8;

// The compressor's dictionary, made with the handle (null when memory is
// short) and released with it.
GifStringTable* NewStringTable();
void FreeStringTable(GifStringTable* table);

// Writes the LZW code-size byte for a colour map of `depth` bits and resets
// the compressor for a new image. When the image has no pixel at all
// (PixelsLeft is already 0) the data are finished at once, so the stream
// stays well formed. GifFail (GifEncDiskFull) only in that last case.
int EGifBeginImageData(GifFile* gif, int depth);

// Compresses `count` pixels (already masked to the code size); finishes the
// image data when PixelsLeft has reached 0. GifEncDiskFull on a short write.
int EGifCompressLine(GifFile* gif, const GifByte* pixels, size_t count);

// Adds one code to the output, or flushes the pending bits and ends the image
// data when `code` is LzwFlushRequest. GifEncWriteFailed on a short write.
int EGifCompressOutput(GifFile* gif, int code);

// Writes an in-memory extension list back as extension records.
int EGifWriteExtensions(GifFile* gif, const GifExtensionBlock* blocks,
                        int count);

// True for a handle created by one of the opens and not yet closed.
inline bool HasState(const GifFile* gif) {
  return gif != nullptr && gif->Internal != nullptr;
}

// The stream stores sizes and positions in 16-bit fields; a value outside
// them would be written as its low bits and read back as another picture.
inline bool FitsWord(int value) { return value >= 0 && value <= 0xFFFF; }

// Opened for writing: the flags say so and the handle has the encoder's
// dictionaries (a read handle whose flags were changed has none).
inline bool IsWritable(const GifFile* gif) {
  return (gif->Internal->Flags & GifStateWrite) != 0 && gif->Internal->Encoder != nullptr;
}

}  // namespace quillet

#endif  // QUILLET_EGIF_INTERNAL_H_
