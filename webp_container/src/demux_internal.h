// Private records of the demuxer: one parse of a WebP input, its frame and
// metadata-chunk lists, and the chunk readers and validators that build it.
// Every position is an offset from the caller's first byte; nothing here
// owns or copies input bytes.
#ifndef VORLAN_DEMUX_INTERNAL_H_
#define VORLAN_DEMUX_INTERNAL_H_

#include <cstdint>

#include "bitstream_decoder.h"
#include "riff_chunks.h"
#include "status.h"
#include "webp_container.h"

namespace vorlan {

// The RIFF layer is read through libdovrin's chunk reader (riff_chunks.h);
// its names are used here unqualified.
using dovrin::Bytes;
using dovrin::ChunkHeader;
using dovrin::kChunkHeaderSize;
using dovrin::kRiffHeaderSize;

// The public flag bits are the VP8X bits the chunk reader knows.
static_assert(FlagAnimated == dovrin::kVp8xAnimation && FlagXmp == dovrin::kVp8xXmp &&
              FlagExif == dovrin::kVp8xExif && FlagAlpha == dovrin::kVp8xAlpha &&
              FlagIccProfile == dovrin::kVp8xIccProfile);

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
};

namespace vorlan {

// A reader walks the chunks from the window's cursor: ContainerOk when it
// reached the container's end, ContainerTruncated when the input stopped
// first, any other status when the input is refused.
using ChunkReader = Status (*)(DemuxHandle* demux);
using FormatChecker = int (*)(const DemuxHandle* demux);

// A row of kMasterChunks: the first chunk's code picks reader and checker.
struct LeadChunkRule {
  char Tag[4];
  ChunkReader Reader;
  FormatChecker Checker;
};

// chunk_parser.cc
Status StoreFrame(int32_t number, FrameEntry* frame, DemuxHandle* demux);
Status ParseSingleImage(DemuxHandle* demux);
Status ParseVP8X(DemuxHandle* demux);
extern const LeadChunkRule kMasterChunks[4];

// One parse of an input: the handle (null on failure), the progress to
// report and, on failure, why.
struct ParseResult {
  DemuxHandle* demux = nullptr;
  int32_t progress = ProgressFailed;
  Status status = ContainerOk;
};
ParseResult ParseInput(const ByteSpan* input, int32_t partial_ok, int32_t level);

// libdovrin's header query on a whole input. A refusal keeps libdovrin's
// reason when the bytes begin as a RIFF WebP file does or may still grow
// into a header; anything else is no WebP input at all (ContainerNotWebP).
Status QueryWholeInput(Bytes input, BitstreamInfo* info);

// validate.cc
int IsValidSimpleFormat(const DemuxHandle* demux);
int IsValidExtendedFormat(const DemuxHandle* demux);

// cursors.cc
void FreeDemuxHandle(DemuxHandle* demux);

}  // namespace vorlan

#endif  // VORLAN_DEMUX_INTERNAL_H_
