// Private records of the demuxer: one parse of a WebP input, its frame and
// metadata-chunk lists, and the chunk readers and validators that build it.
// Every position is an offset from the caller's first byte; nothing here
// owns or copies input bytes.
#ifndef VORLAN_DEMUX_INTERNAL_H_
#define VORLAN_DEMUX_INTERNAL_H_

#include <cstdint>

#include "bitstream_decoder.h"
#include "webp_container.h"

namespace vorlan {

constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint64_t kRiffHeaderSize = 12;
// RIFF header plus one chunk header: the least input worth looking at.
constexpr uint64_t kMinInputSize = kRiffHeaderSize + kChunkHeaderSize;
// Largest payload size (and RIFF size) accepted; leaves room for the header
// and pad byte in 32 bits.
constexpr uint32_t kMaxChunkPayload = 0xFFFFFFF6u;
constexpr uint64_t kVp8xMinPayload = 10;
constexpr uint64_t kAnimMinPayload = 6;
constexpr uint64_t kAnmfHeaderSize = 16;
// Flag bits that are reserved in the VP8X flags byte.
constexpr uint32_t kKnownFlags = FlagAnimated | FlagXmp | FlagExif | FlagAlpha | FlagIccProfile;

// Padded size of a chunk payload: odd sizes are followed by one pad byte.
constexpr uint64_t PaddedSize(uint32_t payload) {
  return (static_cast<uint64_t>(payload) + 1) & ~uint64_t{1};
}

// A chunk code as the little-endian number its four bytes form, so codes
// compare as integers.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// Position of a chunk: its 8-byte header and the bytes counted from there.
struct ChunkSpan {
  uint64_t Origin;
  uint64_t Extent;
};

struct FrameEntry {
  int32_t Left, Top;
  int32_t Width, Height;
  int32_t AlphaPresent;
  int32_t FrameDuration;
  int32_t Dispose;
  int32_t Blend;
  int32_t Number;  // 0 until a chunk of the frame was read
  int32_t FullyPresent;
  ChunkSpan Image;
  ChunkSpan Alpha;
  FrameEntry* Next;
};

struct ChunkEntry {
  ChunkSpan Location;
  ChunkEntry* Next;
};

struct InputWindow {
  uint64_t Cursor;        // next byte to read
  uint64_t Available;     // end of readable bytes: min(input size, ContainerEnd)
  uint64_t ContainerEnd;  // 8 + RIFF size; 0 for a bare bitstream
  uint64_t TotalSize;
  const uint8_t* Base;
};

enum ChunkScanStatus : int32_t { ScanComplete = 0, ScanTruncated = 1, ScanInvalid = 2 };

}  // namespace vorlan

// Declared opaque in the public header, so it lives at global scope.
struct DemuxHandle {
  vorlan::InputWindow Window;
  int32_t Progress;
  int32_t Extended;
  uint32_t FeatureFlags;
  int32_t Width, Height;
  int32_t Loops;
  uint32_t Backdrop;
  int32_t FrameTotal;
  vorlan::FrameEntry* Frames;
  vorlan::FrameEntry** FramesTail;
  vorlan::ChunkEntry* Chunks;
  vorlan::ChunkEntry** ChunksTail;
  // Frames in list order, built once parsing has succeeded, so cursors find
  // frame n without walking the list; null (then the list is walked) when
  // it could not be allocated.
  vorlan::FrameEntry** FrameIndex;
  // Set by any failed allocation while parsing: the parse then fails as a
  // whole, whatever status the reader that saw it went on to report.
  int32_t OutOfMemory;
};

namespace vorlan {

using ChunkReader = ChunkScanStatus (*)(DemuxHandle* demux);
using FormatChecker = int (*)(const DemuxHandle* demux);

// A row of kMasterChunks: the first chunk's code picks reader and checker.
struct LeadChunkRule {
  char Tag[4];
  ChunkReader Reader;
  FormatChecker Checker;
};

// chunk_parser.cc
ChunkScanStatus StoreFrame(int32_t number, FrameEntry* frame, DemuxHandle* demux);
ChunkScanStatus ParseSingleImage(DemuxHandle* demux);
ChunkScanStatus ParseVP8X(DemuxHandle* demux);
extern const LeadChunkRule kMasterChunks[4];

// validate.cc
int IsValidSimpleFormat(const DemuxHandle* demux);
int IsValidExtendedFormat(const DemuxHandle* demux);

// cursors.cc
void FreeDemuxHandle(DemuxHandle* demux);

}  // namespace vorlan

#endif  // VORLAN_DEMUX_INTERNAL_H_
