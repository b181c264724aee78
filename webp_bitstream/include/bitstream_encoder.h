/*
 * bitstream_encoder.h - the lossless WebP bitstream encoder (libdovrin).
 *
 * Turns straight RGBA pixels into a bare lossless ("VP8L") bitstream that
 * starts with its 0x2F signature byte, ready to be wrapped in a "VP8L"
 * chunk. Encoding is exact: decoding the stream gives back every byte,
 * colours under zero alpha included.
 *
 *   LosslessSettings settings = {0};
 *   settings.Effort = 5;
 *   uint8_t* stream = NULL;
 *   size_t size = 0;
 *   if (WebPLosslessEncode(rgba, width, height, width * 4, &settings,
 *                          &stream, &size) == BitstreamOk) {
 *     ... write size bytes from stream ...
 *     WebPSafeFree(stream);
 *   }
 *
 * Thread safety: calls on different buffers may run at once; the encoder
 * keeps no state between calls.
 */
#ifndef DOVRIN_BITSTREAM_ENCODER_H_
#define DOVRIN_BITSTREAM_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include "bitstream_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encoder settings. Zero-fill, then set what you need. */
typedef struct LosslessSettings {
  int32_t Effort;        /* 0 fastest .. 9 smallest; default 5 */
  uint32_t Reserved[7];  /* ignored; set to 0 */
} LosslessSettings;

/*
 * Encodes the width x height image at `rgba` (four bytes a pixel: R, G, B,
 * A, straight alpha; `stride` bytes from one row to the next) into a new
 * lossless bitstream. On BitstreamOk, *out points to *out_size bytes that
 * the caller releases with WebPSafeFree; on failure *out is NULL and
 * *out_size 0 (when those pointers are not null).
 * `settings` may be NULL for the defaults (effort 5).
 * Failures: BitstreamBadArgument for a null pointer, a width or height
 * below 1, a stride below width * 4 or an effort outside 0..9;
 * BitstreamUnsupported for a width or height above 16384, the format's
 * limit; BitstreamNoMemory when an allocation fails.
 */
DOVRIN_API int WebPLosslessEncode(const uint8_t* rgba, int32_t width, int32_t height,
                                  int32_t stride, const LosslessSettings* settings,
                                  uint8_t** out, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif /* DOVRIN_BITSTREAM_ENCODER_H_ */
