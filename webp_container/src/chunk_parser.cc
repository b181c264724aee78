// WebP container parsing: the RIFF and bare-bitstream entry, the readers of
// the simple and extended layouts, and the frame reader they share.
//
// The parser visits each chunk header once and skips payloads by their
// sizes; only image chunk headers are handed to the bitstream decoder's
// header query. Input may be partial: every reader then stops with
// ScanTruncated and the handle describes what was read so far.
#include <bit>
#include <cstring>

#include "demux_internal.h"

namespace vorlan {
namespace {

constexpr int kContainerApiMajor = ContainerApiLevel >> 8;

// Little-endian number of 1 to 4 bytes; a switch rather than a loop so
// that a constant count folds to a few loads.
inline uint32_t LoadLe(const uint8_t* p, int count) {
  switch (count) {
    case 1:
      return p[0];
    case 2:
      return p[0] | uint32_t{p[1]} << 8;
    case 3:
      return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    default:
      return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
}

// Little-endian 24-bit number at `p`, where at least four bytes are
// readable: one load and a mask instead of three byte loads.
inline uint32_t Load24Of4(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v & 0xFFFFFFu;
  }
  return LoadLe(p, 3);
}

// Bounds-checked reads over [0, limit) of the caller's bytes.
class ByteReader {
 public:
  ByteReader(const uint8_t* base, uint64_t limit) : base_(base), limit_(limit) {}
  explicit ByteReader(const InputWindow& w) : ByteReader(w.Base, w.Available) {}

  bool Has(uint64_t at, uint64_t count) const { return at <= limit_ && count <= limit_ - at; }
  bool Le(uint64_t at, int count, uint32_t* out) const {
    if (!Has(at, static_cast<uint64_t>(count))) return false;
    *out = LoadLe(base_ + at, count);
    return true;
  }
  // The `count` bytes at `at`, or null when they are not all present: one
  // check for a fixed-layout header instead of one per field.
  const uint8_t* Span(uint64_t at, uint64_t count) const {
    return Has(at, count) ? base_ + at : nullptr;
  }
  bool CodeIs(uint64_t at, uint32_t code) const {
    uint32_t v = 0;
    return Le(at, 4, &v) && v == code;
  }

