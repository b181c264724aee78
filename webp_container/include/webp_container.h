/*
 * webp_container.h - libvorlan: WebP containers held in memory.
 *
 * Walking the frames of a WebP file:
 *
 *   ByteSpan input = { bytes, size };                 // caller keeps the bytes alive
 *   DemuxHandle* demux = WebPDemuxInternal(&input, 0, NULL, ContainerApiLevel);
 *   FrameCursor frame;
 *   if (demux != NULL && WebPDemuxGetFrame(demux, 1, &frame)) {
 *     do {
 *       // frame.Payload: the frame's ALPH/VP8/VP8L bytes inside `bytes`
 *     } while (WebPDemuxNextFrame(&frame));
 *   }
 *   WebPDemuxDelete(demux);
 *
 * Decoding an animation into full canvases:
 *
 *   AnimDecodeSettings settings;
 *   WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
 *   AnimCompositor* anim = WebPAnimDecoderNewInternal(&input, &settings, ContainerApiLevel);
 *   uint8_t* canvas; int timestamp;
 *   while (WebPAnimDecoderHasMoreFrames(anim)) {
 *     if (!WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) break;
 *     // canvas: Width x Height RGBA pixels, valid until the next call
 *   }
 *   WebPAnimDecoderDelete(anim);
 *
 * Functions return 1 or 0, or a pointer or NULL. To learn why a call
 * failed, use the forms that report a ContainerStatus:
 *
 *   int32_t why;
 *   DemuxHandle* demux = WebPDemuxWithStatusInternal(&input, 0, NULL, &why,
 *                                                    ContainerApiLevel);
 *   // demux == NULL: why is ContainerTruncated, ContainerInvalid, ... or
 *   // a BitstreamStatus of the bitstream decoder (values below 100)
 *
 * and WebPAnimDecoderGetLastStatus after a failed WebPAnimDecoderGetNext.
 *
 * Writing an animation from whole canvases (see "Animation writer" below):
 *
 *   AnimWriter* writer = WebPAnimWriterNew(width, height, NULL);
 *   // for each canvas, in time order:
 *   WebPAnimWriterAdd(writer, rgba, width * 4, start_ms);
 *   ByteSpan file;
 *   if (WebPAnimWriterAssemble(writer, end_ms, &file)) {
 *     // file.Start, file.ByteCount: the WebP file, owned by the writer
 *   }
 *   WebPAnimWriterDelete(writer);
 *
 * Nothing here copies or writes the caller's input. A DemuxHandle may be
 * read by many threads at once; an AnimCompositor and an AnimWriter are
 * used by one thread at a time.
 */
#ifndef VORLAN_WEBP_CONTAINER_H_
#define VORLAN_WEBP_CONTAINER_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORLAN_API __attribute__((visibility("default")))

/* The interface level of this header; accepted when level >> 8 == 1. */
#define ContainerApiLevel 0x0107

/* ---- Records ------------------------------------------------------------ */

typedef struct ByteSpan {
  const uint8_t* Start;
  uint64_t ByteCount;
} ByteSpan;

typedef struct DemuxHandle DemuxHandle;       /* opaque */
typedef struct AnimCompositor AnimCompositor; /* opaque */

/*
 * Why a call of this library failed, as the ...WithStatus forms and
 * WebPAnimDecoderGetLastStatus report it. 0 is success. A value from 1 to 99
 * is a BitstreamStatus of the bitstream decoder (bitstream_decoder.h),
 * passed on unchanged: it refused the image header of the input or of a
 * frame, or a frame's data. Values from 100 on are this library's own.
 */
typedef enum ContainerStatus {
  ContainerOk = 0,
  ContainerBadArgument = 100, /* a null pointer, an empty input, a refused
                                 level or an unsupported pixel layout */
  ContainerNoMemory = 101,    /* an allocation failed */
  ContainerTruncated = 102,   /* the input ends before its container does
                                 (or has fewer than 20 bytes) and partial
                                 input was not allowed */
  ContainerNotWebP = 103,     /* neither a RIFF WebP file whose first chunk is
                                 "VP8 ", "VP8L" or "VP8X" nor a bitstream the
                                 bitstream decoder takes */
  ContainerInvalid = 104,     /* the chunks break the container's rules:
                                 sizes, order, flags, canvas, frames, or
                                 stray bytes before the container's end */
  ContainerNoFrameLeft = 105, /* WebPAnimDecoderGetNext after the last frame */
  ContainerLimitExceeded = 106, /* the input breaks a DecodeLimits bound */
  ContainerTooLarge = 107       /* the animation writer's file would pass the
                                   container's 32-bit sizes */
} ContainerStatus;

