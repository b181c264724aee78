#include "riff_chunks.h"

#include <bit>

namespace dovrin {
namespace {

// The 24-bit number at `p` where at least four bytes are readable: one load
// and a mask instead of three byte loads (the ANMF header is read once per
// frame).
inline uint32_t Load24Of4(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v & 0xFFFFFFu;
  }
  return LoadLe24(p);
}

}  // namespace

bool TagMayStartAt(Bytes in, uint64_t at, uint32_t tag) {
  if (at > in.size()) return false;
  const uint64_t n = in.size() - at < 4 ? in.size() - at : 4;
  // A byte loop: this runs for every header query, where a library call
  // costs more than the compare.
  for (uint64_t i = 0; i < n; ++i) {
    if (in[at + i] != static_cast<uint8_t>(tag >> (8 * i))) return false;
  }
  return true;
}

ChunkWalker::ChunkWalker(Bytes in, uint64_t begin, uint64_t end)
    : in_(in), position_(begin), end_(end < in.size() ? end : in.size()) {}

bool ChunkWalker::Next(ChunkHeader* chunk) {
  if (position_ > end_ || end_ - position_ < kChunkHeaderSize) return false;
  if (!ReadChunkHeader(in_, position_, chunk)) return false;
  position_ = chunk->End();
  return true;
}

RiffForm ReadRiffHeader(Bytes in, RiffHeader* header) {
  if (in.size() < kRiffHeaderSize) {
    if (!TagMayStartAt(in, 0, kTagRiff)) return RiffForm::kNone;
    // The size field says nothing until it is whole; "WEBP" may be cut.
    if (in.size() > 8 && !TagMayStartAt(in, 8, kTagWebp)) return RiffForm::kNotWebP;
    return RiffForm::kPrefix;
  }
  if (!TagAt(in, 0, kTagRiff)) return RiffForm::kNone;
  if (!TagAt(in, 8, kTagWebp)) return RiffForm::kNotWebP;
  header->size = LoadLe32(in.data() + 4);
  header->container_end = uint64_t{header->size} + kRiffSizeOrigin;
  if (header->size < kMinRiffSize || header->size > kMaxChunkPayload) return RiffForm::kBadSize;
  return RiffForm::kWebP;
}

Vp8xFields ReadVp8x(const uint8_t* p) {
  Vp8xFields v;
  v.flags = p[0];  // p[1..3] are reserved
  v.canvas_width = LoadLe24(p + 4) + 1;
  v.canvas_height = LoadLe24(p + 7) + 1;
  return v;
}

AnimFields ReadAnim(const uint8_t* p) { return {LoadLe32(p), LoadLe16(p + 4)}; }

AnmfFields ReadAnmf(const uint8_t* p) {
  AnmfFields f;
  f.left = 2 * Load24Of4(p);
  f.top = 2 * Load24Of4(p + 3);
  f.width = Load24Of4(p + 6) + 1;
  f.height = Load24Of4(p + 9) + 1;
  f.duration = Load24Of4(p + 12);
  f.dispose_clear = (p[15] & 1) != 0;
  f.blend_overwrite = (p[15] & 2) != 0;  // the other bits are reserved
  return f;
}

AlphHeader ReadAlphHeader(uint8_t b) {
  // Bits 7 and 6 are reserved.
  return {b & 3, (b >> 2) & 3, (b >> 4) & 3};
}

}  // namespace dovrin
