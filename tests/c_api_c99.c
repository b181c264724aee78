/* Every public header, compiled as strict C99: no C++ may leak into them. */
#include "bitstream_decoder.h"
#include "bitstream_encoder.h"
#include "gif_codec.h"
#include "webp_container.h"

#include <stdio.h>
#include <string.h>

/* Returns 1 at the first check that fails and 0 once all pass, so the exit status alone reports
   the result. */
int main(void) {
  const char* message = GifErrorString(GifDecNotGif);
  ByteSpan span = {NULL, 0};
  FrameCursor frame;
  AnimDecodeSettings settings;
  LosslessSettings lossless;
  GifLimits gif_limits;
  DecodeLimits webp_limits;
  DecodeJob job;
  int32_t why = ContainerOk;
  AnimWriterSettings writer_settings;
  AnimWriter* writer;
  uint8_t* stream = NULL;
  size_t stream_size = 0;
  const uint8_t pixel[4] = {1, 2, 3, 4};
  /* The settings structs are zeroed before use, so every field the test does not set holds zero. */
  memset(&frame, 0, sizeof frame);
  memset(&lossless, 0, sizeof lossless);
  lossless.Effort = 0;
  if (WebPLosslessEncode(pixel, 1, 1, 4, &lossless, &stream, &stream_size) != BitstreamOk) return 1;
  /* The encoder must hand back a buffer of at least five bytes whose first byte has the expected
     fixed value. */
  if (stream == NULL || stream_size < 5 || stream[0] != 0x2F) return 1;
  WebPSafeFree(stream);
  if (message == NULL || strcmp(message, "Data is not in GIF format") != 0) return 1;
  /* An empty span and null inputs must be refused with NULL rather than a demuxer or decoder. */
  if (WebPDemuxInternal(&span, 0, NULL, ContainerApiLevel) != NULL) return 1;
  if (GifAnimDecoderNew(NULL, 0, GifAnimRgba, NULL) != NULL) return 1;
  memset(&gif_limits, 0, sizeof gif_limits);
  gif_limits.MaxImages = 1;
  if (GifAnimDecoderNewLimited(NULL, 0, GifAnimRgba, &gif_limits, NULL) != NULL) return 1;
  memset(&webp_limits, 0, sizeof webp_limits);
  webp_limits.MaxCanvasPixels = 1;
  if (WebPAnimDecoderNewLimited(NULL, NULL, &webp_limits, ContainerApiLevel) != NULL) return 1;
  /* The status form must also say why: a NULL result with why still ContainerOk fails the test. */
  if (WebPAnimDecoderNewLimitedWithStatus(&span, NULL, NULL, &why, ContainerApiLevel) != NULL ||
      why == ContainerOk) {
    return 1;
  }
  if (!WebPInitDecoderConfigInternal(&job, BitstreamApiLevel) || job.MaxPixels != 0) return 1;
  if (!WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel)) return 1;
  if (settings.PixelLayout != RedFirstStraight) return 1;
  memset(&writer_settings, 0, sizeof writer_settings);
  writer_settings.Effort = 0;
  writer = WebPAnimWriterNew(1, 1, &writer_settings);
  if (writer == NULL || !WebPAnimWriterAdd(writer, pixel, 4, 0)) return 1;
  /* The span that served as empty input now receives the assembled file, which must be at least 20
     bytes long. */
  if (!WebPAnimWriterAssemble(writer, 10, &span) || span.ByteCount < 20) return 1;
  if (WebPAnimWriterGetLastStatus(writer) != ContainerOk) return 1;
  WebPAnimWriterDelete(writer);
  printf("C99 view of the public headers works\n");
  return 0;
}
