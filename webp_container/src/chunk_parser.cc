// WebP container parsing: the RIFF and bare-bitstream entry, the readers of
// the simple and extended layouts, and the frame reader they share.
//
// The parser visits each chunk header once and skips payloads by their
// sizes; only image chunk headers are handed to the bitstream decoder's
// header query. Input may be partial: every reader then stops with
// ContainerTruncated and the handle describes what was read so far.
#include <cstring>

#include "demux_internal.h"

namespace vorlan {
namespace {

using dovrin::kAnimPayloadSize;
using dovrin::kAnmfHeaderSize;
using dovrin::kTagAlph;
using dovrin::kTagAnim;
using dovrin::kTagAnmf;
using dovrin::kTagExif;
using dovrin::kTagIccp;
using dovrin::kTagVp8l;
using dovrin::kTagVp8x;
using dovrin::kTagXmp;
using dovrin::kVp8xPayloadSize;

constexpr int kContainerApiMajor = ContainerApiLevel >> 8;

// The bytes a reader may look at.
Bytes Readable(const InputWindow& w) { return Bytes(w.Base, w.Available); }
uint64_t BytesLeft(const InputWindow& w) { return w.Available - w.Cursor; }
uint64_t BytesToEnd(const InputWindow& w) { return w.ContainerEnd - w.Cursor; }

template <typename T>
T* NewRecord() {
  return static_cast<T*>(WebPSafeCalloc(1, sizeof(T)));
}

void AppendFrame(DemuxHandle* demux, FrameEntry* frame) {
  *demux->FramesTail = frame;
  demux->FramesTail = &frame->Next;
}

Status StoreChunk(DemuxHandle* demux, const ChunkHeader& header) {
  auto* chunk = NewRecord<ChunkEntry>();
  if (chunk == nullptr) return ContainerNoMemory;
  chunk->Location = {header.at, kChunkHeaderSize + header.size};
  *demux->ChunksTail = chunk;
  demux->ChunksTail = &chunk->Next;
  return ContainerOk;
}

// True when the chunk is not part of the frame being read but of what
// follows it: a second ALPH or image chunk, or any other code.
bool EndsFrame(const FrameEntry& frame, const ChunkHeader& header) {
  if (header.Is(kTagAlph)) return frame.Alpha.Extent != 0;
  if (header.IsImage()) return frame.Image.Extent != 0;
  return true;
}

// Rules of the extended layout that refuse a chunk from its header alone,
// whatever bytes follow it.
bool OutOfPlace(const DemuxHandle& demux, const ChunkHeader& header, bool anim_read) {
  // An image outside ANMF chunks belongs only to a still image.
  if (header.Is(kTagAlph) || header.IsImage()) {
    return (demux.FeatureFlags & FlagAnimated) != 0 || anim_read;
  }
  if (header.Is(kTagAnim)) return header.Padded() < kAnimPayloadSize;
  if (header.Is(kTagAnmf)) return !anim_read;  // frames come after their ANIM chunk
  return header.Is(kTagVp8x);                  // only the first chunk is VP8X
}

// The ANIM chunk at the cursor. Only the first one counts; later ones are
// skipped.
Status ReadAnimChunk(DemuxHandle* demux, const ChunkHeader& header, bool first) {
  InputWindow& w = demux->Window;
  if (header.Padded() > BytesLeft(w) - kChunkHeaderSize) return ContainerTruncated;
  if (first) {
    const uint8_t* p = dovrin::Take(Readable(w), header.PayloadAt(), kAnimPayloadSize);
    if (p == nullptr) return ContainerTruncated;
    const dovrin::AnimFields anim = dovrin::ReadAnim(p);
    demux->Backdrop = anim.background;
    demux->Loops = static_cast<int32_t>(anim.loops);
  }
  w.Cursor = header.End();
  return ContainerOk;
}

// A metadata chunk at the cursor: ICCP, EXIF and XMP are kept only when
// their flag is set, so that the chunk cursor cannot find them otherwise;
// chunks of codes the parser does not know are always kept.
Status ReadMetadataChunk(DemuxHandle* demux, const ChunkHeader& header) {
  InputWindow& w = demux->Window;
  if (header.Padded() > BytesLeft(w) - kChunkHeaderSize) return ContainerTruncated;
  uint32_t needed_flag = 0;
  if (header.Is(kTagIccp)) needed_flag = FlagIccProfile;
  if (header.Is(kTagExif)) needed_flag = FlagExif;
  if (header.Is(kTagXmp)) needed_flag = FlagXmp;
  if (needed_flag == 0 || (demux->FeatureFlags & needed_flag) != 0) {
    const Status stored = StoreChunk(demux, header);
    if (!stored.ok()) return stored;
  }
  w.Cursor = header.End();
  return ContainerOk;
}

// Reads the frame of an ANMF chunk whose header ends at the cursor and whose
// 16-byte frame header has been read into `frame`. A frame is read only once
// its whole ANMF payload has arrived, so a partial animation never lists a
// frame that may still change.
Status ReadAnimationFrame(DemuxHandle* demux, const ChunkHeader& header, FrameEntry* frame) {
  InputWindow& w = demux->Window;
  const uint64_t frame_data = header.Padded() - kAnmfHeaderSize;
  if (BytesLeft(w) < kChunkHeaderSize || BytesLeft(w) < frame_data) return ContainerTruncated;
  const uint64_t start = w.Cursor;
  const Status status = StoreFrame(demux->FrameTotal + 1, frame, demux);
  if (!status.ok() && status != ContainerTruncated) return status;
  // The frame's chunks must end within the ANMF payload.
  if (w.Cursor - start > frame_data) return ContainerInvalid;
  return status;
}

// The ANMF chunk at the cursor; an ANIM chunk has been read before it.
Status ParseAnimationFrame(DemuxHandle* demux, const ChunkHeader& header) {
  InputWindow& w = demux->Window;
  w.Cursor = header.PayloadAt();
  if (BytesToEnd(w) < kAnmfHeaderSize || header.Padded() < kAnmfHeaderSize) {
    return ContainerInvalid;
  }
  // The 16-byte frame header is read through one checked span, as this runs
  // once per frame.
  const uint8_t* p = dovrin::Take(Readable(w), w.Cursor, kAnmfHeaderSize);
  if (p == nullptr) return ContainerTruncated;
  const dovrin::AnmfFields anmf = dovrin::ReadAnmf(p);
  w.Cursor += kAnmfHeaderSize;
  if (uint64_t{anmf.width} * anmf.height >= (uint64_t{1} << 32)) return ContainerInvalid;
  auto* frame = NewRecord<FrameEntry>();
  if (frame == nullptr) return ContainerNoMemory;
  frame->Left = static_cast<int32_t>(anmf.left);
  frame->Top = static_cast<int32_t>(anmf.top);
  frame->Width = static_cast<int32_t>(anmf.width);
  frame->Height = static_cast<int32_t>(anmf.height);
  frame->FrameDuration = static_cast<int32_t>(anmf.duration);
  frame->Dispose = anmf.dispose_clear ? DisposeClear : DisposeLeave;
  frame->Blend = anmf.blend_overwrite ? BlendOverwrite : BlendAlpha;

  const Status status = ReadAnimationFrame(demux, header, frame);
  if ((status.ok() || status == ContainerTruncated) && (demux->FeatureFlags & FlagAnimated) != 0 &&
      frame->Number > 0) {
    AppendFrame(demux, frame);
    ++demux->FrameTotal;
  } else {
    // Refused, not yet present, or in a file without the animation flag,
    // whose frames are read and dropped.
    WebPSafeFree(frame);
  }
  return status;
}

// An optional speed-up: without the index the cursors walk the list.
void IndexFrames(DemuxHandle* demux) {
  if (demux->FrameTotal <= 1) return;
  auto** index = static_cast<FrameEntry**>(
      WebPSafeCalloc(static_cast<uint64_t>(demux->FrameTotal), sizeof(FrameEntry*)));
  if (index == nullptr) return;
  int32_t i = 0;
  for (FrameEntry* f = demux->Frames; f != nullptr && i < demux->FrameTotal; f = f->Next) {
    index[i++] = f;
  }
  demux->FrameIndex = index;
}

// A handle with the creation values: nothing read, canvas unknown.
DemuxHandle* NewHandle(const InputWindow& window) {
  auto* demux = NewRecord<DemuxHandle>();
  if (demux == nullptr) return nullptr;
  demux->Window = window;
  demux->Progress = ProgressAwaitingHeader;
  demux->Width = -1;
  demux->Height = -1;
  demux->Loops = 1;
  demux->Backdrop = 0xFFFFFFFFu;
  demux->FramesTail = &demux->Frames;
  demux->ChunksTail = &demux->Chunks;
  return demux;
}

// A bare VP8 or VP8L bitstream: one frame covering the whole input.
ParseResult ParseBareBitstream(const ByteSpan& input) {
  const Bytes bytes(input.Start, input.ByteCount);
  BitstreamInfo info;
  const Status query = QueryWholeInput(bytes, &info);
  if (query == Status::Bitstream(BitstreamTruncated)) return {nullptr, ProgressAwaitingHeader, query};
  if (!query.ok()) return {nullptr, ProgressFailed, query};
  if (info.Animated) return {nullptr, ProgressFailed, ContainerNotWebP};
  DemuxHandle* demux = NewHandle({0, input.ByteCount, 0, input.ByteCount, input.Start});
  auto* frame = NewRecord<FrameEntry>();
  if (demux == nullptr || frame == nullptr) {
    WebPSafeFree(demux);
    WebPSafeFree(frame);
    return {nullptr, ProgressFailed, ContainerNoMemory};
  }
  frame->Number = 1;
  frame->FullyPresent = 1;
  frame->Width = info.ImageWidth;
  frame->Height = info.ImageHeight;
  frame->AlphaPresent = info.AlphaPresent != 0;
  frame->Image = {0, input.ByteCount};
  AppendFrame(demux, frame);
  demux->FrameTotal = 1;
  demux->Width = frame->Width;
  demux->Height = frame->Height;
  demux->FeatureFlags = frame->AlphaPresent ? FlagAlpha : 0;
  demux->Progress = ProgressComplete;
  return {demux, ProgressComplete, ContainerOk};
}

const LeadChunkRule* FindLeadRule(const uint8_t* code) {
  for (const LeadChunkRule* rule = kMasterChunks; rule->Reader != nullptr; ++rule) {
    if (std::memcmp(rule->Tag, code, 4) == 0) return rule;
  }
  return nullptr;
}

}  // namespace

const LeadChunkRule kMasterChunks[4] = {
    {{'V', 'P', '8', ' '}, ParseSingleImage, IsValidSimpleFormat},
    {{'V', 'P', '8', 'L'}, ParseSingleImage, IsValidSimpleFormat},
    {{'V', 'P', '8', 'X'}, ParseVP8X, IsValidExtendedFormat},
    {{'0', '0', '0', '0'}, nullptr, nullptr},
};

Status QueryWholeInput(Bytes input, BitstreamInfo* info) {
  const int answer =
      WebPGetFeaturesInternal(input.data(), input.size(), info, BitstreamApiLevel);
  if (answer == BitstreamOk) return ContainerOk;
  dovrin::RiffHeader riff;
  const dovrin::RiffForm form = dovrin::ReadRiffHeader(input, &riff);
  if (answer == BitstreamTruncated || form == dovrin::RiffForm::kWebP ||
      form == dovrin::RiffForm::kBadSize) {
    return Status::Bitstream(answer);
  }
  return ContainerNotWebP;
}

// Reads a frame's chunks (an optional ALPH chunk, then a VP8 or VP8L chunk)
// from the cursor. The callers make sure a chunk header is present.
Status StoreFrame(int32_t number, FrameEntry* frame, DemuxHandle* demux) {
  InputWindow& w = demux->Window;
  for (;;) {
    ChunkHeader header;
    if (!dovrin::ReadChunkHeader(Readable(w), w.Cursor, &header)) return ContainerTruncated;
    w.Cursor = header.PayloadAt();
    if (!header.SizeAllowed()) return ContainerInvalid;
    const uint64_t padded = header.Padded();
    const uint64_t left = BytesLeft(w);
    const uint64_t present = padded < left ? padded : left;
    const bool cut = left < padded;
    if (padded > BytesToEnd(w)) return ContainerInvalid;

    // Lossless frames carry their own alpha: ALPH before VP8L is invalid.
    if (header.Is(kTagVp8l) && frame->Alpha.Extent != 0) return ContainerInvalid;
    if (EndsFrame(*frame, header)) {
      w.Cursor = header.at;
      return cut ? ContainerTruncated : ContainerOk;
    }
    if (header.Is(kTagAlph)) {
      frame->Alpha = {header.at, present + kChunkHeaderSize};
      frame->AlphaPresent = 1;
    } else {
      BitstreamInfo info;
      const int answer = WebPGetFeaturesInternal(
          w.Base + header.at, static_cast<size_t>(kChunkHeaderSize + present), &info,
          BitstreamApiLevel);
      if (answer == BitstreamTruncated && cut) return ContainerTruncated;
      if (answer != BitstreamOk) return Status::Bitstream(answer);
      frame->Image = {header.at, present + kChunkHeaderSize};
      frame->Width = info.ImageWidth;
      frame->Height = info.ImageHeight;
      frame->AlphaPresent |= info.AlphaPresent != 0;
      frame->FullyPresent = !cut;
    }
    frame->Number = number;
    w.Cursor += present;
    if (w.Cursor == w.ContainerEnd) return cut ? ContainerTruncated : ContainerOk;
    if (BytesLeft(w) < kChunkHeaderSize || cut) return ContainerTruncated;
  }
}

Status ParseSingleImage(DemuxHandle* demux) {
  InputWindow& w = demux->Window;
  if (demux->Frames != nullptr) return ContainerInvalid;  // a second image
  if (BytesToEnd(w) < kChunkHeaderSize) return ContainerInvalid;
  if (BytesLeft(w) < kChunkHeaderSize) return ContainerTruncated;
  auto* frame = NewRecord<FrameEntry>();
  if (frame == nullptr) return ContainerNoMemory;
  const Status status = StoreFrame(1, frame, demux);
  if (!status.ok() && status != ContainerTruncated) {
    WebPSafeFree(frame);
    return status;
  }
  // ALPH counts only when the VP8X alpha flag says so; a simple file has no
  // flags yet, so its ALPH chunk is always dropped.
  if ((demux->FeatureFlags & FlagAlpha) == 0 && frame->Alpha.Extent != 0) {
    frame->AlphaPresent = 0;
    frame->Alpha = {0, 0};
  }
  if (!demux->Extended && frame->Width > 0 && frame->Height > 0) {
    demux->Width = frame->Width;
    demux->Height = frame->Height;
    demux->Progress = ProgressHeaderKnown;
    if (frame->AlphaPresent) demux->FeatureFlags |= FlagAlpha;
  }
  // Listed even when nothing of it could be read yet (Number 0), so that
  // a second image is recognised.
  AppendFrame(demux, frame);
  demux->FrameTotal = 1;
  return status;
}

// The chunks after the VP8X chunk, one at a time. A chunk that breaks a
// rule from its header alone ends the walk at once; otherwise its status
// meets the bytes left: at the container's end it stands, with fewer than
// a chunk header's bytes before the input's end more are needed, and a chunk
// that wants more or was refused ends the walk.
Status ParseVP8X(DemuxHandle* demux) {
  InputWindow& w = demux->Window;
  ChunkHeader header;
  if (!dovrin::ReadChunkHeader(Readable(w), w.Cursor, &header)) return ContainerTruncated;
  demux->Extended = 1;
  if (header.size < kVp8xPayloadSize || !header.SizeAllowed()) return ContainerInvalid;
  if (header.Padded() > BytesToEnd(w) - kChunkHeaderSize) return ContainerInvalid;
  if (header.Padded() > BytesLeft(w) - kChunkHeaderSize) return ContainerTruncated;
  const uint8_t* p = dovrin::Take(Readable(w), header.PayloadAt(), kVp8xPayloadSize);
  if (p == nullptr) return ContainerTruncated;
  const dovrin::Vp8xFields vp8x = dovrin::ReadVp8x(p);
  if (uint64_t{vp8x.canvas_width} * vp8x.canvas_height >= (uint64_t{1} << 32)) {
    return ContainerInvalid;
  }
  demux->FeatureFlags = vp8x.flags;
  demux->Width = static_cast<int32_t>(vp8x.canvas_width);
  demux->Height = static_cast<int32_t>(vp8x.canvas_height);
  demux->Progress = ProgressHeaderKnown;
  w.Cursor = header.End();
  if (BytesToEnd(w) < kChunkHeaderSize) return ContainerInvalid;
  if (BytesLeft(w) < kChunkHeaderSize) return ContainerTruncated;

  bool anim_read = false;
  for (;;) {
    if (!dovrin::ReadChunkHeader(Readable(w), w.Cursor, &header)) return ContainerTruncated;
    if (!header.SizeAllowed() || header.Padded() > BytesToEnd(w) - kChunkHeaderSize ||
        OutOfPlace(*demux, header, anim_read)) {
      return ContainerInvalid;
    }
    Status status = ContainerOk;
    if (header.Is(kTagAlph) || header.IsImage()) {
      status = ParseSingleImage(demux);
    } else if (header.Is(kTagAnim)) {
      status = ReadAnimChunk(demux, header, !anim_read);
      anim_read = anim_read || status.ok();
    } else if (header.Is(kTagAnmf)) {
      status = ParseAnimationFrame(demux, header);
    } else {
      status = ReadMetadataChunk(demux, header);
    }
    // Running out of memory is no verdict on the input.
    if (status == ContainerNoMemory) return status;
    if (w.Cursor == w.ContainerEnd) return status;
    if (BytesLeft(w) < kChunkHeaderSize) return ContainerTruncated;
    if (!status.ok()) return status;
  }
}

ParseResult ParseInput(const ByteSpan* input, int32_t partial_ok, int32_t level) {
  if ((level >> 8) != kContainerApiMajor || input == nullptr || input->Start == nullptr ||
      input->ByteCount == 0) {
    return {nullptr, ProgressFailed, ContainerBadArgument};
  }
  if (input->ByteCount < dovrin::kMinContainerSize) {
    return {nullptr, ProgressAwaitingHeader, ContainerTruncated};
  }
  dovrin::RiffHeader riff;
  if (dovrin::ReadRiffHeader(Bytes(input->Start, input->ByteCount), &riff) !=
      dovrin::RiffForm::kWebP) {
    return ParseBareBitstream(*input);
  }
  // Bytes past the container's end are not part of it.
  const uint64_t container_end = riff.container_end;
  const uint64_t usable = input->ByteCount < container_end ? input->ByteCount : container_end;
  if (usable < container_end && partial_ok == 0) {
    return {nullptr, ProgressFailed, ContainerTruncated};
  }
  DemuxHandle* demux = NewHandle({kRiffHeaderSize, usable, container_end, usable, input->Start});
  if (demux == nullptr) return {nullptr, ProgressFailed, ContainerNoMemory};
  const LeadChunkRule* rule = FindLeadRule(input->Start + kRiffHeaderSize);
  if (rule == nullptr) {
    FreeDemuxHandle(demux);
    return {nullptr, ProgressAwaitingHeader, ContainerNotWebP};
  }
  Status status = rule->Reader(demux);
  if (status.ok()) demux->Progress = ProgressComplete;
  // The whole container is here, yet a reader wants more: stray bytes at
  // its end.
  if (status == ContainerTruncated && usable == container_end) status = ContainerInvalid;
  if ((status.ok() || status == ContainerTruncated) && !rule->Checker(demux)) {
    status = ContainerInvalid;
  }
  if (!status.ok() && status != ContainerTruncated) {
    FreeDemuxHandle(demux);
    return {nullptr, ProgressFailed, status};
  }
  IndexFrames(demux);
  return {demux, demux->Progress, ContainerOk};
}

}  // namespace vorlan

extern "C" VORLAN_API DemuxHandle* WebPDemuxWithStatusInternal(const ByteSpan* input,
                                                               int32_t partial_ok,
                                                               int32_t* progress_out,
                                                               int32_t* status_out,
                                                               int32_t level) {
  const vorlan::ParseResult result = vorlan::ParseInput(input, partial_ok, level);
  if (progress_out != nullptr) *progress_out = result.progress;
  vorlan::ReportStatus(result.status, status_out);
  return result.demux;
}

extern "C" VORLAN_API DemuxHandle* WebPDemuxInternal(const ByteSpan* input, int32_t partial_ok,
                                                     int32_t* progress_out, int32_t level) {
  return WebPDemuxWithStatusInternal(input, partial_ok, progress_out, nullptr, level);
}
