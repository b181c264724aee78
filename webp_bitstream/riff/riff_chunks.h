// The one reader and writer of WebP's RIFF layer: the RIFF header, chunk
// headers and their padding, the fixed fields at the start of the VP8X,
// ANIM, ANMF and ALPH payloads, and the sizes that bound them. libdovrin,
// libvorlan and the tools read containers only through it, and libvorlan's
// animation writer writes them through it.
//
// It is a static library of hidden symbols linked into each of them: nothing
// here is exported from a shared library or installed. It reads, writes and
// names the layout; what a layout means (which chunk may follow which, what
// a reader does with a short input) stays with the code that applies it.
#ifndef DOVRIN_RIFF_CHUNKS_H_
#define DOVRIN_RIFF_CHUNKS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace dovrin {

using Bytes = std::span<const uint8_t>;

// ---- Sizes, and where each comes from ---------------------------------------

// A chunk header: a four-byte code and the payload size, 32-bit little-endian.
inline constexpr uint64_t kChunkHeaderSize = 8;
// "RIFF", the RIFF size, "WEBP".
inline constexpr uint64_t kRiffHeaderSize = 12;
// The RIFF size counts the bytes after its own field, so the container ends
// this far past the value: at RIFF size + 8.
inline constexpr uint64_t kRiffSizeOrigin = 8;
// The smallest RIFF size that makes a RIFF input: "WEBP" and the code of the
// first chunk, which is all the container parser needs to choose its reader.
// Anything smaller is left to the bitstream decoder as a bare stream.
inline constexpr uint32_t kMinRiffSize = 8;
// The RIFF header and one whole chunk header: a shorter input cannot show its
// layout yet, and a smaller container cannot hold an image.
inline constexpr uint64_t kMinContainerSize = kRiffHeaderSize + kChunkHeaderSize;
// The largest payload size and the largest RIFF size: with its header and pad
// byte a chunk of this size still ends within 32 bits.
inline constexpr uint32_t kMaxChunkPayload = 0xFFFFFFF6u;
// VP8X payload: a flags byte, three reserved bytes, canvas width - 1 and
// height - 1 in 24 bits each. Longer payloads are read this far.
inline constexpr uint64_t kVp8xPayloadSize = 10;
// ANIM payload: the background colour (four bytes as stored) and the loop
// count (16 bits).
inline constexpr uint64_t kAnimPayloadSize = 6;
// The header of an ANMF payload, before the frame's own chunks: x / 2,
// y / 2, width - 1, height - 1 and the duration in 24 bits each, then a byte
// of dispose and blend bits.
inline constexpr uint64_t kAnmfHeaderSize = 16;

// Feature bits of the VP8X flags byte. libvorlan's public header gives the
// same bits to its callers and checks that they agree.
inline constexpr uint32_t kVp8xAnimation = 0x02;
inline constexpr uint32_t kVp8xXmp = 0x04;
inline constexpr uint32_t kVp8xExif = 0x08;
inline constexpr uint32_t kVp8xAlpha = 0x10;
inline constexpr uint32_t kVp8xIccProfile = 0x20;
// Every bit outside these is reserved.
inline constexpr uint32_t kVp8xKnownFlags =
    kVp8xAnimation | kVp8xXmp | kVp8xExif | kVp8xAlpha | kVp8xIccProfile;

// ---- Codes and loads ----------------------------------------------------------

// A chunk code as the little-endian number its four bytes form, so that
// codes compare as integers.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

inline constexpr uint32_t kTagRiff = FourCC("RIFF"), kTagWebp = FourCC("WEBP"),
                          kTagVp8 = FourCC("VP8 "), kTagVp8l = FourCC("VP8L"),
                          kTagVp8x = FourCC("VP8X"), kTagAlph = FourCC("ALPH"),
                          kTagAnim = FourCC("ANIM"), kTagAnmf = FourCC("ANMF"),
                          kTagIccp = FourCC("ICCP"), kTagExif = FourCC("EXIF"),
                          kTagXmp = FourCC("XMP ");

// Little-endian numbers from bytes the caller has checked are there.
inline uint32_t LoadLe16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
inline uint32_t LoadLe24(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}
inline uint32_t LoadLe32(const uint8_t* p) { return LoadLe24(p) | uint32_t{p[3]} << 24; }

// The `count` bytes at `at`, or null when they are not all in `in`: one
// check for a fixed-layout field group instead of one per field.
[[nodiscard]] inline const uint8_t* Take(Bytes in, uint64_t at, uint64_t count) {
  return at <= in.size() && count <= in.size() - at ? in.data() + at : nullptr;
}

