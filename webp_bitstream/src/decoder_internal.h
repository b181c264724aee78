// Internal interface between libdovrin's front end (decode_api.cc) and its
// lossless, alpha and lossy decoders. Not installed.
#ifndef DOVRIN_DECODER_INTERNAL_H_
#define DOVRIN_DECODER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "bitstream_decoder.h"
#include "riff_chunks.h"
#include "vp8l_format.h"

namespace dovrin {

// The one status inside libdovrin: a public BitstreamStatus, so decoders
// pass what they meet up unchanged, that the compiler will not let a caller
// drop. The exported functions hand out its code() as their result.
class [[nodiscard]] Status {
 public:
  constexpr Status(BitstreamStatus code) : code_(code) {}  // implicit: `return BitstreamOk;`
  constexpr BitstreamStatus code() const { return code_; }
  friend constexpr bool operator==(Status, Status) = default;

 private:
  BitstreamStatus code_;
};

// The exported form of a status, in the one place every exported function
// turns it into its result: its BitstreamStatus number, 0 for success.
inline int Exported(Status s) { return static_cast<int>(s.code()); }

// Where and how a decoder writes a frame. CheckTarget (output.cc) is the one
// check that a target holds a frame; every decoder entry below runs it
// before it writes anything.
struct OutputTarget {
  PixelLayout layout;
  uint8_t* pixels;   // top-left pixel of the frame
  int64_t stride;    // bytes between rows
  uint64_t size;     // bytes that may be written from `pixels`
  bool threaded;     // a helper thread may be used
};

enum class Codec { kLossy, kLossless };

// What a codec's header reader found in the first bytes of a bitstream. The
// decoders take it from their caller instead of reading the header again.
struct ImageHeader {
  Codec codec = Codec::kLossy;
  int width = 0;   // 1 to 16384
  int height = 0;
  bool has_alpha = false;             // VP8L: the alpha hint bit; VP8: always false
  uint32_t first_partition_size = 0;  // VP8: bytes of the first partition
};

// A stream without a chunk header around it is lossless when it starts with
// the VP8L signature; anything else is read as a lossy key frame.
inline Codec BareStreamCodec(Bytes stream) {
  return !stream.empty() && stream[0] == kLosslessSignature ? Codec::kLossless : Codec::kLossy;
}

// --- header readers, one per codec ------------------------------------------
// Each checks every byte that is present, so a wrong stream is refused even
// when it is short, and returns BitstreamTruncated when the bytes end before
// the header does and nothing present contradicts it. Inline: the demuxer
// has them read the header of every frame it lists.

// VP8L: the signature byte, 14 bits each of width - 1 and height - 1, the
// alpha hint and a 3-bit version.
inline constexpr size_t kVp8lHeaderSize = 5;

inline Status ReadVp8lHeader(Bytes b, ImageHeader* header) {
  if (!b.empty() && b[0] != kLosslessSignature) return BitstreamCorrupt;
  if (b.size() < kVp8lHeaderSize) return BitstreamTruncated;
  if ((b[4] >> 5) != 0) return BitstreamCorrupt;  // only version 0 is defined
  header->codec = Codec::kLossless;
  header->width = 1 + (b[1] | (b[2] & 0x3F) << 8);
  header->height = 1 + ((b[2] >> 6) | b[3] << 2 | (b[4] & 0x0F) << 10);
  header->has_alpha = ((b[4] >> 4) & 1) != 0;
  header->first_partition_size = 0;
  return BitstreamOk;
}

// VP8: the uncompressed header of a key frame, a 3-byte frame tag (key
// frame bit, version, shown bit, first partition size), the start code, then
// width and height in 14 bits each (the top two bits are display scaling
// hints only).
inline constexpr size_t kVp8HeaderSize = 10;

inline Status ReadVp8Header(Bytes b, ImageHeader* header) {
  if (!b.empty()) {
    const uint8_t tag = b[0];
    if ((tag & 1) != 0) return BitstreamCorrupt;         // inter frame
    if (((tag >> 1) & 7) > 3) return BitstreamCorrupt;   // reserved version
    if (((tag >> 4) & 1) == 0) return BitstreamCorrupt;  // hidden frame
  }
  static constexpr uint8_t kStartCode[3] = {0x9d, 0x01, 0x2a};
  for (size_t i = 0; i < 3 && 3 + i < b.size(); ++i) {
    if (b[3 + i] != kStartCode[i]) return BitstreamCorrupt;
  }
  if (b.size() < kVp8HeaderSize) return BitstreamTruncated;
  const int width = (b[6] | (b[7] << 8)) & 0x3fff;
  const int height = (b[8] | (b[9] << 8)) & 0x3fff;
  if (width == 0 || height == 0) return BitstreamCorrupt;
  header->codec = Codec::kLossy;
  header->width = width;
  header->height = height;
  header->has_alpha = false;
  header->first_partition_size = LoadLe24(b.data()) >> 5;
  return BitstreamOk;
}

// --- lossless (vp8l_*.cc) ---------------------------------------------------
// `stream` is a bare VP8L stream and `header` what ReadVp8lHeader read from it.
Status DecodeVp8l(Bytes stream, const ImageHeader& header, const OutputTarget& out);

// --- alpha (alpha_decoder.cc) -----------------------------------------------
// `data` is an ALPH chunk payload (header byte first). Writes width * height
// alpha values to `plane` with `stride` bytes between rows.
Status DecodeAlphaPlane(Bytes data, int width, int height, uint8_t* plane,
                        size_t stride);

// --- lossy (vp8_*.cc) -------------------------------------------------------
// `frame` is a bare VP8 key frame (frame tag first) and `header` what
// ReadVp8Header read from it. `alpha` is an ALPH payload or empty; when
// present it fills the alpha bytes of the output.
Status DecodeVp8(Bytes frame, const ImageHeader& header, Bytes alpha, const OutputTarget& out);

// --- shared output helpers (output.cc) ----------------------------------------
// Bytes per pixel of a 4-byte layout; 0 for YuvPlanes.
int BytesPerPixel(PixelLayout layout);
// The one check that `out` can take the frame `header` describes, in this
// order: BitstreamBadArgument for null pixels or an unknown layout;
// BitstreamUnsupported for planes of a lossless frame; BitstreamBadArgument
// for a 4-byte layout with a stride of 0 or less (rows always go downwards:
// a bottom-up buffer would start before `pixels`); BitstreamTargetTooSmall
// when a row is wider than the stride or the rows (the planes) need more
// than `size` bytes.
Status CheckTarget(const OutputTarget& out, const ImageHeader& header);
// (c * a + 127) / 255 without a division.
constexpr uint8_t Premultiply(uint32_t c, uint32_t a) {
  const uint32_t t = c * a + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

}  // namespace dovrin

#endif  // DOVRIN_DECODER_INTERNAL_H_
