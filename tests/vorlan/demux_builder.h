// Builds WebP containers field by field for the demuxer tests. The image
// chunks carry only a valid bitstream header (and some filler): the
// demuxer reads nothing more of them.
#ifndef CODECS_TESTS_DEMUX_BUILDER_H_
#define CODECS_TESTS_DEMUX_BUILDER_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "webp_container.h"

namespace demux_builder {

using Bytes = std::vector<uint8_t>;

class ByteWriter {
 public:
  ByteWriter& Tag(const char* code) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(code[i]));
    return *this;
  }
  ByteWriter& U8(uint32_t v) { return Le(v, 1); }
  ByteWriter& Le16(uint32_t v) { return Le(v, 2); }
  ByteWriter& Le24(uint32_t v) { return Le(v, 3); }
  ByteWriter& Le32(uint32_t v) { return Le(v, 4); }
  ByteWriter& Append(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  ByteWriter& Filler(size_t count) {
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(0xA5 ^ i));
    return *this;
  }
  Bytes bytes;

 private:
  ByteWriter& Le(uint32_t v, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A chunk whose size field says `declared` bytes, whatever `payload` holds.
inline Bytes ChunkDeclaring(const char* code, uint32_t declared, const Bytes& payload) {
  ByteWriter w;
  w.Tag(code)          // chunk code
      .Le32(declared)  // payload size, without the pad byte
      .Append(payload);
  return w.bytes;
}

// A well-formed chunk: pad byte after an odd payload.
inline Bytes Chunk(const char* code, const Bytes& payload) {
  Bytes out = ChunkDeclaring(code, static_cast<uint32_t>(payload.size()), payload);
  if (payload.size() % 2 != 0) out.push_back(0);  // pad byte
  return out;
}

// A VP8L stream: the 5-byte header and `filler` bytes standing for the rest.
inline Bytes Vp8lStream(uint32_t width, uint32_t height, bool alpha, size_t filler = 7,
                        uint32_t version = 0) {
  ByteWriter w;
  w.U8(0x2f)                                     // signature
      .Le32((width - 1)                          // 14 bits: width - 1
            | (height - 1) << 14                 // 14 bits: height - 1
            | static_cast<uint32_t>(alpha) << 28 // alpha hint
            | version << 29)                     // 3 bits: version, 0
      .Filler(filler);
  return w.bytes;
}

// A VP8 key frame: frame tag, start code and sizes, then filler.
inline Bytes Vp8Frame(uint32_t width, uint32_t height, size_t filler = 10, bool key = true) {
  ByteWriter w;
  w.Le24((key ? 0u : 1u)                       // bit 0: 0 = key frame
         | 0u << 1                             // bits 1-3: version 0
         | 1u << 4                             // bit 4: show frame
         | static_cast<uint32_t>(filler) << 5) // bits 5-23: first partition size
      .U8(0x9d).U8(0x01).U8(0x2a)              // start code
      .Le16(width)                             // 14-bit width, no scaling
      .Le16(height)                            // 14-bit height, no scaling
      .Filler(filler);
  return w.bytes;
}

inline Bytes Vp8Chunk(uint32_t width, uint32_t height) {
  return Chunk("VP8 ", Vp8Frame(width, height));
}
inline Bytes Vp8lChunk(uint32_t width, uint32_t height, bool alpha = false) {
  return Chunk("VP8L", Vp8lStream(width, height, alpha));
}
// An ALPH chunk: header byte (raw, no filter) and `size` - 1 data bytes.
inline Bytes AlphChunk(size_t size = 9) {
  ByteWriter w;
  w.U8(0x00).Filler(size - 1);
  return Chunk("ALPH", w.bytes);
}

inline Bytes Vp8xChunk(uint32_t flags, uint32_t width, uint32_t height) {
  ByteWriter w;
  w.U8(flags)          // feature flags
      .Le24(0)         // reserved
      .Le24(width - 1) // canvas width - 1
      .Le24(height - 1);  // canvas height - 1
  return Chunk("VP8X", w.bytes);
}

inline Bytes AnimChunk(uint32_t backdrop, uint32_t loops) {
  ByteWriter w;
  w.Le32(backdrop)  // background colour, as stored
      .Le16(loops); // loop count, 0 = forever
  return Chunk("ANIM", w.bytes);
}

struct FrameRect {
  uint32_t left = 0, top = 0, width = 1, height = 1;
  uint32_t duration = 100;
  bool dispose_clear = false, blend_overwrite = false;
};

inline Bytes AnmfPayload(const FrameRect& r, const Bytes& frame_chunks) {
  ByteWriter w;
  w.Le24(r.left / 2)       // x offset / 2
      .Le24(r.top / 2)     // y offset / 2
      .Le24(r.width - 1)   // frame width - 1
      .Le24(r.height - 1)  // frame height - 1
      .Le24(r.duration)    // duration in milliseconds
      .U8((r.dispose_clear ? 1u : 0u) | (r.blend_overwrite ? 2u : 0u))  // dispose, blend
      .Append(frame_chunks);
  return w.bytes;
}

inline Bytes AnmfChunk(const FrameRect& r, const Bytes& frame_chunks) {
  return Chunk("ANMF", AnmfPayload(r, frame_chunks));
}

// "RIFF", size of everything after this field, "WEBP", the chunks.
inline Bytes RiffDeclaring(uint32_t riff_size, const Bytes& body) {
  ByteWriter w;
  w.Tag("RIFF").Le32(riff_size).Tag("WEBP").Append(body);
  return w.bytes;
}
inline Bytes Riff(const Bytes& body) {
  return RiffDeclaring(static_cast<uint32_t>(4 + body.size()), body);
}

// An animation of `frames` lossless frames of w x h on a w x h canvas.
inline Bytes Animation(int frames, uint32_t w = 4, uint32_t h = 3, size_t filler = 7) {
  Bytes body = Concat({Vp8xChunk(FlagAnimated, w, h), AnimChunk(0x11223344, 3)});
  for (int i = 0; i < frames; ++i) {
    FrameRect r;
    r.width = w;
    r.height = h;
    r.duration = 10 + i;
    const Bytes f = AnmfChunk(r, Chunk("VP8L", Vp8lStream(w, h, false, filler)));
    body.insert(body.end(), f.begin(), f.end());
  }
  return Riff(body);
}

// One parse, released at the end of the scope. A temporary input is kept
// alive here, since the handle points into it.
struct Parsed {
  Bytes owned;
  DemuxHandle* demux = nullptr;
  int32_t progress = -7;
  explicit Parsed(const Bytes& bytes, int32_t partial_ok = 0)
      : Parsed(bytes.data(), bytes.size(), partial_ok) {}
  explicit Parsed(Bytes&& bytes, int32_t partial_ok = 0) : owned(std::move(bytes)) {
    Parse(owned.data(), owned.size(), partial_ok);
  }
  Parsed(const uint8_t* data, uint64_t size, int32_t partial_ok) {
    Parse(data, size, partial_ok);
  }
  void Parse(const uint8_t* data, uint64_t size, int32_t partial_ok) {
    const ByteSpan input{data, size};
    demux = WebPDemuxInternal(&input, partial_ok, &progress, ContainerApiLevel);
  }
  ~Parsed() { WebPDemuxDelete(demux); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  uint32_t Get(DemuxQuery q) const { return WebPDemuxGetI(demux, q); }
};

}  // namespace demux_builder

#endif  // CODECS_TESTS_DEMUX_BUILDER_H_
