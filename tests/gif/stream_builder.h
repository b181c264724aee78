// Builds small GIF streams byte by byte for decoder tests, and reads them
// back through the callback open.
#ifndef CODECS_TESTS_GIF_STREAM_BUILDER_H_
#define CODECS_TESTS_GIF_STREAM_BUILDER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "gif_codec.h"

namespace gifbuild {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes* b, int v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

// Header and logical screen descriptor; `packed` as stored, followed by
// `colors` global entries (3 bytes each, value i for entry i).
inline Bytes Screen(int w, int h, uint8_t packed = 0, const char* version = "GIF89a",
                    uint8_t background = 0, uint8_t aspect = 0) {
  Bytes b(version, version + 6);
  Put16(&b, w);
  Put16(&b, h);
  b.push_back(packed);
  b.push_back(background);
  b.push_back(aspect);
  if (packed & 0x80) {
    const int entries = 1 << ((packed & 7) + 1);
    for (int i = 0; i < entries; ++i) {
      for (int c = 0; c < 3; ++c) b.push_back(static_cast<uint8_t>(i + c));
    }
  }
  return b;
}

// Uncompressed-style LZW data for `pixels`: a clear code before every
// pixel code keeps the width at depth + 1 (fine for tests), then the end
// code; packed least significant bit first.
inline Bytes Codes(int depth, const std::vector<int>& pixels) {
  const int clear = 1 << depth;
  const int width = depth + 1;
  Bytes out;
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](int code) {
    bits |= static_cast<uint64_t>(code) << count;
    count += width;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  for (int p : pixels) {
    put(clear);
    put(p);
  }
  put(clear + 1);
  if (count > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

// Data bytes as sub-blocks of at most `chunk` bytes plus the terminator.
inline void SubBlocks(Bytes* b, const Bytes& data, size_t chunk = 255) {
  for (size_t pos = 0; pos < data.size(); pos += chunk) {
    const size_t n = std::min(chunk, data.size() - pos);
    b->push_back(static_cast<uint8_t>(n));
    b->insert(b->end(), data.begin() + static_cast<long>(pos),
              data.begin() + static_cast<long>(pos + n));
  }
  b->push_back(0);
}

// An image record: descriptor (`packed` as stored, local entries appended
// when bit 7 is set), minimum code size and the pixels' code stream.
inline void Image(Bytes* b, int left, int top, int w, int h, uint8_t packed,
                  const std::vector<int>& pixels, int depth = 2) {
  b->push_back(0x2C);
  Put16(b, left);
  Put16(b, top);
  Put16(b, w);
  Put16(b, h);
  b->push_back(packed);
  if (packed & 0x80) {
    const int entries = 1 << ((packed & 7) + 1);
    for (int i = 0; i < entries * 3; ++i) b->push_back(static_cast<uint8_t>(255 - i));
  }
  b->push_back(static_cast<uint8_t>(depth));
  SubBlocks(b, Codes(depth, pixels));
}

// An extension record with the given sub-blocks.
inline void Extension(Bytes* b, uint8_t label, std::initializer_list<Bytes> blocks) {
  b->push_back(0x21);
  b->push_back(label);
  for (const Bytes& block : blocks) {
    b->push_back(static_cast<uint8_t>(block.size()));
    b->insert(b->end(), block.begin(), block.end());
  }
  b->push_back(0);
}

inline void Trailer(Bytes* b) { b->push_back(0x3B); }

// A read callback over a byte vector held in UserContext.
struct Reader {
  Bytes bytes;
  size_t pos = 0;
};

inline int Read(GifFile* gif, GifByte* dest, int count) {
  auto* r = static_cast<Reader*>(gif->UserContext);
  const size_t n = std::min<size_t>(static_cast<size_t>(count), r->bytes.size() - r->pos);
  if (n > 0) memcpy(dest, r->bytes.data() + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

inline GifFile* Open(Reader* r, int* error = nullptr) { return DGifOpen(r, Read, error); }

}  // namespace gifbuild

#endif  // CODECS_TESTS_GIF_STREAM_BUILDER_H_