// True when the four bytes at `at` are present and equal `tag`.
[[nodiscard]] inline bool TagAt(Bytes in, uint64_t at, uint32_t tag) {
  const uint8_t* p = Take(in, at, 4);
  return p != nullptr && LoadLe32(p) == tag;
}

// True when the bytes present from `at` on (up to four) agree with `tag`:
// an input cut inside a code may still turn out to carry it.
[[nodiscard]] bool TagMayStartAt(Bytes in, uint64_t at, uint32_t tag);

// ---- Chunk headers -------------------------------------------------------------

struct ChunkHeader {
  uint64_t at = 0;    // offset of the 8-byte header
  uint32_t code = 0;  // FourCC of the chunk
  uint32_t size = 0;  // payload size as written, without the pad byte

  bool Is(uint32_t tag) const { return code == tag; }
  // "VP8 " or "VP8L": a chunk that holds a bitstream.
  bool IsImage() const { return code == kTagVp8 || code == kTagVp8l; }
  bool SizeAllowed() const { return size <= kMaxChunkPayload; }
  // An odd payload is followed by one pad byte.
  uint64_t Padded() const { return (uint64_t{size} + 1) & ~uint64_t{1}; }
  uint64_t PayloadAt() const { return at + kChunkHeaderSize; }
  // Where the next chunk begins.
  uint64_t End() const { return PayloadAt() + Padded(); }
};

// Reads the chunk header at `at`; false when fewer than 8 bytes are there.
[[nodiscard]] inline bool ReadChunkHeader(Bytes in, uint64_t at, ChunkHeader* chunk) {
  const uint8_t* p = Take(in, at, kChunkHeaderSize);
  if (p == nullptr) return false;
  chunk->at = at;
  chunk->code = LoadLe32(p);
  chunk->size = LoadLe32(p + 4);
  return true;
}

// The payload bytes of a chunk read from `in` that `in` holds: all `size` of
// them, or fewer when `in` ends first.
inline Bytes PayloadOf(Bytes in, const ChunkHeader& chunk) {
  const uint64_t left = in.size() - chunk.PayloadAt();
  return in.subspan(chunk.PayloadAt(), chunk.size < left ? chunk.size : left);
}

// Steps through the chunks between two offsets of `in`, header after header,
// moving past each padded payload by its declared size.
class ChunkWalker {
 public:
  // `end` is cut to the end of `in`.
  ChunkWalker(Bytes in, uint64_t begin, uint64_t end);
  // Reads the next header and moves past its chunk. False once fewer than 8
  // bytes are left before the end: none at a clean end, some stray bytes, or
  // a position already beyond it after a chunk that reached past the end.
  [[nodiscard]] bool Next(ChunkHeader* chunk);
  // Where the next header would start; beyond end() after a cut chunk.
  uint64_t position() const { return position_; }
  uint64_t end() const { return end_; }

 private:
  Bytes in_;
  uint64_t position_;
  uint64_t end_;
};

// ---- The RIFF header -------------------------------------------------------------

enum class RiffForm {
  kNone,     // does not begin like a RIFF file
  kPrefix,   // fewer than 12 bytes, each as a WebP RIFF header has it
  kNotWebP,  // "RIFF" without "WEBP"
  kBadSize,  // "RIFF" and "WEBP", but a RIFF size outside kMinRiffSize..kMaxChunkPayload
  kWebP,     // a WebP RIFF header
};

struct RiffHeader {
  uint32_t size = 0;          // the RIFF size field
  uint64_t container_end = 0; // where the container ends: size + 8
};

// Classifies the first 12 bytes of `in`; fills *header for kWebP and
// kBadSize.
[[nodiscard]] RiffForm ReadRiffHeader(Bytes in, RiffHeader* header);

// ---- Fixed payload fields ----------------------------------------------------------

struct Vp8xFields {
  uint32_t flags = 0;          // feature bits, reserved ones included
  uint32_t canvas_width = 0;   // 1 to 2^24
  uint32_t canvas_height = 0;
};
// `payload`: the first kVp8xPayloadSize bytes of a VP8X payload.
inline Vp8xFields ReadVp8x(const uint8_t* p) {
  Vp8xFields v;
  v.flags = p[0];  // p[1..3] are reserved
  v.canvas_width = LoadLe24(p + 4) + 1;
  v.canvas_height = LoadLe24(p + 7) + 1;
  return v;
}

struct AnimFields {
  uint32_t background = 0;  // the four stored bytes as a little-endian number
  uint32_t loops = 0;       // 0: forever
};
// `payload`: the first kAnimPayloadSize bytes of an ANIM payload.
inline AnimFields ReadAnim(const uint8_t* p) { return {LoadLe32(p), LoadLe16(p + 4)}; }

