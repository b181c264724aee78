// Shared pieces of the fuzz targets: splitting option bytes off the input,
// a memory reader and writer for the GIF callbacks, and a hard check that
// aborts on purpose so the fuzzer reports a broken invariant.
#ifndef CODECS_FUZZ_COMMON_H_
#define CODECS_FUZZ_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gif_codec.h"

#define FUZZ_CHECK(cond)                                               \
  do {                                                                 \
    if (!(cond)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,      \
                   __LINE__, #cond);                                   \
      std::abort();                                                    \
    }                                                                  \
  } while (0)

namespace fuzz {

// Options come from the last bytes, so a seed file that is a valid image
// keeps its meaning whatever options are appended.
struct Input {
  const uint8_t* data;
  size_t size;

  // Takes one option byte from the end; 0 when the input is empty.
  uint8_t TakeOption() {
    if (size == 0) return 0;
    return data[--size];
  }
};

// Reads from a memory buffer for DGifOpen; short reads at the end.
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  int cap;  // largest read served at once (0 = no cap)
};

inline int ReadFromMemory(GifFile* gif, GifByte* dest, int count) {
  auto* r = static_cast<MemoryReader*>(gif->UserContext);
  if (count <= 0) return 0;
  size_t n = static_cast<size_t>(count);
  if (n > r->size - r->pos) n = r->size - r->pos;
  std::memcpy(dest, r->data + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// Grows a malloc'ed buffer for EGifOpen; gives up beyond `limit` bytes.
struct MemoryWriter {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  size_t limit = size_t{64} << 20;
  ~MemoryWriter() { std::free(data); }
};

inline int WriteToMemory(GifFile* gif, const GifByte* src, int count) {
  auto* w = static_cast<MemoryWriter*>(gif->UserContext);
  if (count <= 0) return 0;
  const size_t n = static_cast<size_t>(count);
  if (w->size + n > w->limit) return 0;
  if (w->size + n > w->capacity) {
    size_t cap = w->capacity ? w->capacity * 2 : 4096;
    while (cap < w->size + n) cap *= 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(w->data, cap));
    if (grown == nullptr) return 0;
    w->data = grown;
    w->capacity = cap;
  }
  std::memcpy(w->data + w->size, src, n);
  w->size += n;
  return count;
}

// Walks the records of a GIF without decoding pixels and adds up the
// declared image sizes. A whole-file read allocates each image's raster
// before its data arrives, and an image may be far larger than the logical
// screen, so a target that wants fast runs has to look first. Stops at the
// first failure: a read of the same bytes fails there too.
inline uint64_t DeclaredGifPixels(const uint8_t* data, size_t size) {
  MemoryReader reader{data, size, 0, 0};
  int error = 0;
  GifFile* gif = DGifOpen(&reader, ReadFromMemory, &error);
  if (gif == nullptr) return 0;
  uint64_t total = 0;
  for (size_t records = 0; records <= size; ++records) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GifFail || type == GifRecordTerminate) break;
    GifByte* block = nullptr;
    if (type == GifRecordImageDesc) {
      int code_size = 0;
      if (DGifGetImageDesc(gif) == GifFail) break;
      total += static_cast<uint64_t>(gif->CurrentImage.Width) * gif->CurrentImage.Height;
      if (DGifGetCode(gif, &code_size, &block) == GifFail) break;
    } else if (type == GifRecordExtension) {
      int label = 0;
      if (DGifGetExtension(gif, &label, &block) == GifFail) break;
    }
    bool failed = false;
    while (block != nullptr && !failed) {
      failed = (type == GifRecordImageDesc ? DGifGetCodeNext(gif, &block)
                                           : DGifGetExtensionNext(gif, &block)) == GifFail;
    }
    if (failed) break;
  }
  DGifCloseFile(gif, &error);
  return total;
}

}  // namespace fuzz

#endif  // CODECS_FUZZ_COMMON_H_