/* How far WebPDemuxInternal got. */
typedef enum DemuxProgress {
  ProgressFailed = -1,
  ProgressAwaitingHeader = 0,
  ProgressHeaderKnown = 1,
  ProgressComplete = 2
} DemuxProgress;

/* Feature flag bits (the VP8X flags byte). */
enum {
  FlagAnimated = 0x02,
  FlagXmp = 0x04,
  FlagExif = 0x08,
  FlagAlpha = 0x10,
  FlagIccProfile = 0x20
};

/* Frame disposal and blending. */
enum { DisposeLeave = 0, DisposeClear = 1 };
enum { BlendAlpha = 0, BlendOverwrite = 1 };

/* Selectors of WebPDemuxGetI. */
typedef enum DemuxQuery {
  QueryFlags = 0,
  QueryWidth = 1,
  QueryHeight = 2,
  QueryLoops = 3,
  QueryBackdrop = 4,
  QueryFrameTotal = 5
} DemuxQuery;

/* A frame, filled by the library in storage the caller provides. */
typedef struct FrameCursor {
  int32_t Index; /* 1-based frame number */
  int32_t Count; /* frames in the handle when filled */
  int32_t Left, Top, Width, Height;
  int32_t FrameDuration; /* milliseconds */
  int32_t Dispose;       /* DisposeLeave or DisposeClear */
  int32_t FullyPresent;
  ByteSpan Payload;      /* inside the caller's input */
  int32_t AlphaPresent;
  int32_t Blend;         /* BlendAlpha or BlendOverwrite */
  uint32_t Reserved[2];
  void* Owner;           /* the DemuxHandle */
} FrameCursor;

/* A metadata chunk (ICCP, EXIF, XMP or an unknown code). */
typedef struct ChunkCursor {
  int32_t Index; /* 1-based among chunks of the same code */
  int32_t Count; /* chunks of that code */
  ByteSpan Payload;
  uint32_t Reserved[6];
  void* Owner;
} ChunkCursor;

typedef struct AnimDecodeSettings {
  int32_t PixelLayout; /* 1 RGBA, 3 BGRA, 7 RGBA premultiplied, 8 BGRA premultiplied */
  int32_t Threaded;    /* let the bitstream decoder use a helper thread */
} AnimDecodeSettings;

/* Bounds a caller who decodes files from strangers sets on one compositor;
 * 0 in a field means no bound. MaxCanvasPixels bounds Width x Height of the
 * canvas; MaxTotalPixels the sum of Width x Height over all frames (the
 * pixels one pass decodes: the bound on decoding time); MaxFrames the
 * number of frames. Reserved: set to zero. */
typedef struct DecodeLimits {
  uint64_t MaxCanvasPixels;
  uint64_t MaxTotalPixels;
  uint32_t MaxFrames;
  uint32_t Reserved[5];
} DecodeLimits;

typedef struct AnimSummary {
  uint32_t Width, Height;
  uint32_t Loops;
  uint32_t Backdrop;
  uint32_t FrameTotal;
  uint32_t Reserved[4];
} AnimSummary;

/* ---- Demuxer ------------------------------------------------------------ */

/* The library version, major << 16 | minor << 8 | revision: 0x010600. */
VORLAN_API int WebPGetDemuxVersion(void);

