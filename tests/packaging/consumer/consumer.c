/* A program outside the project that uses the installed libraries: writes a
 * small GIF to memory and reads it back, then decodes every frame of the
 * WebP file named on the command line. Exit 0 when everything matches. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gif_codec.h"
#include "webp_container.h"

/* One static instance serves as both the GIF writer's sink and the reader's source. size counts
   the bytes written so far and pos is the read position. Both reach these callbacks through
   gif->UserContext. */
typedef struct Buffer {
  GifByte bytes[4096];
  int size, pos;
} Buffer;

/* Appends at size and returns the count taken. It returns 0 and copies nothing when count is
   negative or would pass the 4096 bytes; for example, size 4090 with count 10 is refused. */
static int WriteToBuffer(GifFile* gif, const GifByte* src, int count) {
  Buffer* b = (Buffer*)gif->UserContext;
  if (count < 0 || count > (int)sizeof b->bytes - b->size) return 0;
  memcpy(b->bytes + b->size, src, (size_t)count);
  b->size += count;
  return count;
}

/* Copies no more than what lies between pos and size. For example, size 100, pos 96 and count 10
   give 4, and at the end it gives 0. */
static int ReadFromBuffer(GifFile* gif, GifByte* dest, int count) {
  Buffer* b = (Buffer*)gif->UserContext;
  int n = b->size - b->pos < count ? b->size - b->pos : count;
  memcpy(dest, b->bytes + b->pos, (size_t)n);
  b->pos += n;
  return n;
}

static int GifRoundTrip(void) {
  /* Static, so size and pos start at zero and the 4096 bytes stay off the stack. */
  static Buffer buffer;
  GifRgb colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  GifByte rows[2][3] = {{0, 1, 2}, {3, 2, 1}};
  int err = 0, ok = 1, r;
  GifColorMap* map = GifMakeMapObject(4, colors);
  GifFile* out = EGifOpen(&buffer, WriteToBuffer, &err);
  GifFile* in;
  if (map == NULL || out == NULL) return 0;
  /* 3x2 screen, colour resolution 8, background index 0, with the four-colour global map. */
  ok &= EGifPutScreenDesc(out, 3, 2, 8, 0, map) == GifOk;
  /* The image covers the whole screen, is not interlaced and has no local map, so its indices
     refer to the global map. */
  ok &= EGifPutImageDesc(out, 0, 0, 3, 2, false, NULL) == GifOk;
  /* ok is combined with &=, so every later step still runs after a failure and only the total
     counts. */
  for (r = 0; r < 2; r++) ok &= EGifPutLine(out, rows[r], 3) == GifOk;
  ok &= EGifCloseFile(out, &err) == GifOk;
  GifFreeMapObject(map);
  if (!ok) return 0;

  in = DGifOpen(&buffer, ReadFromBuffer, &err);
  if (in == NULL) return 0;
  /* Needs one image whose pixels are the two rows in order (0 1 2, then 3 2 1), and map entry 3
     must still be pure blue. */
  ok = DGifSlurp(in) == GifOk && in->ImageTotal == 1 &&
       memcmp(in->Images[0].Pixels, "\0\1\2\3\2\1", 6) == 0 &&
       in->GlobalColorMap != NULL && in->GlobalColorMap->Entries[3].Blue == 255;
  DGifCloseFile(in, &err);
  printf("gif: %d bytes, round trip %s\n", buffer.size, ok ? "ok" : "FAILED");
  return ok;
}

static int WebPFrames(const char* path) {
  FILE* f = fopen(path, "rb");
  long size;
  uint8_t* bytes;
  ByteSpan input;
  AnimDecodeSettings settings;
  AnimCompositor* anim;
  AnimSummary info;
  int frames = 0, ok;
  /* An empty file, or ftell failing with -1, gives size <= 0 and is refused. */
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) <= 0) return 0;
  rewind(f);
  bytes = (uint8_t*)malloc((size_t)size);
  if (bytes == NULL || fread(bytes, 1, (size_t)size, f) != (size_t)size) return 0;
  fclose(f);
  input.Start = bytes;
  input.ByteCount = (uint64_t)size;
  WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
  anim = WebPAnimDecoderNewInternal(&input, &settings, ContainerApiLevel);
  /* GetInfo is called only when the decoder was created. */
  ok = anim != NULL && WebPAnimDecoderGetInfo(anim, &info);
  while (ok && WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas;
    int32_t timestamp;
    if (!WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) ok = 0;
    else frames++;
  }
  /* A file counts as good only if every frame decoded and their number matches the header; for
     example, 3 decoded with FrameTotal 3 passes, and 0 never does. */
  ok = ok && frames > 0 && (uint32_t)frames == info.FrameTotal;
  printf("webp: %d frames of %ux%u, %s\n", frames, ok ? info.Width : 0,
         ok ? info.Height : 0, ok ? "ok" : "FAILED");
  WebPAnimDecoderDelete(anim);
  free(bytes);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer FILE.webp\n");
    return 2;
  }
  /* && stops early, so the WebP file is read only after the GIF round trip passes. Exit status is
     0 on success, 1 on failure and 2 on bad usage. */
  return GifRoundTrip() && WebPFrames(argv[1]) ? 0 : 1;
}
