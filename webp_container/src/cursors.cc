// Queries and cursors over a finished DemuxHandle. Nothing here changes the
// handle, so any number of threads may read one handle at once.
#include <cstring>

#include "demux_internal.h"

namespace vorlan {
namespace {

const DemuxHandle* OwnerOf(const FrameCursor& cursor) {
  return static_cast<const DemuxHandle*>(cursor.Owner);
}
const DemuxHandle* OwnerOf(const ChunkCursor& cursor) {
  return static_cast<const DemuxHandle*>(cursor.Owner);
}

// The bytes a frame decode takes: from the ALPH chunk header (when there is
// one) to the end of the image chunk's present bytes, headers included.
ByteSpan FramePayload(const DemuxHandle& demux, const FrameEntry& f) {
  uint64_t start = f.Image.Origin, length = f.Image.Extent;
  if (f.Alpha.Extent != 0) {
    start = f.Alpha.Origin;
    length = f.Image.Extent != 0 ? f.Image.Origin + f.Image.Extent - f.Alpha.Origin
                                 : f.Alpha.Extent;
  }
  return ByteSpan{demux.Window.Base + start, length};
}

// Fills `cursor` from frame `n` (1-based) of the cursor's owner, leaving it
// untouched when there is no such frame.
int SetFrame(int32_t n, FrameCursor* cursor) {
  const DemuxHandle* demux = OwnerOf(*cursor);
  // Numbers run 1, 2, 3, ... in list order, so the index has frame n at
  // n - 1; the walk covers a handle without index (and a still image
  // whose frame has no number yet).
  const FrameEntry* f = nullptr;
  if (demux->FrameIndex != nullptr && n >= 1 && n <= demux->FrameTotal &&
      demux->FrameIndex[n - 1]->Number == n) {
    f = demux->FrameIndex[n - 1];
  } else {
    f = demux->Frames;
    while (f != nullptr && f->Number != n) f = f->Next;
  }
  if (f == nullptr) return 0;
  cursor->Index = f->Number;
  cursor->Count = demux->FrameTotal;
  cursor->Left = f->Left;
  cursor->Top = f->Top;
  cursor->Width = f->Width;
  cursor->Height = f->Height;
  cursor->FrameDuration = f->FrameDuration;
  cursor->Dispose = f->Dispose;
  cursor->FullyPresent = f->FullyPresent;
  cursor->Payload = FramePayload(*demux, *f);
  cursor->AlphaPresent = f->AlphaPresent;
  cursor->Blend = f->Blend;
  return 1;
}

const uint8_t* ChunkCode(const DemuxHandle& demux, const ChunkEntry& c) {
  return demux.Window.Base + c.Location.Origin;
}

// Positions `cursor` on the n-th stored chunk (0: the last) whose code
// equals the four bytes at `code`; writes the cursor only on success.
int SetChunk(const uint8_t* code, int32_t n, ChunkCursor* cursor) {
  const DemuxHandle* demux = OwnerOf(*cursor);
  if (code == nullptr || n < 0 || demux == nullptr || demux->Chunks == nullptr) return 0;
  int32_t count = 0;
  for (const ChunkEntry* c = demux->Chunks; c != nullptr; c = c->Next) {
    if (std::memcmp(ChunkCode(*demux, *c), code, 4) == 0) ++count;
  }
  if (count == 0 || n > count) return 0;
  if (n == 0) n = count;
  int32_t seen = 0;
  for (const ChunkEntry* c = demux->Chunks; c != nullptr; c = c->Next) {
    if (std::memcmp(ChunkCode(*demux, *c), code, 4) != 0 || ++seen != n) continue;
    cursor->Index = n;
    cursor->Count = count;
    cursor->Payload = ByteSpan{ChunkCode(*demux, *c) + kChunkHeaderSize,
                               c->Location.Extent - kChunkHeaderSize};
    return 1;
  }
  return 0;
}

// The code of the chunk a cursor holds, read from the chunk header in the
// caller's input just before its payload.
const uint8_t* CurrentChunkCode(const ChunkCursor& cursor) {
  return cursor.Payload.Start - kChunkHeaderSize;
}

}  // namespace

void FreeDemuxHandle(DemuxHandle* demux) {
  if (demux == nullptr) return;
  for (FrameEntry* f = demux->Frames; f != nullptr;) {
    FrameEntry* next = f->Next;
    WebPSafeFree(f);
    f = next;
  }
  for (ChunkEntry* c = demux->Chunks; c != nullptr;) {
    ChunkEntry* next = c->Next;
    WebPSafeFree(c);
    c = next;
  }
  WebPSafeFree(demux->FrameIndex);
  WebPSafeFree(demux);
}

}  // namespace vorlan

