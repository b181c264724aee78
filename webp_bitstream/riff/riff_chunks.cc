/*
 * Reads and writes WebP's RIFF layer: classifies the first 12 bytes, steps through chunk headers,
 * and writes a container front to back into a buffer sized beforehand. Every ChunkWriter write
 * takes its bytes through Room, which fails the writer when they would pass the buffer's end.
 * After that, each later call writes nothing, so the caller checks ok() once after the last write.
 * The fixed-field writers check their values through Fits before taking any room.
 */
#include "riff_chunks.h"

namespace dovrin {

bool TagMayStartAt(Bytes in, uint64_t at, uint32_t tag) {
  if (at > in.size()) return false;
  // Compares only the bytes present, low byte of the tag first, so an input of just "RI" agrees
  // with kTagRiff; with at equal to the size, nothing is compared and the result is true.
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
  // The first test keeps the subtraction from wrapping once a chunk declared past the end has
  // moved position_ beyond end_.
  if (position_ > end_ || end_ - position_ < kChunkHeaderSize) return false;
  if (!ReadChunkHeader(in_, position_, chunk)) return false;
  // Moves by the declared padded size, not by the bytes present, so a cut chunk leaves the
  // position beyond end_ and the next call returns false.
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
  // Computed in 64 bits so that a size of 0xFFFFFFFF plus 8 does not wrap; it is filled in before
  // the range check, so kBadSize carries it too.
  header->container_end = uint64_t{header->size} + kRiffSizeOrigin;
  if (header->size < kMinRiffSize || header->size > kMaxChunkPayload) return RiffForm::kBadSize;
  return RiffForm::kWebP;
}

namespace {

// Sizes stored as value - 1 in 24 bits.
constexpr bool InCanvasRange(uint32_t size) { return size >= 1 && size - 1 <= kMax24; }

}  // namespace

uint8_t* ChunkWriter::Room(uint64_t count) {
  // Comparing count with the space left, rather than adding it to position_, cannot overflow.
  if (!ok_ || position_ > out_.size() || count > out_.size() - position_) {
    ok_ = false;
    return nullptr;
  }
  uint8_t* p = out_.data() + position_;
  position_ += count;
  return p;
}

void ChunkWriter::RiffHeader(uint64_t container_size) {
  // The RIFF size counts what follows its own field.
  if (container_size < kRiffHeaderSize ||
      container_size - kRiffSizeOrigin > kMaxChunkPayload) {
    ok_ = false;
    return;
  }
  uint8_t* p = Room(kRiffHeaderSize);
  if (p == nullptr) return;
  StoreLe32(p, kTagRiff);
  // A 30-byte container stores 22.
  StoreLe32(p + 4, static_cast<uint32_t>(container_size - kRiffSizeOrigin));
  StoreLe32(p + 8, kTagWebp);
}

void ChunkWriter::ChunkHeader(uint32_t code, uint64_t payload_size) {
  if (payload_size > kMaxChunkPayload) {
    ok_ = false;
    return;
  }
  uint8_t* p = Room(kChunkHeaderSize);
  if (p == nullptr) return;
  StoreLe32(p, code);
  StoreLe32(p + 4, static_cast<uint32_t>(payload_size));
}

void ChunkWriter::Payload(Bytes data) {
  uint8_t* p = Room(data.size());
  if (p != nullptr && !data.empty()) std::memcpy(p, data.data(), data.size());
}

void ChunkWriter::Pad(uint64_t payload_size) {
  // An odd payload gets one zero byte, so the next chunk starts where ChunkHeader::End expects it.
  if ((payload_size & 1) == 0) return;
  uint8_t* p = Room(1);
  if (p != nullptr) *p = 0;
}

void ChunkWriter::Chunk(uint32_t code, Bytes payload) {
  ChunkHeader(code, payload.size());
  Payload(payload);
  Pad(payload.size());
}

// A value outside its field is the caller's mistake; it fails the writer
// rather than being cut to the field's width.
bool ChunkWriter::Fits(bool in_range) {
  if (!in_range) ok_ = false;
  return ok_;
}

void ChunkWriter::Vp8xPayload(const Vp8xFields& fields) {
  if (!Fits(fields.flags <= 0xFF && InCanvasRange(fields.canvas_width) &&
            InCanvasRange(fields.canvas_height))) {
    return;
  }
  uint8_t* p = Room(kVp8xPayloadSize);
  if (p == nullptr) return;
  p[0] = static_cast<uint8_t>(fields.flags);
  p[1] = p[2] = p[3] = 0;  // reserved
  // Stored as value - 1: width 1 stores 0, and 2^24 stores 0xFFFFFF.
  StoreLe24(p + 4, fields.canvas_width - 1);
  StoreLe24(p + 7, fields.canvas_height - 1);
}

void ChunkWriter::AnimPayload(const AnimFields& fields) {
  if (!Fits(fields.loops <= 0xFFFF)) return;
  uint8_t* p = Room(kAnimPayloadSize);
  if (p == nullptr) return;
  StoreLe32(p, fields.background);
  StoreLe16(p + 4, fields.loops);
}

void ChunkWriter::AnmfHeader(const AnmfFields& fields) {
  if (!Fits(fields.left % 2 == 0 && fields.top % 2 == 0 && fields.left / 2 <= kMax24 &&
            fields.top / 2 <= kMax24 && InCanvasRange(fields.width) &&
            InCanvasRange(fields.height) && fields.duration <= kMax24)) {
    return;
  }
  uint8_t* p = Room(kAnmfHeaderSize);
  if (p == nullptr) return;
  // Offsets are stored halved, so a left of 10 stores 5; an odd offset has already failed the
  // writer.
  StoreLe24(p, fields.left / 2);
  StoreLe24(p + 3, fields.top / 2);
  StoreLe24(p + 6, fields.width - 1);
  StoreLe24(p + 9, fields.height - 1);
  StoreLe24(p + 12, fields.duration);
  p[15] = static_cast<uint8_t>((fields.dispose_clear ? 1 : 0) | (fields.blend_overwrite ? 2 : 0));
}

}  // namespace dovrin
