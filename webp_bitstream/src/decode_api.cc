// libdovrin's exported entry points: the header query, the decode job checks
// and the unwrapping of container chunks around the bitstream decoders.
//
// Each call reads the bitstream's header once, with its codec's reader, from
// its first bytes (five for VP8L, ten for VP8), so that the query works on a
// chunk that is still arriving; a decode hands that header on to the decoder.
#include <cstdlib>
#include <cstring>

#include "decoder_internal.h"
#include "riff_chunks.h"

namespace dovrin {
namespace {

constexpr int kApiMajor = BitstreamApiLevel >> 8;

// A bitstream as handed over: the payload of a "VP8 "/"VP8L" chunk,
// possibly cut where the bytes end, or a bare stream.
struct ImageChunk {
  Codec codec = Codec::kLossy;
  Bytes payload;      // the bitstream bytes present
  bool cut = false;   // fewer bytes present than the chunk header says
  bool bare = false;  // no chunk header: nothing says where the stream ends
};

// The image chunk whose header `chunk` was read from `in`. `final_end` tells
// whether the end of `in` is the end of everything (a chunk reaching past it
// is corrupt) or only of what has arrived (it is truncated).
Status ReadImageChunk(Bytes in, const ChunkHeader& chunk, bool final_end, ImageChunk* image) {
  if (!chunk.SizeAllowed()) return BitstreamCorrupt;
  image->codec = chunk.Is(kTagVp8l) ? Codec::kLossless : Codec::kLossy;
  image->payload = PayloadOf(in, chunk);
  image->cut = image->payload.size() < chunk.size;
  if (image->cut && final_end) return BitstreamCorrupt;
  return BitstreamOk;
}

// The one reading of a bitstream's header per call, by its codec's reader.
// A chunk too small for its header is corrupt; one that was cut, or a bare
// stream, may still grow into a header, so it is truncated.
Status ReadImageHeader(const ImageChunk& image, ImageHeader* header) {
  const Status s = image.codec == Codec::kLossless ? ReadVp8lHeader(image.payload, header)
                                                   : ReadVp8Header(image.payload, header);
  if (s == BitstreamTruncated && !image.cut && !image.bare) return BitstreamCorrupt;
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
  frame->image.codec = BareStreamCodec(input);
  frame->image.bare = true;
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

Status Decode(Bytes data, const DecodeJob& job) {
  if (job.CallerOwnsPixels != 1 || !KnownLayout(job.OutputMode)) return BitstreamBadArgument;
  Frame frame;
  Status s = LocateFrame(data, &frame);
  if (s != BitstreamOk) return s;
  ImageHeader header;
  s = ReadImageHeader(frame.image, &header);
  if (s != BitstreamOk) return s;
  // The chunk header is authoritative: a frame whose bytes end early cannot
  // be decoded whole, so it is refused before anything is written.
  if (frame.image.cut) return BitstreamTruncated;
  if (frame.required_width != 0 &&
      (header.width != frame.required_width || header.height != frame.required_height)) {
    return BitstreamCorrupt;
  }
  // The caller's bound, before the decoders allocate anything for the frame.
  if (job.MaxPixels != 0 &&
      static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) > job.MaxPixels) {
    return BitstreamLimitExceeded;
  }
  const OutputTarget target{static_cast<PixelLayout>(job.OutputMode), job.PixelTarget,
                            job.RowStride, job.TargetSize, job.ThreadedDecode != 0};
  if (header.codec == Codec::kLossless) return DecodeVp8l(frame.image.payload, header, target);
  return DecodeVp8(frame.image.payload, header, frame.alpha, target);
}

int32_t FormatOf(const ImageHeader& header) {
  return header.codec == Codec::kLossless ? FormatLossless : FormatLossy;
}

// Fills `info` from the bitstream header of an image chunk.
Status ChunkFeatures(const ImageChunk& chunk, BitstreamInfo* info) {
  ImageHeader header;
  const Status s = ReadImageHeader(chunk, &header);
  if (s != BitstreamOk) return s;
  info->ImageWidth = header.width;
  info->ImageHeight = header.height;
  info->AlphaPresent = header.has_alpha;
  info->Format = FormatOf(header);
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
      const Status hs = ReadImageHeader(riff.image, &header);
      if (hs != BitstreamOk) return hs;
      info->Format = FormatOf(header);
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
  bare.codec = BareStreamCodec(data);
  bare.bare = true;
  return ChunkFeatures(bare, info);
}

// The exported functions' argument checks, then the work.
Status CheckedGetFeatures(const uint8_t* data, size_t size, BitstreamInfo* info, int level) {
  if (info == nullptr || (level >> 8) != kApiMajor) return BitstreamBadArgument;
  *info = BitstreamInfo{};
  if (data == nullptr) return BitstreamBadArgument;
  return GetFeatures(Bytes(data, size), info);
}

Status CheckedDecode(const uint8_t* data, size_t size, const DecodeJob* job) {
  if (data == nullptr || job == nullptr) return BitstreamBadArgument;
  return Decode(Bytes(data, size), *job);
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
  return dovrin::Exported(dovrin::CheckedGetFeatures(data, size, info, level));
}

extern "C" DOVRIN_API int WebPDecode(const uint8_t* data, size_t size, DecodeJob* job) {
  return dovrin::Exported(dovrin::CheckedDecode(data, size, job));
}
