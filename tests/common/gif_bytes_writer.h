// GIF output into a byte vector, for tests and benchmarks: the write
// function for EGifOpen, with the vector as its user data.
#ifndef CODECS_TESTS_COMMON_GIF_BYTES_WRITER_H_
#define CODECS_TESTS_COMMON_GIF_BYTES_WRITER_H_

#include <cstdint>
#include <vector>

#include "gif_codec.h"

inline int AppendGifBytes(GifFile* gif, const GifByte* src, int count) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserContext);
  out->insert(out->end(), src, src + count);
  return count;
}

#endif  // CODECS_TESTS_COMMON_GIF_BYTES_WRITER_H_
