// The private per-handle state shared by the decoder and the encoder.
#ifndef QUILLET_GIF_STATE_H_
#define QUILLET_GIF_STATE_H_

#include <cstdint>
#include <cstdio>

#include "gif_codec.h"

// One decoder code-table entry. Prefix (and the state's Suffix) define the
// code's string; the rest lets a well-formed string be written without
// walking its chain: Length is its length (0 when unknown or malformed, and
// always 0 while the code is undefined),
// Bytes its first eight pixels (the first in the low byte), Origin the
// image pixel index where the string was last written in full into the
// caller's current line buffer (kNoOrigin when nowhere).
struct GifLzwEntry {
  uint64_t Bytes;
  uint32_t Origin;
  uint16_t Prefix;  // LzwNoSuchCode while undefined
  uint16_t Length;
};

// The encoder's private dictionary (defined with the compressor).
struct GifStringTable;

// What only a read handle needs: the LZW code table and the stack of a
// string cut by the end of a line (about 85 KB).
struct GifDecoderState {
  GifLimits Limits;          // the caller's bounds; zero fields bound nothing
  uint64_t PixelsAccepted;   // Width x Height summed over the images read
  uint64_t ImagesAccepted;
  int PreviousCode;
  int StackDepth;
  uint64_t PixelsDone;  // pixels requested so far in this image
  bool Tainted;         // a defined string changed; no shortcuts
  int DefinedBelow;     // every entry from here up is undefined (Prefix
                        // LzwNoSuchCode, Length 0)
  GifByte Stack[LzwMaxCode];
  GifLzwEntry Table[LzwMaxCode + 1];
  GifByte Suffix[LzwMaxCode + 1];  // last pixel of each string
};

// What only a write handle needs: the compressor's pending string and its
// dictionaries.
struct GifEncoderState {
  int CurrentCode;
  uint64_t CurrentHash;  // hash of the pixels CurrentCode stands for
  GifCodeHashTable* CodeTable;
  GifStringTable* Strings;  // the compressor's own dictionary
};

// The state both directions share: the stream, the code-width bookkeeping
// and the sub-block buffer. Each open allocates it together with the part
// of its own direction (one block; the other pointer stays null), so a
// handle carries only the tables it can use.
struct GifCodecState {
  int Flags;           // GifState* bits; fixes the handle's direction
  int FileDescriptor;  // descriptor of the descriptor-based opens, else 0
  int PixelDepth;      // LZW minimum code size
  int ClearCode;
  int EndCode;
  int NextCode;
  int CodeWidth;
  int CodeLimit;
  int BitCount;
  uint64_t BitBuffer;
  uint64_t PixelsLeft;
  FILE* Stream;
  GifReadFn ReadFn;
  GifWriteFn WriteFn;
  GifByte Buffer[256];
  bool Is89a;
  GifDecoderState* Decoder;  // read handles only
  GifEncoderState* Encoder;  // write handles only
};

namespace quillet {

// The one raw read of the decoder: the callback when set, else the stream.
inline int GifPullBytes(GifFile* gif, GifByte* dest, int count) {
  GifCodecState* s = gif->Internal;
  if (s->ReadFn != nullptr) return s->ReadFn(gif, dest, count);
  if (s->Stream == nullptr || count < 0) return 0;
  return static_cast<int>(fread(dest, 1, static_cast<size_t>(count), s->Stream));
}

// The one raw write of the encoder: the callback when set, else the stream.
inline int GifPushBytes(GifFile* gif, const GifByte* src, int count) {
  GifCodecState* s = gif->Internal;
  if (s->WriteFn != nullptr) return s->WriteFn(gif, src, count);
  if (s->Stream == nullptr || count < 0) return 0;
  return static_cast<int>(fwrite(src, 1, static_cast<size_t>(count), s->Stream));
}

}  // namespace quillet

#endif  // QUILLET_GIF_STATE_H_