struct AnmfFields {
  uint32_t left = 0, top = 0;       // even, 0 to 2^25 - 2
  uint32_t width = 0, height = 0;   // 1 to 2^24
  uint32_t duration = 0;            // milliseconds, 24 bits
  bool dispose_clear = false;       // bit 0: clear the rectangle after showing
  bool blend_overwrite = false;     // bit 1: no alpha blending
};
// `payload`: the first kAnmfHeaderSize bytes of an ANMF payload. Inline, as
// it runs once per frame; each 24-bit field is one load and a mask, since
// at least four bytes are readable from each.
inline AnmfFields ReadAnmf(const uint8_t* p) {
  const auto load24 = [](const uint8_t* q) {
    if constexpr (std::endian::native == std::endian::little) {
      uint32_t v;
      std::memcpy(&v, q, sizeof v);
      return v & 0xFFFFFFu;
    }
    return LoadLe24(q);
  };
  AnmfFields f;
  f.left = 2 * load24(p);
  f.top = 2 * load24(p + 3);
  f.width = load24(p + 6) + 1;
  f.height = load24(p + 9) + 1;
  f.duration = load24(p + 12);
  f.dispose_clear = (p[15] & 1) != 0;
  f.blend_overwrite = (p[15] & 2) != 0;  // the other bits are reserved
  return f;
}

// The first byte of an ALPH payload.
struct AlphHeader {
  int compression = 0;    // 0 raw, 1 lossless-coded, 2 and 3 reserved
  int filter = 0;         // 0 none, 1 horizontal, 2 vertical, 3 gradient
  int preprocessing = 0;  // how the encoder prepared the values; decoding ignores it
};
inline AlphHeader ReadAlphHeader(uint8_t b) {
  return {b & 3, (b >> 2) & 3, (b >> 4) & 3};  // bits 7 and 6 are reserved
}

// ---- Writing ----------------------------------------------------------------------

// Little-endian numbers into bytes the caller has made room for; bits above
// the field's width are dropped.
inline void StoreLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe24(uint8_t* p, uint32_t v) {
  StoreLe16(p, v);
  p[2] = static_cast<uint8_t>(v >> 16);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  StoreLe24(p, v);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The bytes a chunk with a payload of `payload_size` bytes takes in a file:
// its header, the payload and the pad byte after an odd payload.
constexpr uint64_t ChunkFootprint(uint64_t payload_size) {
  return kChunkHeaderSize + ((payload_size + 1) & ~uint64_t{1});
}

// The largest value of each 24-bit field the writer stores.
inline constexpr uint32_t kMax24 = 0xFFFFFFu;

// Writes a container front to back into a buffer sized beforehand (by
// ChunkFootprint and the fixed sizes above). A write that would pass the
// end of the buffer writes nothing and leaves the writer failed, so a wrong
// size estimate shows as ok() == false instead of an overrun; the caller
// checks once at the end.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::span<uint8_t> out) : out_(out) {}

  // "RIFF", the RIFF size for a container of `container_size` bytes in all
  // (header included), "WEBP".
  void RiffHeader(uint64_t container_size);
  // A chunk header; the payload and its pad byte follow through Payload()
  // and Pad(), or the fields written below.
  void ChunkHeader(uint32_t code, uint64_t payload_size);
  void Payload(Bytes data);
  // The pad byte after an odd payload of `payload_size` bytes.
  void Pad(uint64_t payload_size);
  // A whole chunk: header, payload, pad byte.
  void Chunk(uint32_t code, Bytes payload);
  // The fixed payloads, with the conventions of the matching readers. A
  // value outside its field (a canvas or frame size outside 1 to 2^24, an
  // odd offset, loops above 65535, a duration above kMax24) fails the
  // writer instead of being cut.
  void Vp8xPayload(const Vp8xFields& fields);
  void AnimPayload(const AnimFields& fields);
  void AnmfHeader(const AnmfFields& fields);

  bool ok() const { return ok_; }
  // Bytes written so far.
  uint64_t position() const { return position_; }

 private:
  // The next `count` bytes of the buffer, or null (and the writer failed)
  // when they are not there.
  uint8_t* Room(uint64_t count);
  // False (and the writer failed) unless `in_range` and the writer is ok.
  bool Fits(bool in_range);

  std::span<uint8_t> out_;
  uint64_t position_ = 0;
  bool ok_ = true;
};

}  // namespace dovrin

#endif  // DOVRIN_RIFF_CHUNKS_H_
