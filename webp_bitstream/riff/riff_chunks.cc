#include "riff_chunks.h"

namespace dovrin {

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

}  // namespace dovrin
