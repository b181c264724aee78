// The private per-handle state shared by the decoder and the encoder.
#ifndef QUILLET_GIF_STATE_H_
#define QUILLET_GIF_STATE_H_

#include <cstdint>
#include <cstdio>

#include "gif_codec.h"

struct GifCodecState {
  int Flags;           // GifState* bits; fixes the handle's direction
  int FileDescriptor;  // descriptor of the descriptor-based opens, else 0
  int PixelDepth;      // LZW minimum code size
  int ClearCode;
  int EndCode;
  int NextCode;
  int CodeWidth;
  int CodeLimit;
  int PreviousCode;    // decoder
  int CurrentCode;     // encoder
  int StackDepth;      // decoder
  int BitCount;
  uint64_t BitBuffer;
  uint64_t PixelsLeft;
  FILE* Stream;
  GifReadFn ReadFn;
  GifWriteFn WriteFn;
  GifByte Buffer[256];
  GifByte Stack[LzwMaxCode];
  GifByte Suffix[LzwMaxCode + 1];
  uint32_t Prefix[LzwMaxCode + 1];
  GifCodeHashTable* CodeTable;
  bool Is89a;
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