/*
 * Parses the WebP input in *input (a RIFF file, simple or extended, or a
 * bare VP8/VP8L bitstream) and returns a new handle, or NULL.
 *
 * The handle refers to the caller's bytes, never copies or writes them:
 * keep them alive and unchanged until WebPDemuxDelete. Bytes after the end
 * the RIFF header declares are ignored.
 *
 * partial_ok: non-zero lets a RIFF input that ends early be parsed as far
 * as it goes; the handle then lists the frames read so far (only the last
 * one may be incomplete). With 0 such an input fails. A bare bitstream
 * takes no notice of it. More input means a new call on the longer buffer.
 *
 * progress_out (may be NULL) always receives a DemuxProgress:
 *   ProgressFailed          invalid input, refused level, NULL input or
 *                           Start, ByteCount 0, or an allocation failure;
 *   ProgressAwaitingHeader  fewer than 20 bytes, a first chunk that is not
 *                           "VP8 ", "VP8L" or "VP8X", or a bare bitstream
 *                           whose header has not fully arrived (all with
 *                           NULL), or a partial handle without a canvas yet;
 *   ProgressHeaderKnown     a partial handle whose canvas is known;
 *   ProgressComplete        the whole input was parsed.
 *
 * level: pass ContainerApiLevel; any level with level >> 8 == 1 is
 * accepted, others fail as a NULL input does.
 *
 * Free the handle with WebPDemuxDelete. The handle never changes, so any
 * number of threads may read it at once.
 */
VORLAN_API DemuxHandle* WebPDemuxInternal(const ByteSpan* input,
                                          int32_t partial_ok,
                                          int32_t* progress_out,
                                          int32_t level);

/*
 * WebPDemuxInternal that also tells why it returned NULL. status_out (may be
 * NULL) always receives a ContainerStatus: ContainerOk with a handle
 * (partial ones included); otherwise ContainerBadArgument,
 * ContainerNoMemory, ContainerTruncated (fewer than 20 bytes, or a cut RIFF
 * input without partial_ok), ContainerNotWebP (also for an input without a
 * RIFF header that the bitstream decoder does not take for a bitstream),
 * ContainerInvalid, or the BitstreamStatus with which the bitstream decoder
 * refused a frame's image header, a RIFF WebP input whose RIFF size is out
 * of range, or a bitstream whose header has not fully arrived
 * (BitstreamTruncated). The other arguments, the result and progress_out
 * are those of WebPDemuxInternal.
 */
VORLAN_API DemuxHandle* WebPDemuxWithStatusInternal(const ByteSpan* input,
                                                    int32_t partial_ok,
                                                    int32_t* progress_out,
                                                    int32_t* status_out,
                                                    int32_t level);

/*
 * One value of the handle, chosen by a DemuxQuery:
 *   QueryFlags       VP8X flags byte (FlagAlpha only, for simple files and
 *                    bare bitstreams whose image has alpha);
 *   QueryWidth/QueryHeight  canvas size, 0xFFFFFFFF while unknown;
 *   QueryLoops       ANIM loop count (0 = forever), 1 without ANIM;
 *   QueryBackdrop    ANIM background colour, its four stored bytes read as
 *                    a little-endian number; 0xFFFFFFFF without ANIM;
 *   QueryFrameTotal  frames listed.
 * Returns 0 for a NULL handle or any other selector.
 */
VORLAN_API uint32_t WebPDemuxGetI(const DemuxHandle* demux, uint32_t query);

/*
 * Fills *cursor with frame frame_number (1-based; 0 = the last frame).
 * The cursor is first cleared and bound to demux (even a NULL one), so after
 * a failure WebPDemuxNextFrame yields frame 1. Payload covers the frame's
 * ALPH chunk (if any) and its VP8/VP8L chunk, headers included, or the
 * whole input for a bare bitstream: the bytes WebPDecode takes. Returns 1,
 * or 0 for a NULL cursor or handle or no such frame. The cursor owns
 * nothing and is valid while the handle is.
 */
VORLAN_API int WebPDemuxGetFrame(const DemuxHandle* demux, int32_t frame_number,
                                 FrameCursor* cursor);

/* Move *cursor to the next / previous frame. Return 1 when moved; 0 (and the
 * cursor unchanged) at the last / first frame, for a NULL cursor or one
 * bound to no handle. */
VORLAN_API int WebPDemuxNextFrame(FrameCursor* cursor);
VORLAN_API int WebPDemuxPrevFrame(FrameCursor* cursor);

/* Has no effect: cursors hold no resources. Accepts NULL. */
VORLAN_API void WebPDemuxReleaseIterator(FrameCursor* cursor);