using vorlan::OwnerOf;

extern "C" VORLAN_API uint32_t WebPDemuxGetI(const DemuxHandle* demux, uint32_t query) {
  if (demux == nullptr) return 0;
  switch (query) {
    case QueryFlags:
      return demux->FeatureFlags;
    case QueryWidth:
      return static_cast<uint32_t>(demux->Width);
    case QueryHeight:
      return static_cast<uint32_t>(demux->Height);
    case QueryLoops:
      return static_cast<uint32_t>(demux->Loops);
    case QueryBackdrop:
      return demux->Backdrop;
    case QueryFrameTotal:
      return static_cast<uint32_t>(demux->FrameTotal);
    default:
      return 0;
  }
}

extern "C" VORLAN_API int WebPDemuxGetFrame(const DemuxHandle* demux, int32_t frame_number,
                                            FrameCursor* cursor) {
  if (cursor == nullptr) return 0;
  // Cleared and bound before any check, so a failed call leaves a cursor on
  // which NextFrame yields frame 1.
  std::memset(cursor, 0, sizeof(*cursor));
  cursor->Owner = const_cast<DemuxHandle*>(demux);
  if (demux == nullptr || frame_number < 0 || frame_number > demux->FrameTotal) return 0;
  return vorlan::SetFrame(frame_number == 0 ? demux->FrameTotal : frame_number, cursor);
}

extern "C" VORLAN_API int WebPDemuxNextFrame(FrameCursor* cursor) {
  if (cursor == nullptr || cursor->Owner == nullptr) return 0;
  const DemuxHandle* demux = OwnerOf(*cursor);
  // Computed in 64 bits: a caller-written Index of INT32_MAX must not wrap.
  const int64_t n = int64_t{cursor->Index} + 1;
  if (n < 0 || n > demux->FrameTotal) return 0;
  return vorlan::SetFrame(n == 0 ? demux->FrameTotal : static_cast<int32_t>(n), cursor);
}

extern "C" VORLAN_API int WebPDemuxPrevFrame(FrameCursor* cursor) {
  if (cursor == nullptr || cursor->Index <= 1 || cursor->Owner == nullptr) return 0;
  const int32_t n = cursor->Index - 1;
  if (n > OwnerOf(*cursor)->FrameTotal) return 0;
  return vorlan::SetFrame(n, cursor);
}

extern "C" VORLAN_API void WebPDemuxReleaseIterator(FrameCursor*) {}

extern "C" VORLAN_API int WebPDemuxGetChunk(const DemuxHandle* demux, const char fourcc[4],
                                            int32_t chunk_number, ChunkCursor* cursor) {
  if (cursor == nullptr) return 0;
  std::memset(cursor, 0, sizeof(*cursor));
  cursor->Owner = const_cast<DemuxHandle*>(demux);
  return vorlan::SetChunk(reinterpret_cast<const uint8_t*>(fourcc), chunk_number, cursor);
}

extern "C" VORLAN_API int WebPDemuxNextChunk(ChunkCursor* cursor) {
  if (cursor == nullptr || cursor->Payload.Start == nullptr) return 0;
  const int64_t n = int64_t{cursor->Index} + 1;
  if (n > INT32_MAX) return 0;
  return vorlan::SetChunk(vorlan::CurrentChunkCode(*cursor), static_cast<int32_t>(n), cursor);
}

extern "C" VORLAN_API int WebPDemuxPrevChunk(ChunkCursor* cursor) {
  if (cursor == nullptr || cursor->Payload.Start == nullptr || cursor->Index <= 1) return 0;
  return vorlan::SetChunk(vorlan::CurrentChunkCode(*cursor), cursor->Index - 1, cursor);
}

extern "C" VORLAN_API void WebPDemuxReleaseChunkIterator(ChunkCursor*) {}

extern "C" VORLAN_API void WebPDemuxDelete(DemuxHandle* demux) { vorlan::FreeDemuxHandle(demux); }
