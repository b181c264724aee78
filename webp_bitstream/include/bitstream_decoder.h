/*
 * bitstream_decoder.h - the WebP bitstream decoder interface (libdovrin).
 *
 * libdovrin decodes one WebP image payload (a lossless "VP8L" stream, a lossy
 * "VP8 " key frame, or an "ALPH" chunk followed by a "VP8 " chunk) into a
 * pixel buffer that the caller owns. libvorlan calls it for every frame.
 *
 *   BitstreamInfo info;
 *   if (WebPGetFeaturesInternal(data, size, &info, BitstreamApiLevel) == BitstreamOk) {
 *     DecodeJob job;
 *     WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
 *     job.OutputMode = RedFirstStraight;
 *     job.CallerOwnsPixels = 1;
 *     job.PixelTarget = pixels;                      // width * height * 4 bytes
 *     job.RowStride = info.ImageWidth * 4;
 *     job.TargetSize = (uint64_t)job.RowStride * info.ImageHeight;
 *     int status = WebPDecode(data, size, &job);     // BitstreamOk on success
 *   }
 *
 * Thread safety: every function may be called from several threads at once
 * on different jobs; a decode with ThreadedDecode set may start one helper
 * thread of its own and joins it before returning.
 */
#ifndef DOVRIN_BITSTREAM_DECODER_H_
#define DOVRIN_BITSTREAM_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define DOVRIN_API
#else
#define DOVRIN_API __attribute__((visibility("default")))
#endif

/* The interface level callers pass; accepted when level >> 8 == 2. */
#define BitstreamApiLevel 0x0210

/* Statuses of WebPGetFeaturesInternal and WebPDecode. */
typedef enum BitstreamStatus {
  BitstreamOk = 0,             /* success */
  BitstreamNoMemory = 1,       /* an allocation failed */
  BitstreamBadArgument = 2,    /* null pointer, refused level, bad layout or stride */
  BitstreamCorrupt = 3,        /* the bytes are not a valid bitstream */
  BitstreamUnsupported = 4,    /* valid container, but nothing decodable (e.g. an animation given to WebPDecode) */
  BitstreamTargetTooSmall = 5, /* TargetSize or RowStride cannot hold the frame */
  BitstreamNotAnImage = 6,     /* no RIFF/WebP signature, no VP8/VP8L chunk or stream */
  BitstreamTruncated = 7,      /* the bytes end before the header (or the data) does */
  BitstreamLimitExceeded = 8   /* the frame has more pixels than DecodeJob.MaxPixels */
} BitstreamStatus;

/* Pixel layouts (DecodeJob.OutputMode). Four bytes a pixel, alpha last. */
typedef enum PixelLayout {
  RedFirstStraight = 1,       /* R, G, B, A */
  BlueFirstStraight = 3,      /* B, G, R, A */
  RedFirstPremultiplied = 7,  /* R, G, B, A with colours multiplied by alpha */
  BlueFirstPremultiplied = 8, /* B, G, R, A with colours multiplied by alpha */
  /* Layouts of this library, for tools and tests: */
  ArgbWords = 100, /* one native uint32_t per pixel, 0xAARRGGBB, straight alpha */
  YuvPlanes = 101  /* lossy only: Y plane (W x H), then U, then V
                    * ((W+1)/2 x (H+1)/2 each), packed without padding from
                    * PixelTarget; RowStride is ignored and TargetSize must
                    * hold all three planes. The planes are the decoder's
                    * output before colour conversion; alpha is not written. */
} PixelLayout;

/*
 * Premultiplied layouts store each colour c with alpha a as
 *   (c * a + 127) / 255      (integer division)
 * so a = 255 keeps c and a = 0 gives 0.
 */

/* Bitstream formats reported in BitstreamInfo.Format. */
enum { FormatUnknown = 0, FormatLossy = 1, FormatLossless = 2, FormatMixed = 3 };

/* What WebPGetFeaturesInternal reports. */
typedef struct BitstreamInfo {
  int32_t ImageWidth;   /* canvas width (from VP8X when present), 1..16384 */
  int32_t ImageHeight;  /* canvas height */
  int32_t AlphaPresent; /* 1 when the image (or VP8X flag) has alpha */
  int32_t Animated;     /* 1 for a VP8X file with the animation flag */
  int32_t Format;       /* FormatLossy, FormatLossless; FormatMixed or
                           FormatUnknown for animations */
  uint32_t Reserved[5];
} BitstreamInfo;

