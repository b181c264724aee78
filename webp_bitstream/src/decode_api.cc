// libdovrin's exported entry points: the header query, the decode job checks
// and the unwrapping of container chunks around the bitstream decoders.
//
// The image headers are parsed here from their first bytes (five for VP8L,
// ten for VP8) so that the query works on a chunk that is still arriving and
// never depends on how far the pixel decoders get.
#include <cstdlib>
#include <cstring>

#include "decoder_internal.h"
#include "riff_chunks.h"

namespace dovrin {
namespace {

constexpr uint64_t kVp8lHeaderSize = 5;
constexpr uint64_t kVp8HeaderSize = 10;
constexpr uint8_t kVp8lSignature = 0x2f;
constexpr uint8_t kVp8StartCode[3] = {0x9d, 0x01, 0x2a};
constexpr int kApiMajor = BitstreamApiLevel >> 8;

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

// The image chunk whose header `chunk` was read from `in`. `final_end` tells
// whether the end of `in` is the end of everything (a chunk reaching past it
// is corrupt) or only of what has arrived (it is truncated).
Status ReadImageChunk(Bytes in, const ChunkHeader& chunk, bool final_end, ImageChunk* image) {
  if (!chunk.SizeAllowed()) return BitstreamCorrupt;
  image->kind = chunk.Is(kTagVp8l) ? Kind::kLossless : Kind::kLossy;
  image->payload = PayloadOf(in, chunk);
  image->cut = image->payload.size() < chunk.size;
  if (image->cut && final_end) return BitstreamCorrupt;
  return BitstreamOk;
}

// Header of an image chunk: a chunk too small for its header is corrupt,
// one that was cut is truncated.
Status ChunkHeaderOf(const ImageChunk& chunk, ImageHeader* header) {
  const Status s = ParseBitstreamHeader(chunk.payload, chunk.kind, header);
  if (s == BitstreamTruncated && !chunk.cut) return BitstreamCorrupt;
  return s;
}

// What a RIFF file holds, as far as a still-image decode needs it.
struct RiffImage {
  bool extended = false;
  Vp8xFields vp8x;
  bool has_image = false;  // false only for an animation
  ImageChunk image;
  Bytes alpha;  // ALPH payload kept by the container rules, or empty
};

// Walks a RIFF WebP file up to its image chunk. ALPH counts only in an
// extended file whose alpha flag is set and only before the image chunk,
// as the container rules say; anything else before the image is skipped.
Status WalkRiff(Bytes input, RiffImage* out) {
  RiffHeader riff;
  switch (ReadRiffHeader(input, &riff)) {
    case RiffForm::kPrefix:
      return BitstreamTruncated;
    case RiffForm::kNone:
    case RiffForm::kNotWebP:
      return BitstreamNotAnImage;
    case RiffForm::kBadSize:
      return BitstreamCorrupt;
    case RiffForm::kWebP:
      break;
  }
  if (riff.container_end < kMinContainerSize) return BitstreamCorrupt;
  const bool final_end = input.size() >= riff.container_end;
  const Bytes file = input.first(final_end ? riff.container_end : input.size());
  const Status short_input = final_end ? BitstreamCorrupt : BitstreamTruncated;

  ChunkWalker chunks(file, kRiffHeaderSize, file.size());
  ChunkHeader chunk;
  if (!chunks.Next(&chunk)) return short_input;
  if (chunk.IsImage()) {
    out->has_image = true;
    return ReadImageChunk(file, chunk, final_end, &out->image);
  }
  if (!chunk.Is(kTagVp8x)) return BitstreamNotAnImage;
  if (chunk.size < kVp8xPayloadSize || !chunk.SizeAllowed()) return BitstreamCorrupt;
  const uint8_t* vp8x = Take(file, chunk.PayloadAt(), kVp8xPayloadSize);
  if (vp8x == nullptr) return short_input;
  out->extended = true;
  out->vp8x = ReadVp8x(vp8x);
  if ((out->vp8x.flags & kVp8xAnimation) != 0) return BitstreamOk;
  while (chunks.Next(&chunk)) {
    if (!chunk.SizeAllowed()) return BitstreamCorrupt;
    if (chunk.IsImage()) {
      out->has_image = true;
      return ReadImageChunk(file, chunk, final_end, &out->image);
    }
    if (chunk.Is(kTagAlph) && out->alpha.empty() && (out->vp8x.flags & kVp8xAlpha) != 0) {
      // A cut ALPH chunk is left to the alpha decoder, which refuses it.
      out->alpha = PayloadOf(file, chunk);
    }
  }
  return short_input;
}

// The frame payload forms a decode accepts, reduced to the bitstream, the
// ALPH payload (if any) and, for an extended still, the canvas it must fill.
struct Frame {
  ImageChunk image;
  Bytes alpha;
  int required_width = 0, required_height = 0;  // 0: no requirement
};

Status LocateFrame(Bytes input, Frame* frame) {
  if (TagAt(input, 0, kTagRiff)) {
    RiffImage riff;
    const Status s = WalkRiff(input, &riff);
    if (s != BitstreamOk) return s;
    if (!riff.has_image) return BitstreamUnsupported;  // an animation
    frame->image = riff.image;
    frame->alpha = riff.alpha;
    if (riff.extended) {
      frame->required_width = static_cast<int>(riff.vp8x.canvas_width);
      frame->required_height = static_cast<int>(riff.vp8x.canvas_height);
    }
    return BitstreamOk;
  }
  ChunkHeader chunk;
  const bool has_chunk = ReadChunkHeader(input, 0, &chunk);
  if (TagAt(input, 0, kTagAlph)) {
    if (!has_chunk) return BitstreamTruncated;
    if (!chunk.SizeAllowed()) return BitstreamCorrupt;
    ChunkHeader image;
    if (!ReadChunkHeader(input, chunk.End(), &image)) return BitstreamTruncated;
    // Lossless frames carry their own alpha; the container refuses ALPH
    // before VP8L.
    if (!image.Is(kTagVp8)) return BitstreamCorrupt;
    frame->alpha = PayloadOf(input, chunk);  // whole: the image chunk follows it
    return ReadImageChunk(input, image, false, &frame->image);
  }
  if (TagAt(input, 0, kTagVp8) || TagAt(input, 0, kTagVp8l)) {
    if (!has_chunk) return BitstreamTruncated;
    return ReadImageChunk(input, chunk, false, &frame->image);
  }
  frame->image.payload = input;
  frame->image.kind =
      !input.empty() && input[0] == kVp8lSignature ? Kind::kLossless : Kind::kLossy;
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
  Frame frame;
  Status s = LocateFrame(data, &frame);
  if (s != BitstreamOk) return s;
  ImageHeader header;
  s = ChunkHeaderOf(frame.image, &header);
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
  const Status s = ChunkHeaderOf(chunk, &header);
  if (s != BitstreamOk) return s;
  info->ImageWidth = header.width;
  info->ImageHeight = header.height;
  info->AlphaPresent = header.has_alpha;
  info->Format = chunk.kind == Kind::kLossless ? FormatLossless : FormatLossy;
  return BitstreamOk;
}

Status GetFeatures(Bytes data, BitstreamInfo* info) {
  // The demuxer asks this once per frame with a whole image chunk header in
  // hand: two loads classify it, before the prefix-wise tag compares below.
  ChunkHeader chunk;
  if (ReadChunkHeader(data, 0, &chunk) && chunk.IsImage()) {
    ImageChunk image;
    const Status s = ReadImageChunk(data, chunk, false, &image);
    if (s != BitstreamOk) return s;
    return ChunkFeatures(image, info);
  }
  ImageHeader header;
  if (TagMayStartAt(data, 0, kTagRiff)) {
    RiffImage riff;
    const Status s = WalkRiff(data, &riff);
    if (s != BitstreamOk) return s;
    if (riff.has_image) {
      const Status hs = ChunkHeaderOf(riff.image, &header);
      if (hs != BitstreamOk) return hs;
      info->Format = riff.image.kind == Kind::kLossless ? FormatLossless : FormatLossy;
    }
    if (riff.extended) {
      info->ImageWidth = static_cast<int32_t>(riff.vp8x.canvas_width);
      info->ImageHeight = static_cast<int32_t>(riff.vp8x.canvas_height);
      info->AlphaPresent = (riff.vp8x.flags & kVp8xAlpha) != 0;
      info->Animated = (riff.vp8x.flags & kVp8xAnimation) != 0;
      if (info->Animated) info->Format = FormatUnknown;
    } else {
      info->ImageWidth = header.width;
      info->ImageHeight = header.height;
      info->AlphaPresent = header.has_alpha;
    }
    return BitstreamOk;
  }
  // A chunk cut inside its header (a whole one was taken above).
  if (TagMayStartAt(data, 0, kTagVp8) || TagMayStartAt(data, 0, kTagVp8l)) {
    return BitstreamTruncated;
  }
  ImageChunk bare;
  bare.payload = data;
  bare.kind = !data.empty() && data[0] == kVp8lSignature ? Kind::kLossless : Kind::kLossy;
  bare.cut = true;  // a bare stream may always be longer
  return ChunkFeatures(bare, info);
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