/*
 * Fills *cursor with the chunk_number-th (1-based; 0 = the last) stored
 * metadata chunk whose code equals the four bytes at fourcc (matched as raw
 * bytes: "XMP " has a trailing space). Stored are ICCP, EXIF and XMP chunks
 * of extended files whose feature flag is set, and chunks of unknown codes;
 * image and animation chunks are never found. Payload is the chunk's data
 * without header and pad byte. The cursor is cleared and bound to demux
 * first. Returns 1, or 0 when there is no such chunk or an argument is NULL.
 */
VORLAN_API int WebPDemuxGetChunk(const DemuxHandle* demux,
                                 const char fourcc[4], int32_t chunk_number,
                                 ChunkCursor* cursor);

/* Move *cursor to the next / previous chunk of the same code, skipping chunks
 * of other codes. Return 1 when moved; 0 (cursor unchanged) at either end,
 * for NULL, or for a cursor that holds no chunk. */
VORLAN_API int WebPDemuxNextChunk(ChunkCursor* cursor);
VORLAN_API int WebPDemuxPrevChunk(ChunkCursor* cursor);

/* Has no effect: cursors hold no resources. Accepts NULL. */
VORLAN_API void WebPDemuxReleaseChunkIterator(ChunkCursor* cursor);

/* Frees the handle and its lists; NULL is ignored. The caller's input is
 * not touched. Cursors filled from the handle must not be used afterwards. */
VORLAN_API void WebPDemuxDelete(DemuxHandle* demux);

/* ---- Animation decoder -------------------------------------------------- */
/*
 * An AnimCompositor decodes a complete WebP file, animated or still, into one
 * full canvas per frame. It is used by one thread at a time; separate
 * compositors are independent, also over the same input. The input is not
 * copied: the caller keeps it alive and unchanged until the compositor is
 * deleted. The canvas starts transparent black; the background colour and
 * loop count are only reported, never applied.
 */

/* Fills *settings with the defaults: PixelLayout RedFirstStraight, Threaded
 * 0. Writes nothing else. Returns 1, or 0 for a null record or a level whose
 * value >> 8 is not 1. */
VORLAN_API int WebPAnimDecoderOptionsInitInternal(AnimDecodeSettings* settings,
                                                  int32_t level);

/* Creates a compositor over the complete file in *input. `settings` may be
 * null (RedFirstStraight, no threads); its PixelLayout must be 1, 3, 7 or 8.
 * Returns null for a null input, a refused level, an unsupported layout, an
 * input the bitstream decoder's header query does not accept, an input the
 * demuxer refuses or that is incomplete, or when memory runs out; nothing
 * stays allocated then. Release with WebPAnimDecoderDelete. */
VORLAN_API AnimCompositor* WebPAnimDecoderNewInternal(
    const ByteSpan* input, const AnimDecodeSettings* settings, int32_t level);

/* WebPAnimDecoderNewInternal that also tells why it returned null.
 * status_out (may be null) always receives a ContainerStatus: ContainerOk
 * with a compositor; ContainerBadArgument for a null input, a refused level
 * or an unsupported layout; ContainerNoMemory; ContainerNotWebP; the
 * BitstreamStatus with which the bitstream decoder's header query refused
 * the input; or what WebPDemuxWithStatusInternal reports for the input as a
 * complete file (ContainerTruncated for a cut one). */
VORLAN_API AnimCompositor* WebPAnimDecoderNewWithStatusInternal(
    const ByteSpan* input, const AnimDecodeSettings* settings,
    int32_t* status_out, int32_t level);

/* WebPAnimDecoderNewInternal with the caller's bounds (see DecodeLimits;
 * null bounds nothing), all checked before the canvases are allocated: the
 * canvas size right after the header query, before anything is allocated;
 * the frame count and the frames' pixels once the demuxer has listed the
 * frames. An input that breaks one gives null, and nothing stays allocated.
 * An input exactly at a bound is decoded. Each pass after
 * WebPAnimDecoderReset decodes the same frames again; a caller bounding
 * time counts its resets. */
VORLAN_API AnimCompositor* WebPAnimDecoderNewLimited(const ByteSpan* input,
                                                     const AnimDecodeSettings* settings,
                                                     const DecodeLimits* limits,
                                                     int32_t level);