/* One decode request. WebPInitDecoderConfigInternal fills the defaults. */
typedef struct DecodeJob {
  int32_t OutputMode;       /* a PixelLayout; default RedFirstStraight */
  int32_t CallerOwnsPixels; /* must be 1: the decoder never allocates output */
  int32_t ThreadedDecode;   /* 1: the decoder may use one helper thread */
  int32_t RowStride;        /* bytes from one row to the next, >= width * 4 */
  uint8_t* PixelTarget;     /* the frame's top-left pixel */
  uint64_t TargetSize;      /* bytes the decoder may write from PixelTarget */
  uint32_t MaxPixels;       /* 0: no bound; otherwise the most pixels (width x
                               height) a frame may have, for callers that
                               decode files from strangers */
  uint32_t Reserved[7];
} DecodeJob;

/*
 * Reads the image header of a whole WebP file (simple or extended RIFF), of a
 * bare VP8 or VP8L bitstream, or of bytes that begin with a "VP8 " or "VP8L"
 * chunk header, and fills *info. Returns BitstreamOk when the header was
 * read, BitstreamTruncated when the bytes end before it does, and another
 * status when the bytes are not a decodable image. An animated file is
 * BitstreamOk with Animated set. Refuses (BitstreamBadArgument) a null
 * pointer or a level whose upper byte is not 2. Allocates nothing.
 */
DOVRIN_API int WebPGetFeaturesInternal(const uint8_t* data, size_t size,
                                       BitstreamInfo* info, int level);

/*
 * Fills *job with defaults (RedFirstStraight, CallerOwnsPixels 1, no
 * threads, no target, no pixel bound). Returns 0 for a null job or a refused level (upper
 * byte not 2), non-zero otherwise.
 */
DOVRIN_API int WebPInitDecoderConfigInternal(DecodeJob* job, int level);

/*
 * Decodes one frame payload: a "VP8L" or "VP8 " chunk (header included), an
 * "ALPH" chunk followed by a "VP8 " chunk, or a bare VP8/VP8L bitstream, into
 * job->PixelTarget at job->RowStride in job->OutputMode. Writes the frame's
 * rows and nothing else, never beyond TargetSize bytes; a target that cannot
 * hold the frame is refused before anything is written. On failure the
 * target may hold part of the frame. Returns BitstreamOk only when every
 * pixel was written.
 * Refused before anything is allocated or written: BitstreamLimitExceeded
 * when MaxPixels is not 0 and the frame's width x height is above it (a
 * frame of exactly MaxPixels pixels is decoded), checked as soon as the
 * image header has been read, so a frame of a few bytes that declares a
 * huge size costs nothing.
 * Refused before writing: BitstreamBadArgument for CallerOwnsPixels other
 * than 1, an unknown layout, a null PixelTarget or a RowStride <= 0 (rows
 * always go downwards from PixelTarget); BitstreamTargetTooSmall when
 * RowStride < width * 4 or TargetSize < (height - 1) * RowStride +
 * width * 4; BitstreamUnsupported for an animation or YuvPlanes on a
 * lossless frame; BitstreamTruncated when a chunk's bytes end before its
 * size field says. A whole still RIFF file is accepted too. Bytes that end
 * inside the image header, or carry a value no header may hold, get the
 * status WebPGetFeaturesInternal gives the same bytes.
 */
DOVRIN_API int WebPDecode(const uint8_t* data, size_t size, DecodeJob* job);

/* A zero-filled block of count * size bytes; null on overflow, on a zero
 * product or when memory runs out. Release with WebPSafeFree. */
DOVRIN_API void* WebPSafeCalloc(uint64_t count, uint64_t size);

/* Releases a block from WebPSafeCalloc; null is ignored. */
DOVRIN_API void WebPSafeFree(void* block);

#ifdef __cplusplus
}
#endif

#endif /* DOVRIN_BITSTREAM_DECODER_H_ */
