// libdovrin's exported entry points: the header query, the decode job checks
// and the unwrapping of container chunks around the bitstream decoders.
//
// The image headers are parsed here from their first bytes (five for VP8L,
// ten for VP8) so that the query works on a chunk that is still arriving and
// never depends on how far the pixel decoders get.
#include <cstdlib>
#include <cstring>

#include "decoder_internal.h"

namespace dovrin {
namespace {

constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint64_t kRiffHeaderSize = 12;
constexpr uint32_t kMaxChunkPayload = 0xFFFFFFF6u;
constexpr uint64_t kVp8xPayloadSize = 10;
constexpr uint64_t kVp8lHeaderSize = 5;
constexpr uint64_t kVp8HeaderSize = 10;
constexpr uint8_t kVp8lSignature = 0x2f;
// Chunk codes as little-endian numbers, for compares of a whole tag.
constexpr uint32_t kTagVp8 = 0x20385056u;   // "VP8 "
constexpr uint32_t kTagVp8l = 0x4c385056u;  // "VP8L"
constexpr uint8_t kVp8StartCode[3] = {0x9d, 0x01, 0x2a};
constexpr uint8_t kVp8xFlagAnimated = 0x02;
constexpr uint8_t kVp8xFlagAlpha = 0x10;
constexpr int kApiMajor = BitstreamApiLevel >> 8;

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

// Every read of caller bytes goes through this view: a read past the end
// returns false and leaves the output alone.
class ByteView {
 public:
  explicit ByteView(Bytes bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  bool Has(uint64_t at, uint64_t count) const {
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }
  bool Le(uint64_t at, int count, uint32_t* out) const {
    if (!Has(at, static_cast<uint64_t>(count))) return false;
    *out = LoadLe(bytes_.data() + at, count);
    return true;
  }
  bool TagIs(uint64_t at, const char* tag) const {
    return Has(at, 4) && StartsLike(at, tag);
  }
  // True when the bytes present from `at` on agree with the first bytes of
  // `tag` (all of them when four are present). A byte loop: these are
  // called for every frame and a library call costs more than the compare.
  bool StartsLike(uint64_t at, const char* tag) const {
    if (at > bytes_.size()) return false;
    const uint64_t n = bytes_.size() - at < 4 ? bytes_.size() - at : 4;
    for (uint64_t i = 0; i < n; ++i) {
      if (bytes_[at + i] != static_cast<uint8_t>(tag[i])) return false;
    }
    return true;
  }
  Bytes Sub(uint64_t at, uint64_t count) const {
    if (!Has(at, count)) return {};
    return bytes_.subspan(at, count);
  }

 private:
  Bytes bytes_;
};

uint64_t Padded(uint32_t payload) { return (static_cast<uint64_t>(payload) + 1) & ~uint64_t{1}; }

enum class Kind { kLossy, kLossless };

// VP8L: 0x2f, 14-bit width-1, 14-bit height-1, alpha hint, 3-bit version.
Status ParseVp8lHeader(Bytes b, ImageHeader* header) {
  if (!b.empty() && b[0] != kVp8lSignature) return BitstreamCorrupt;
  if (b.size() >= kVp8lHeaderSize && (b[4] >> 5) != 0) return BitstreamCorrupt;
  if (b.size() < kVp8lHeaderSize) return BitstreamTruncated;
  header->width = 1 + (b[1] | (b[2] & 0x3f) << 8);
  header->height = 1 + ((b[2] >> 6) | b[3] << 2 | (b[4] & 0x0f) << 10);
  header->has_alpha = ((b[4] >> 4) & 1) != 0;
  return BitstreamOk;
}

// VP8: 3-byte frame tag, start code, two 16-bit size words (14 bits of size,
// 2 of scaling, which decoders ignore). Checks whatever bytes are present so
// that a wrong stream is refused even when it is short.
Status ParseVp8Header(Bytes b, ImageHeader* header) {
  if (!b.empty()) {
    const uint8_t tag = b[0];
    if ((tag & 1) != 0) return BitstreamCorrupt;         // inter frame
    if (((tag >> 1) & 7) > 3) return BitstreamCorrupt;   // reserved version
    if (((tag >> 4) & 1) == 0) return BitstreamCorrupt;  // hidden frame
  }
  for (size_t i = 0; i < 3 && 3 + i < b.size(); ++i) {
    if (b[3 + i] != kVp8StartCode[i]) return BitstreamCorrupt;
  }
  if (b.size() < kVp8HeaderSize) return BitstreamTruncated;
  header->width = (b[6] | b[7] << 8) & 0x3fff;
  header->height = (b[8] | b[9] << 8) & 0x3fff;
  header->has_alpha = false;
  if (header->width == 0 || header->height == 0) return BitstreamCorrupt;
  return BitstreamOk;
}

Status ParseBitstreamHeader(Bytes b, Kind kind, ImageHeader* header) {
  return kind == Kind::kLossless ? ParseVp8lHeader(b, header) : ParseVp8Header(b, header);
}

// A "VP8 "/"VP8L" chunk, possibly cut where the bytes end.
struct ImageChunk {
  Kind kind = Kind::kLossy;
  Bytes payload;          // the payload bytes present
  bool cut = false;       // fewer bytes present than the chunk header says
};

// Reads the chunk header at `at`. `final_end` tells whether the end of
// `view` is the end of everything (a chunk reaching past it is corrupt) or
// only of what has arrived (it is truncated).
Status ReadImageChunk(const ByteView& view, uint64_t at, bool final_end, ImageChunk* chunk) {
  uint32_t size = 0;
  if (!view.Le(at + 4, 4, &size)) return final_end ? BitstreamCorrupt : BitstreamTruncated;
  if (size > kMaxChunkPayload) return BitstreamCorrupt;
  chunk->kind = view.TagIs(at, "VP8L") ? Kind::kLossless : Kind::kLossy;
  const uint64_t left = view.size() - at - kChunkHeaderSize;
  chunk->cut = left < size;
  if (chunk->cut && final_end) return BitstreamCorrupt;
  chunk->payload = view.Sub(at + kChunkHeaderSize, chunk->cut ? left : size);
  return BitstreamOk;
}

// Header of an image chunk: a chunk too small for its header is corrupt,
// one that was cut is truncated.
Status ChunkHeader(const ImageChunk& chunk, ImageHeader* header) {
  const Status s = ParseBitstreamHeader(chunk.payload, chunk.kind, header);
  if (s == BitstreamTruncated && !chunk.cut) return BitstreamCorrupt;
  return s;
}

// What a RIFF file holds, as far as a still-image decode needs it.
struct RiffImage {
  bool extended = false;
  uint8_t flags = 0;
  int canvas_width = 0, canvas_height = 0;
  bool has_image = false;  // false only for an animation
  ImageChunk image;
  Bytes alpha;  // ALPH payload kept by the container rules, or empty
};

// Walks a RIFF WebP file up to its image chunk. ALPH counts only in an
// extended file whose alpha flag is set and only before the image chunk,
// as the container rules say; anything else before the image is skipped.
Status WalkRiff(const ByteView& input, RiffImage* out) {
  if (input.size() < kRiffHeaderSize) {
    return input.StartsLike(8, "WEBP") || input.size() <= 8 ? BitstreamTruncated
                                                            : BitstreamNotAnImage;
  }
  if (!input.TagIs(8, "WEBP")) return BitstreamNotAnImage;
  uint32_t riff_size = 0;
  input.Le(4, 4, &riff_size);
  if (riff_size > kMaxChunkPayload || riff_size < 4 + kChunkHeaderSize) return BitstreamCorrupt;
  const uint64_t riff_end = uint64_t{riff_size} + 8;
  const bool final_end = input.size() >= riff_end;
  const ByteView file(input.Sub(0, final_end ? riff_end : input.size()));
  const Status short_input = final_end ? BitstreamCorrupt : BitstreamTruncated;

  uint64_t at = kRiffHeaderSize;
  uint32_t size = 0;
  if (!file.Le(at + 4, 4, &size)) return short_input;
  if (file.TagIs(at, "VP8 ") || file.TagIs(at, "VP8L")) {
    out->has_image = true;
    return ReadImageChunk(file, at, final_end, &out->image);
  }
  if (!file.TagIs(at, "VP8X")) return BitstreamNotAnImage;
  if (size < kVp8xPayloadSize || size > kMaxChunkPayload) return BitstreamCorrupt;
  uint32_t flags = 0, w = 0, h = 0;
  if (!file.Le(at + 8, 1, &flags) || !file.Le(at + 12, 3, &w) || !file.Le(at + 15, 3, &h)) {
    return short_input;
  }
  out->extended = true;
  out->flags = static_cast<uint8_t>(flags);
  out->canvas_width = static_cast<int>(w) + 1;
  out->canvas_height = static_cast<int>(h) + 1;
  if ((flags & kVp8xFlagAnimated) != 0) return BitstreamOk;
  at += kChunkHeaderSize + Padded(size);
  for (;;) {
    if (!file.Le(at + 4, 4, &size)) return short_input;
    if (size > kMaxChunkPayload) return BitstreamCorrupt;
    if (file.TagIs(at, "VP8 ") || file.TagIs(at, "VP8L")) {
      out->has_image = true;
      return ReadImageChunk(file, at, final_end, &out->image);
    }
    if (file.TagIs(at, "ALPH") && out->alpha.empty() && (flags & kVp8xFlagAlpha) != 0) {
      // A cut ALPH chunk is left to the alpha decoder, which refuses it.
      const uint64_t left = file.size() - at - kChunkHeaderSize;
      out->alpha = file.Sub(at + kChunkHeaderSize, left < size ? left : size);
    }
    at += kChunkHeaderSize + Padded(size);
  }
}

// The frame payload forms a decode accepts, reduced to the bitstream, the
// ALPH payload (if any) and, for an extended still, the canvas it must fill.
struct Frame {
  ImageChunk image;
  Bytes alpha;
  int required_width = 0, required_height = 0;  // 0: no requirement
};

Status LocateFrame(const ByteView& input, Frame* frame) {
  if (input.StartsLike(0, "RIFF") && input.size() >= 4) {
    RiffImage riff;
    const Status s = WalkRiff(input, &riff);
    if (s != BitstreamOk) return s;
    if (!riff.has_image) return BitstreamUnsupported;  // an animation
    frame->image = riff.image;
    frame->alpha = riff.alpha;
    if (riff.extended) {
      frame->required_width = riff.canvas_width;
      frame->required_height = riff.canvas_height;
    }
    return BitstreamOk;
  }
  uint64_t at = 0;
  if (input.TagIs(0, "ALPH")) {
    uint32_t size = 0;
    if (!input.Le(4, 4, &size)) return BitstreamTruncated;
    if (size > kMaxChunkPayload) return BitstreamCorrupt;
    at = kChunkHeaderSize + Padded(size);
    if (!input.Has(at, kChunkHeaderSize)) return BitstreamTruncated;
    // Lossless frames carry their own alpha; the container refuses ALPH
    // before VP8L.
    if (!input.TagIs(at, "VP8 ")) return BitstreamCorrupt;
    frame->alpha = input.Sub(kChunkHeaderSize, size);
  }
  if (input.TagIs(at, "VP8 ") || input.TagIs(at, "VP8L")) {
    return ReadImageChunk(input, at, false, &frame->image);
  }
  if (at != 0) return BitstreamCorrupt;
  frame->image.payload = input.Sub(0, input.size());
  frame->image.kind = input.size() > 0 && input.Sub(0, 1)[0] == kVp8lSignature ? Kind::kLossless
                                                                              : Kind::kLossy;
  return BitstreamOk;
}

bool KnownLayout(int32_t mode) {
  switch (mode) {
    case RedFirstStraight:
    case BlueFirstStraight:
    case RedFirstPremultiplied:
    case BlueFirstPremultiplied:
    case ArgbWords:
    case YuvPlanes:
      return true;
    default:
      return false;
  }
}

// Checks that the caller's target holds a width x height frame and builds
// the decoders' view of it. Negative strides (bottom-up buffers) are
// refused: the byte range they cover would start before PixelTarget.
Status CheckTarget(const DecodeJob& job, int width, int height, Kind kind, OutputTarget* out) {
  if (job.PixelTarget == nullptr) return BitstreamBadArgument;
  const auto layout = static_cast<PixelLayout>(job.OutputMode);
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  uint64_t needed;
  if (layout == YuvPlanes) {
    if (kind != Kind::kLossy) return BitstreamUnsupported;
    const uint64_t chroma = ((w + 1) / 2) * ((h + 1) / 2);
    needed = w * h + 2 * chroma;  // at most 16383^2 * 1.5: no overflow
  } else {
    if (job.RowStride <= 0) return BitstreamBadArgument;
    const uint64_t stride = static_cast<uint64_t>(job.RowStride);
    if (stride < w * 4) return BitstreamTargetTooSmall;
    if (__builtin_mul_overflow(stride, h - 1, &needed) ||
        __builtin_add_overflow(needed, w * 4, &needed)) {
      return BitstreamTargetTooSmall;
    }
  }
  if (job.TargetSize < needed) return BitstreamTargetTooSmall;
  *out = OutputTarget{layout, job.PixelTarget, job.RowStride, job.TargetSize,
                      job.ThreadedDecode != 0};
  return BitstreamOk;
}

Status Decode(Bytes data, const DecodeJob& job) {
  if (job.CallerOwnsPixels != 1 || !KnownLayout(job.OutputMode)) return BitstreamBadArgument;
  const ByteView input(data);
  Frame frame;
  Status s = LocateFrame(input, &frame);
  if (s != BitstreamOk) return s;
  ImageHeader header;
  s = ChunkHeader(frame.image, &header);
  if (s != BitstreamOk) return s;
  // The chunk header is authoritative: a frame whose bytes end early cannot
  // be decoded whole, so it is refused before anything is written.
  if (frame.image.cut) return BitstreamTruncated;
  if (frame.required_width != 0 &&
      (header.width != frame.required_width || header.height != frame.required_height)) {
    return BitstreamCorrupt;
  }
  OutputTarget target;
  s = CheckTarget(job, header.width, header.height, frame.image.kind, &target);
  if (s != BitstreamOk) return s;
  if (frame.image.kind == Kind::kLossless) return DecodeVp8l(frame.image.payload, target);
  return DecodeVp8(frame.image.payload, frame.alpha, target);
}

// Fills `info` from the bitstream header of an image chunk.
Status ChunkFeatures(const ImageChunk& chunk, BitstreamInfo* info) {
  ImageHeader header;
  const Status s = ChunkHeader(chunk, &header);
  if (s != BitstreamOk) return s;
  info->ImageWidth = header.width;
  info->ImageHeight = header.height;
  info->AlphaPresent = header.has_alpha;
  info->Format = chunk.kind == Kind::kLossless ? FormatLossless : FormatLossy;
  return BitstreamOk;
}

Status GetFeatures(Bytes data, BitstreamInfo* info) {
  // The demuxer asks this once per frame with a whole image chunk header in
  // hand: two loads classify it, without the byte-wise tag compares below.
  if (data.size() >= kChunkHeaderSize) {
    const uint32_t tag = LoadLe(data.data(), 4);
    if (tag == kTagVp8 || tag == kTagVp8l) {
      const uint32_t size = LoadLe(data.data() + 4, 4);
      if (size > kMaxChunkPayload) return BitstreamCorrupt;
      const uint64_t left = data.size() - kChunkHeaderSize;
      ImageChunk chunk;
      chunk.kind = tag == kTagVp8l ? Kind::kLossless : Kind::kLossy;
      chunk.cut = left < size;
      chunk.payload = data.subspan(kChunkHeaderSize, chunk.cut ? left : size);
      return ChunkFeatures(chunk, info);
    }
  }
  const ByteView input(data);
  ImageHeader header;
  if (input.StartsLike(0, "RIFF")) {
    RiffImage riff;
    const Status s = WalkRiff(input, &riff);
    if (s != BitstreamOk) return s;
    if (riff.has_image) {
      const Status hs = ChunkHeader(riff.image, &header);
      if (hs != BitstreamOk) return hs;
      info->Format = riff.image.kind == Kind::kLossless ? FormatLossless : FormatLossy;
    }
    if (riff.extended) {
      info->ImageWidth = riff.canvas_width;
      info->ImageHeight = riff.canvas_height;
      info->AlphaPresent = (riff.flags & kVp8xFlagAlpha) != 0;
      info->Animated = (riff.flags & kVp8xFlagAnimated) != 0;
      if (info->Animated) info->Format = FormatUnknown;
    } else {
      info->ImageWidth = header.width;
      info->ImageHeight = header.height;
      info->AlphaPresent = header.has_alpha;
    }
    return BitstreamOk;
  }
  ImageChunk chunk;
  if (input.StartsLike(0, "VP8 ") || input.StartsLike(0, "VP8L")) {
    if (input.size() < kChunkHeaderSize) return BitstreamTruncated;
    const Status s = ReadImageChunk(input, 0, false, &chunk);
    if (s != BitstreamOk) return s;
  } else {
    chunk.payload = data;
    chunk.kind = !data.empty() && data[0] == kVp8lSignature ? Kind::kLossless : Kind::kLossy;
    chunk.cut = true;  // a bare stream may always be longer
  }
  return ChunkFeatures(chunk, info);
}

}  // namespace
}  // namespace dovrin

extern "C" DOVRIN_API void* WebPSafeCalloc(uint64_t count, uint64_t size) {
  uint64_t bytes;
  if (count == 0 || size == 0 || __builtin_mul_overflow(count, size, &bytes) ||
      bytes > SIZE_MAX) {
    return nullptr;
  }
  return calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

extern "C" DOVRIN_API void WebPSafeFree(void* block) { free(block); }

extern "C" DOVRIN_API int WebPInitDecoderConfigInternal(DecodeJob* job, int level) {
  if (job == nullptr || (level >> 8) != dovrin::kApiMajor) return 0;
  *job = DecodeJob{};
  job->OutputMode = RedFirstStraight;
  job->CallerOwnsPixels = 1;
  return 1;
}

extern "C" DOVRIN_API int WebPGetFeaturesInternal(const uint8_t* data, size_t size,
                                                  BitstreamInfo* info, int level) {
  if (info == nullptr || (level >> 8) != dovrin::kApiMajor) return BitstreamBadArgument;
  *info = BitstreamInfo{};
  if (data == nullptr) return BitstreamBadArgument;
  return dovrin::GetFeatures(dovrin::Bytes(data, size), info);
}

extern "C" DOVRIN_API int WebPDecode(const uint8_t* data, size_t size, DecodeJob* job) {
  if (data == nullptr || job == nullptr) return BitstreamBadArgument;
  return dovrin::Decode(dovrin::Bytes(data, size), *job);
}