/* WebPAnimDecoderNewLimited that also tells why it returned null, as
 * WebPAnimDecoderNewWithStatusInternal does, with ContainerLimitExceeded for
 * an input that breaks one of the bounds. */
VORLAN_API AnimCompositor* WebPAnimDecoderNewLimitedWithStatus(
    const ByteSpan* input, const AnimDecodeSettings* settings, const DecodeLimits* limits,
    int32_t* status_out, int32_t level);

/* Copies canvas size, loop count, background colour and frame count into
 * *info (reserved words zero). Returns 1, or 0 when either pointer is null. */
VORLAN_API int WebPAnimDecoderGetInfo(const AnimCompositor* anim,
                                      AnimSummary* info);

/* Decodes the next frame and composites it. On success stores the canvas
 * (Width x Height pixels of 4 bytes in the chosen layout, rows of Width * 4
 * bytes) in *canvas_out and the frame's end time in milliseconds (the sum of
 * the durations so far) in *timestamp_out, and returns 1. The canvas belongs
 * to the compositor: always the same pointer, valid until
 * WebPAnimDecoderDelete, its bytes replaced by the next call. Returns 0 and
 * stores nothing for a null argument or when no frame is left. Returns 0 when
 * the frame fails to decode; the canvas bytes may then have changed, but the
 * compositor's state has not, so the next call tries the same frame again.
 * The canvases are allocated once at creation; only the bitstream decoder
 * may take working memory of its own while it decodes a frame. */
VORLAN_API int WebPAnimDecoderGetNext(AnimCompositor* anim, uint8_t** canvas_out,
                                      int32_t* timestamp_out);

/* Why the last WebPAnimDecoderGetNext on this compositor returned 0, as a
 * ContainerStatus: ContainerNoFrameLeft after the last frame,
 * ContainerBadArgument for a null canvas_out or timestamp_out,
 * ContainerInvalid for a frame that does not lie on the canvas, or the
 * BitstreamStatus with which the bitstream decoder refused the frame.
 * ContainerOk when that call returned 1 or none was made yet;
 * ContainerBadArgument for a null compositor. */
VORLAN_API int32_t WebPAnimDecoderGetLastStatus(const AnimCompositor* anim);

/* 1 while a frame is left to deliver, 0 after the last one or for null. */
VORLAN_API int WebPAnimDecoderHasMoreFrames(const AnimCompositor* anim);

/* Rewinds to frame 1 with the timestamp sum back at 0. Null is ignored. */
VORLAN_API void WebPAnimDecoderReset(AnimCompositor* anim);

/* The compositor's own demuxer, for queries and cursors; it stays owned by
 * the compositor and must not be deleted by the caller. Null for null. */
VORLAN_API const DemuxHandle* WebPAnimDecoderGetDemuxer(
    const AnimCompositor* anim);

/* Releases the compositor, its demuxer and its canvases. Null is ignored. */
VORLAN_API void WebPAnimDecoderDelete(AnimCompositor* anim);

/* ---- Animation writer ---------------------------------------------------- */
/*
 * An AnimWriter makes a WebP file of lossless frames from whole canvases
 * handed in one after another with their start times. The animation decoder
 * above, in the RedFirstStraight layout, gives back every canvas byte for
 * byte (any colour under any alpha, colours under alpha 0 included), each
 * with the end time the next start implies, counted from the first start.
 *
 * Per frame the writer stores only the rectangle that changed (widened by a
 * pixel where the container's even offsets need it) and chooses, among the
 * ways that reproduce the canvas exactly, the one that encodes smallest:
 * whether the previous frame's rectangle is cleared after it is shown,
 * whether the frame is blended over what lies under it, and whether pixels
 * that did not change are stored as they are or as transparent pixels that
 * let the canvas under them show. Blending is used only where the result is
 * exact: pixels it draws are opaque, pixels it leaves are fully transparent.
 *
 * A canvas identical to the previous one only lengthens the previous frame.
 * A frame may last 0 ms: it is still written, and delivered. A frame that
 * lasts longer than the container's 24-bit duration (16777215 ms) goes on
 * in frames that repeat the same canvas. When only one frame is left after
 * merging, the file is a plain still image (no loop count, no duration).
 *
 * Canvases are 1 to 16384 pixels a side, the most a lossless frame holds.
 * The writer keeps a copy of the last canvas and the encoded frames; each
 * WebPAnimWriterAdd encodes the new frame at once, so its time follows the
 * area that changed. A writer is used by one thread at a time; separate
 * writers are independent.
 *
 * Results are 1 or 0 (or a pointer or NULL); WebPAnimWriterGetLastStatus
 * tells why the last call on a writer failed.
 */

