// Status messages and the overflow-checked array reallocation.
#include <cerrno>
#include <cstdlib>

#include "gif_codec.h"

namespace {

// One table entry: a status code and the text GifErrorString returns for it.
struct Message {
  int code;
  const char* text;
};

// Searched in order. Decoder and encoder codes share several texts, so the text alone does not
// tell which side failed.
constexpr Message kMessages[] = {
    {GifDecOpenFailed, "Failed to open given file"},
    {GifDecReadFailed, "Failed to read from given file"},
    {GifDecNotGif, "Data is not in GIF format"},
    {GifDecNoScreenDesc, "No screen descriptor detected"},
    {GifDecNoImageDesc, "No Image Descriptor detected"},
    {GifDecNoColorMap, "Neither global nor local color map"},
    {GifDecWrongRecord, "Wrong record type detected"},
    {GifDecDataTooBig, "Number of pixels bigger than width * height"},
    {GifDecOutOfMemory, "Failed to allocate required memory"},
    {GifDecCloseFailed, "Failed to close given file"},
    {GifDecNotReadable, "Given file was not opened for read"},
    {GifDecImageDefect, "Image is defective, decoding aborted"},
    {GifDecEofTooSoon, "Image EOF detected before image complete"},
    {GifDecLimitExceeded, "Image exceeds a limit set by the caller"},
    {GifEncOpenFailed, "Failed to open given file"},
    {GifEncWriteFailed, "Failed to write to given file"},
    {GifEncHasScreenDesc, "Screen descriptor has already been set"},
    {GifEncHasImageDesc, "Image descriptor is still active"},
    {GifEncNoColorMap, "Neither global nor local color map"},
    {GifEncDataTooBig, "Number of pixels bigger than width * height"},
    {GifEncOutOfMemory, "Failed to allocate required memory"},
    {GifEncDiskFull, "Write failed (disk full?)"},
    {GifEncCloseFailed, "Failed to close given file"},
    {GifEncNotWritable, "Given file was not opened for write"},
};

}  // namespace

// Scans the table from the start and returns the text of the first entry whose code matches. A
// code with no entry gives nullptr, so a caller has to check before printing.
extern "C" const char* GifErrorString(int status) {
  for (const Message& m : kMessages) {
    if (m.code == status) return m.text;
  }
  return nullptr;
}

extern "C" void* openbsd_reallocarray(void* ptr, uint64_t count, uint64_t size) {
  constexpr uint64_t kHalf = uint64_t{1} << 32;
  // When both factors are below 2^32, their product is below 2^64 and cannot overflow, so the
  // multiply check runs only when one factor is that large. For example, count 2^33 and size 2^31
  // give 2^64, which overflows and fails with ENOMEM.
  if (count >= kHalf || size >= kHalf) {
    if (count == 0) return nullptr;
    uint64_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  // A request for nothing never frees the old block: callers that shrink
  // an array to zero release it themselves.
  if (count == 0 || size == 0) return nullptr;
  return realloc(ptr, static_cast<size_t>(count * size));
}
