// The exported entry points of libdovrin (placeholder front end).
#include <cstdlib>

#include "decoder_internal.h"

extern "C" void* WebPSafeCalloc(uint64_t count, uint64_t size) {
  uint64_t bytes;
  if (count == 0 || size == 0 || __builtin_mul_overflow(count, size, &bytes) ||
      bytes > SIZE_MAX) {
    return nullptr;
  }
  return calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

extern "C" void WebPSafeFree(void* block) { free(block); }

extern "C" int WebPInitDecoderConfigInternal(DecodeJob* job, int level) {
  if (job == nullptr || (level >> 8) != (BitstreamApiLevel >> 8)) return 0;
  *job = DecodeJob{};
  job->OutputMode = RedFirstStraight;
  job->CallerOwnsPixels = 1;
  return 1;
}

extern "C" int WebPGetFeaturesInternal(const uint8_t*, size_t, BitstreamInfo*, int) {
  return BitstreamUnsupported;
}

extern "C" int WebPDecode(const uint8_t*, size_t, DecodeJob*) {
  return BitstreamUnsupported;
}