typedef struct AnimWriter AnimWriter; /* opaque */

typedef struct AnimWriterSettings {
  uint32_t Loops;       /* loop count of the ANIM chunk: 0 forever, at most 65535 */
  uint32_t Backdrop;    /* background colour of the ANIM chunk, its four bytes
                           as a little-endian number (reported by decoders,
                           never painted) */
  int32_t Effort;       /* the lossless encoder's effort, 0 fastest .. 9 smallest */
  uint32_t Reserved[5]; /* ignored; set to 0 */
} AnimWriterSettings;

/* A new writer for canvases of canvas_width x canvas_height pixels, or NULL.
 * `settings` may be NULL: loop forever, background 0, effort 5. Fails for a
 * width or height of 0 (ContainerBadArgument), above 16384
 * (BitstreamUnsupported, the lossless format's limit), settings out of range
 * (ContainerBadArgument) and when memory runs out (ContainerNoMemory).
 * Release with WebPAnimWriterDelete. */
VORLAN_API AnimWriter* WebPAnimWriterNew(uint32_t canvas_width, uint32_t canvas_height,
                                         const AnimWriterSettings* settings);

/* WebPAnimWriterNew that also tells why it returned NULL: status_out (may be
 * NULL) always receives a ContainerStatus or BitstreamStatus, ContainerOk
 * with a writer. */
VORLAN_API AnimWriter* WebPAnimWriterNewWithStatus(uint32_t canvas_width,
                                                   uint32_t canvas_height,
                                                   const AnimWriterSettings* settings,
                                                   int32_t* status_out);

/* Adds the canvas shown from start_ms on: canvas_width x canvas_height
 * pixels of four bytes R, G, B, A (straight alpha), rows `stride` bytes
 * apart. The writer copies what it needs; the caller's bytes may change
 * after the call. Returns 1, or 0 with the writer unchanged for a NULL
 * writer or canvas, a stride below canvas_width * 4, a start before the
 * previous one or more than 2^31 - 1 ms after the first one, a writer
 * already assembled (all ContainerBadArgument), when memory runs out
 * (ContainerNoMemory) or when the encoder fails (its BitstreamStatus). */
VORLAN_API int WebPAnimWriterAdd(AnimWriter* writer, const uint8_t* rgba_canvas,
                                 size_t stride, int32_t start_ms);

/* Ends the animation at end_ms (the last canvas lasts end_ms minus its
 * start) and lays out the file. On success stores the file in *out and
 * returns 1: out->Start belongs to the writer and stays valid until
 * WebPAnimWriterDelete; the writer takes no more canvases. Returns 0 with
 * the writer unchanged (a later call may succeed) for a NULL argument, no
 * canvas added, end_ms before the last start or more than 2^31 - 1 ms after
 * the first one, a writer already assembled (all ContainerBadArgument),
 * when memory runs out (ContainerNoMemory), when the encoder fails (its
 * BitstreamStatus; a single frame is encoded here), or for a file that
 * would pass the container's 32-bit sizes (ContainerTooLarge). */
VORLAN_API int WebPAnimWriterAssemble(AnimWriter* writer, int32_t end_ms, ByteSpan* out);

/* Why the last WebPAnimWriterAdd or WebPAnimWriterAssemble on this writer
 * returned 0, as above; ContainerOk when it returned 1 or none was made
 * yet; ContainerBadArgument for a NULL writer. */
VORLAN_API int32_t WebPAnimWriterGetLastStatus(const AnimWriter* writer);

/* Releases the writer, its frames and the assembled file. NULL is ignored. */
VORLAN_API void WebPAnimWriterDelete(AnimWriter* writer);

#ifdef __cplusplus
}
#endif

#endif /* VORLAN_WEBP_CONTAINER_H_ */