 private:
  const uint8_t* base_;
  uint64_t limit_;
};

constexpr uint32_t kAlph = FourCC("ALPH"), kVp8 = FourCC("VP8 "), kVp8l = FourCC("VP8L"),
                   kVp8x = FourCC("VP8X"), kAnim = FourCC("ANIM"), kAnmf = FourCC("ANMF"),
                   kIccp = FourCC("ICCP"), kExif = FourCC("EXIF"), kXmp = FourCC("XMP ");

struct ChunkHeader {
  uint64_t at;  // offset of the 8-byte header
  uint32_t code;
  uint32_t size;
  bool Is(uint32_t c) const { return code == c; }
};

bool ReadChunkHeader(const InputWindow& w, uint64_t at, ChunkHeader* header) {
  const uint8_t* p = ByteReader(w).Span(at, kChunkHeaderSize);
  if (p == nullptr) return false;
  header->at = at;
  header->code = LoadLe(p, 4);
  header->size = LoadLe(p + 4, 4);
  return true;
}

uint64_t BytesLeft(const InputWindow& w) { return w.Available - w.Cursor; }
uint64_t BytesToEnd(const InputWindow& w) { return w.ContainerEnd - w.Cursor; }

void AppendFrame(DemuxHandle* demux, FrameEntry* frame) {
  *demux->FramesTail = frame;
  demux->FramesTail = &frame->Next;
}

bool StoreChunk(DemuxHandle* demux, const ChunkHeader& header) {
  auto* chunk = static_cast<ChunkEntry*>(WebPSafeCalloc(1, sizeof(ChunkEntry)));
  if (chunk == nullptr) {
    demux->OutOfMemory = 1;
    return false;
  }
  chunk->Location = {header.at, kChunkHeaderSize + header.size};
  *demux->ChunksTail = chunk;
  demux->ChunksTail = &chunk->Next;
  return true;
}

// The image header of an image chunk whose `present` payload bytes follow
// its header in the input.
int QueryImageHeader(const InputWindow& w, uint64_t at, uint64_t present, BitstreamInfo* info) {
  return WebPGetFeaturesInternal(w.Base + at, static_cast<size_t>(kChunkHeaderSize + present),
                                 info, BitstreamApiLevel);
}

// One ANMF chunk; `header` is its chunk header and the cursor lies just past
// it. `*at_once` tells the caller to return the status without the usual
// continuation checks.
ChunkScanStatus ParseAnimationFrame(DemuxHandle* demux, const ChunkHeader& header,
                                    bool anim_read, bool* at_once) {
  InputWindow& w = demux->Window;
  *at_once = false;
  if (!anim_read) {
    *at_once = true;
    return ScanInvalid;
  }
  const uint64_t padded = PaddedSize(header.size);
  if (BytesToEnd(w) < kAnmfHeaderSize || padded < kAnmfHeaderSize) return ScanInvalid;
  // The 16-byte frame header is read through one checked span, as this
  // runs once per frame.
  const uint8_t* p = ByteReader(w).Span(w.Cursor, kAnmfHeaderSize);
  if (p == nullptr) {
    *at_once = true;
    return ScanTruncated;
  }
  auto* frame = static_cast<FrameEntry*>(WebPSafeCalloc(1, sizeof(FrameEntry)));
  if (frame == nullptr) {
    demux->OutOfMemory = 1;
    return ScanInvalid;
  }

  // 16-byte frame header: x/2, y/2, width-1, height-1, duration (24 bits
  // each), then the dispose (bit 0) and blend (bit 1) flags.
  const uint32_t x = Load24Of4(p), y = Load24Of4(p + 3), width = Load24Of4(p + 6),
                 height = Load24Of4(p + 9), duration = Load24Of4(p + 12), bits = p[15];
  frame->Left = static_cast<int32_t>(2 * x);
  frame->Top = static_cast<int32_t>(2 * y);
  frame->Width = static_cast<int32_t>(width) + 1;
  frame->Height = static_cast<int32_t>(height) + 1;
  frame->FrameDuration = static_cast<int32_t>(duration);
  frame->Dispose = (bits & 1) ? DisposeClear : DisposeLeave;
  frame->Blend = (bits & 2) ? BlendOverwrite : BlendAlpha;
  w.Cursor += kAnmfHeaderSize;

  if (static_cast<uint64_t>(frame->Width) * static_cast<uint64_t>(frame->Height) >=
      (uint64_t{1} << 32)) {
    WebPSafeFree(frame);
    return ScanInvalid;
  }
  // A frame is read only once its whole ANMF payload has arrived, so a
  // partial animation never lists a frame that may still change.
  const uint64_t frame_data = padded - kAnmfHeaderSize;
  ChunkScanStatus status = ScanTruncated;
  if (BytesLeft(w) >= kChunkHeaderSize && BytesLeft(w) >= frame_data) {
    const uint64_t start = w.Cursor;
    status = StoreFrame(demux->FrameTotal + 1, frame, demux);
    if (status == ScanInvalid || w.Cursor - start > frame_data) {
      WebPSafeFree(frame);
      return ScanInvalid;
    }
  }
  if ((demux->FeatureFlags & FlagAnimated) != 0 && frame->Number > 0) {
    AppendFrame(demux, frame);
    ++demux->FrameTotal;
  } else {
    // Frames of a file without the animation flag are read and dropped.
    WebPSafeFree(frame);
  }
  return status;
}

// One chunk of the extended layout after the VP8X chunk; the cursor is on
// its header. Returns the chunk's status; `*at_once` as above.
ChunkScanStatus ParseExtendedChunk(DemuxHandle* demux, bool* anim_read, bool* at_once) {
  InputWindow& w = demux->Window;
  *at_once = true;
  ChunkHeader header;
  if (!ReadChunkHeader(w, w.Cursor, &header)) return ScanTruncated;
  const uint64_t padded = PaddedSize(header.size);
  if (header.size > kMaxChunkPayload || padded > BytesToEnd(w) - kChunkHeaderSize) {
    return ScanInvalid;
  }
  const bool wholly_present = padded <= BytesLeft(w) - kChunkHeaderSize;
  const uint64_t after = header.at + kChunkHeaderSize + padded;
  *at_once = false;

  if (header.Is(kAlph) || header.Is(kVp8) || header.Is(kVp8l)) {
    // An image outside ANMF chunks belongs only to a still image.
    if ((demux->FeatureFlags & FlagAnimated) != 0 || *anim_read) {
      *at_once = true;
      return ScanInvalid;
    }
    return ParseSingleImage(demux);
  }
  if (header.Is(kAnim)) {
    *at_once = true;
    if (padded < kAnimMinPayload) return ScanInvalid;
    if (!wholly_present) return ScanTruncated;
    *at_once = false;
    if (!*anim_read) {
      // The first ANIM chunk wins; later ones are skipped.
      const ByteReader in(w);
      uint32_t backdrop = 0, loops = 0;
      in.Le(header.at + 8, 4, &backdrop);
      in.Le(header.at + 12, 2, &loops);
      demux->Backdrop = backdrop;
      demux->Loops = static_cast<int32_t>(loops);
      *anim_read = true;
    }
    w.Cursor = after;
    return ScanComplete;
  }
  if (header.Is(kAnmf)) {
    w.Cursor += kChunkHeaderSize;
    return ParseAnimationFrame(demux, header, *anim_read, at_once);
  }
  if (header.Is(kVp8x)) {
    *at_once = true;
    return ScanInvalid;
  }
  uint32_t needed_flag = 0;  // 0: a code we do not know, always kept
  if (header.Is(kIccp)) needed_flag = FlagIccProfile;
  if (header.Is(kExif)) needed_flag = FlagExif;
  if (header.Is(kXmp)) needed_flag = FlagXmp;
  if (!wholly_present) {
    *at_once = true;
    return ScanTruncated;
  }
  // Metadata whose flag is clear is skipped, so the chunk cursor cannot
  // find it.
  if ((needed_flag == 0 || (demux->FeatureFlags & needed_flag) != 0) &&
      !StoreChunk(demux, header)) {
    return ScanInvalid;
  }
  w.Cursor = after;
  return ScanComplete;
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

// A bare VP8 or VP8L bitstream: one frame covering the whole input.
DemuxHandle* ParseBareBitstream(const ByteSpan& input, int32_t* progress) {
  BitstreamInfo info;
  const int status = WebPGetFeaturesInternal(input.Start, static_cast<size_t>(input.ByteCount),
                                             &info, BitstreamApiLevel);
  if (status == BitstreamTruncated) {
    *progress = ProgressAwaitingHeader;
    return nullptr;
  }
  if (status != BitstreamOk || info.Animated) return nullptr;
  auto* demux = static_cast<DemuxHandle*>(WebPSafeCalloc(1, sizeof(DemuxHandle)));
  auto* frame = static_cast<FrameEntry*>(WebPSafeCalloc(1, sizeof(FrameEntry)));
  if (demux == nullptr || frame == nullptr) {
    WebPSafeFree(demux);
    WebPSafeFree(frame);
    return nullptr;
  }
  demux->Window = {0, input.ByteCount, 0, input.ByteCount, input.Start};
  demux->Loops = 1;
  demux->Backdrop = 0xFFFFFFFFu;
  demux->FramesTail = &demux->Frames;
  demux->ChunksTail = &demux->Chunks;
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
  *progress = ProgressComplete;
  return demux;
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

// Reads a frame's chunks (an optional ALPH chunk, then a VP8 or VP8L chunk)
// from the cursor. The callers make sure a chunk header is present.
ChunkScanStatus StoreFrame(int32_t number, FrameEntry* frame, DemuxHandle* demux) {
  InputWindow& w = demux->Window;
  for (;;) {
    ChunkHeader header;
    if (!ReadChunkHeader(w, w.Cursor, &header)) return ScanTruncated;
    w.Cursor += kChunkHeaderSize;
    if (header.size > kMaxChunkPayload) return ScanInvalid;
    const uint64_t padded = PaddedSize(header.size);
    const uint64_t left = BytesLeft(w);
    const uint64_t present = padded < left ? padded : left;
    const bool cut = left < padded;
    if (padded > BytesToEnd(w)) return ScanInvalid;

    bool frame_ends = false;
    if (header.Is(kAlph)) {
      if (frame->Alpha.Extent != 0) {
        frame_ends = true;
      } else {
        frame->Alpha = {header.at, present + kChunkHeaderSize};
        frame->AlphaPresent = 1;
        frame->Number = number;
        w.Cursor += present;
      }
    } else if (header.Is(kVp8l) || header.Is(kVp8)) {
      // Lossless frames carry their own alpha: ALPH before VP8L is invalid.
      if (header.Is(kVp8l) && frame->Alpha.Extent != 0) return ScanInvalid;
      if (frame->Image.Extent != 0) {
        frame_ends = true;
      } else {
        BitstreamInfo info;
        const int status = QueryImageHeader(w, header.at, present, &info);
        if (status == BitstreamTruncated && cut) return ScanTruncated;
        if (status != BitstreamOk) return ScanInvalid;
        frame->Image = {header.at, present + kChunkHeaderSize};
        frame->Width = info.ImageWidth;
        frame->Height = info.ImageHeight;
        frame->AlphaPresent |= info.AlphaPresent != 0;
        frame->Number = number;
        frame->FullyPresent = !cut;
        w.Cursor += present;
      }
    } else {
      frame_ends = true;
    }
    if (frame_ends) {
      // The chunk belongs to what follows the frame.
      w.Cursor = header.at;
      return cut ? ScanTruncated : ScanComplete;
    }
    if (w.Cursor == w.ContainerEnd) return cut ? ScanTruncated : ScanComplete;
    if (BytesLeft(w) < kChunkHeaderSize || cut) return ScanTruncated;
  }
}

ChunkScanStatus ParseSingleImage(DemuxHandle* demux) {
  InputWindow& w = demux->Window;
  if (demux->Frames != nullptr) return ScanInvalid;  // a second image
  if (BytesToEnd(w) < kChunkHeaderSize) return ScanInvalid;
  if (BytesLeft(w) < kChunkHeaderSize) return ScanTruncated;
  auto* frame = static_cast<FrameEntry*>(WebPSafeCalloc(1, sizeof(FrameEntry)));
  if (frame == nullptr) {
    demux->OutOfMemory = 1;
    return ScanInvalid;
  }
  const ChunkScanStatus status = StoreFrame(1, frame, demux);
  if (status == ScanInvalid) {
    WebPSafeFree(frame);
    return ScanInvalid;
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

ChunkScanStatus ParseVP8X(DemuxHandle* demux) {
  InputWindow& w = demux->Window;
  if (BytesLeft(w) < kChunkHeaderSize) return ScanTruncated;
  demux->Extended = 1;
  ChunkHeader header;
  if (!ReadChunkHeader(w, w.Cursor, &header)) return ScanTruncated;
  if (header.size < kVp8xMinPayload || header.size > kMaxChunkPayload) return ScanInvalid;
  const uint64_t padded = PaddedSize(header.size);
  if (padded > BytesToEnd(w) - kChunkHeaderSize) return ScanInvalid;
  if (padded > BytesLeft(w) - kChunkHeaderSize) return ScanTruncated;

  // Payload: flags byte, 3 reserved bytes, 24-bit width-1, 24-bit height-1.
  const ByteReader in(w);
  uint32_t flags = 0, width = 0, height = 0;
  in.Le(header.at + 8, 1, &flags);
  in.Le(header.at + 12, 3, &width);
  in.Le(header.at + 15, 3, &height);
  const uint64_t canvas_width = uint64_t{width} + 1, canvas_height = uint64_t{height} + 1;
  if (canvas_width * canvas_height >= (uint64_t{1} << 32)) return ScanInvalid;
  demux->FeatureFlags = flags;
  demux->Width = static_cast<int32_t>(canvas_width);
  demux->Height = static_cast<int32_t>(canvas_height);
  demux->Progress = ProgressHeaderKnown;
  w.Cursor = header.at + kChunkHeaderSize + padded;

  if (BytesToEnd(w) < kChunkHeaderSize) return ScanInvalid;
  if (BytesLeft(w) < kChunkHeaderSize) return ScanTruncated;
  bool anim_read = false;
  for (;;) {
    bool at_once = false;
    const ChunkScanStatus status = ParseExtendedChunk(demux, &anim_read, &at_once);
    if (at_once) return status;
    if (w.Cursor == w.ContainerEnd) return status;
    if (BytesLeft(w) < kChunkHeaderSize) return ScanTruncated;
    if (status != ScanComplete) return status;
  }
}

}  // namespace vorlan

using vorlan::ChunkScanStatus;

extern "C" VORLAN_API DemuxHandle* WebPDemuxInternal(const ByteSpan* input, int32_t partial_ok,
                                                     int32_t* progress_out, int32_t level) {
  int32_t ignored;
  int32_t* progress = progress_out != nullptr ? progress_out : &ignored;
  *progress = ProgressFailed;
  if ((level >> 8) != vorlan::kContainerApiMajor || input == nullptr ||
      input->Start == nullptr || input->ByteCount == 0) {
    return nullptr;
  }
  if (input->ByteCount < vorlan::kMinInputSize) {
    *progress = ProgressAwaitingHeader;
    return nullptr;
  }
  const vorlan::ByteReader in(input->Start, input->ByteCount);
  uint32_t riff_size = 0;
  in.Le(4, 4, &riff_size);
  if (!in.CodeIs(0, vorlan::FourCC("RIFF")) || !in.CodeIs(8, vorlan::FourCC("WEBP")) ||
      riff_size < 8 ||
      riff_size > vorlan::kMaxChunkPayload) {
    return vorlan::ParseBareBitstream(*input, progress);
  }

  // Bytes past the container's end are not part of it.
  const uint64_t container_end = uint64_t{riff_size} + 8;
  const uint64_t usable = input->ByteCount < container_end ? input->ByteCount : container_end;
  if (usable < container_end && partial_ok == 0) return nullptr;

  auto* demux = static_cast<DemuxHandle*>(WebPSafeCalloc(1, sizeof(DemuxHandle)));
  if (demux == nullptr) return nullptr;
  demux->Window = {vorlan::kRiffHeaderSize, usable, container_end, usable, input->Start};
  demux->Progress = ProgressAwaitingHeader;
  demux->Width = -1;
  demux->Height = -1;
  demux->Loops = 1;
  demux->Backdrop = 0xFFFFFFFFu;
  demux->FramesTail = &demux->Frames;
  demux->ChunksTail = &demux->Chunks;

  const vorlan::LeadChunkRule* rule = vorlan::FindLeadRule(input->Start + vorlan::kRiffHeaderSize);
  if (rule == nullptr) {
    *progress = ProgressAwaitingHeader;
    vorlan::FreeDemuxHandle(demux);
    return nullptr;
  }
  const ChunkScanStatus status = rule->Reader(demux);
  bool failed = false;
  if (status == vorlan::ScanComplete) {
    demux->Progress = ProgressComplete;
  } else if (status == vorlan::ScanInvalid) {
    failed = true;
  } else if (usable == container_end) {
    failed = true;  // the whole container is here, yet a reader wants more
  }
  if (failed || demux->OutOfMemory || !rule->Checker(demux)) {
    vorlan::FreeDemuxHandle(demux);
    return nullptr;
  }
  vorlan::IndexFrames(demux);
  *progress = demux->Progress;
  return demux;
}
