/*
 * gif_codec.h - libquillet: reading and writing GIF87a/GIF89a streams.
 *
 * Reading a whole file:
 *
 *   int err = 0;
 *   GifFile* gif = DGifOpenFileName("in.gif", &err);
 *   if (gif == NULL) { fprintf(stderr, "%s\n", GifErrorString(err)); return; }
 *   if (DGifSlurp(gif) == GifFail) fprintf(stderr, "%s\n", GifErrorString(gif->ErrorCode));
 *   for (int i = 0; i < gif->ImageTotal; i++) {
 *     const GifSavedImage* image = &gif->Images[i];   // image->Pixels: W x H indices
 *   }
 *   DGifCloseFile(gif, &err);                          // frees the whole model
 *
 * Writing a whole model (for example one just read):
 *
 *   GifFile* out = EGifOpenFileName("out.gif", false, &err);
 *   ... fill out->ScreenWidth, GlobalColorMap, Images, ImageTotal ...
 *   EGifSpew(out, &err);                               // writes, frees model and handle
 *
 * Showing an animation as whole canvases, frame by frame: GifAnimDecoderNew
 * and the animation decoder's section at the end of this header.
 *
 * Conventions: operations return GifOk (1) or GifFail (0), or a pointer or
 * NULL. A failing operation on a handle stores a GifStatus in its ErrorCode;
 * the opens, the closes and EGifSpew report through an optional int pointer.
 * Memory comes from malloc/calloc/realloc and goes back through free; every
 * object owns what it points to. A handle is used by one thread at a time;
 * different handles may be used on different threads. GifQuantizeBuffer uses
 * process-wide state: its calls must not overlap.
 */
#ifndef QUILLET_GIF_CODEC_H_
#define QUILLET_GIF_CODEC_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUILLET_API __attribute__((visibility("default")))

/* ---- Results and status codes ------------------------------------------ */

#define GifOk 1
#define GifFail 0

typedef enum GifStatus {
  GifSucceeded = 0,
  GifDecOpenFailed = 101,   /* "Failed to open given file" */
  GifDecReadFailed = 102,   /* "Failed to read from given file" */
  GifDecNotGif = 103,       /* "Data is not in GIF format" */
  GifDecNoScreenDesc = 104, /* "No screen descriptor detected" */
  GifDecNoImageDesc = 105,  /* "No Image Descriptor detected" */
  GifDecNoColorMap = 106,   /* "Neither global nor local color map" */
  GifDecWrongRecord = 107,  /* "Wrong record type detected" */
  GifDecDataTooBig = 108,   /* "Number of pixels bigger than width * height" */
  GifDecOutOfMemory = 109,  /* "Failed to allocate required memory" */
  GifDecCloseFailed = 110,  /* "Failed to close given file" */
  GifDecNotReadable = 111,  /* "Given file was not opened for read" */
  GifDecImageDefect = 112,  /* "Image is defective, decoding aborted" */
  GifDecEofTooSoon = 113,   /* "Image EOF detected before image complete" */
  GifDecLimitExceeded = 114,/* "Image exceeds a limit set by the caller" */
  GifEncOpenFailed = 201,   /* "Failed to open given file" */
  GifEncWriteFailed = 202,  /* "Failed to write to given file" */
  GifEncHasScreenDesc = 203,/* "Screen descriptor has already been set" */
  GifEncHasImageDesc = 204, /* "Image descriptor is still active" */
  GifEncNoColorMap = 205,   /* "Neither global nor local color map" */
  GifEncDataTooBig = 206,   /* "Number of pixels bigger than width * height" */
  GifEncOutOfMemory = 207,  /* "Failed to allocate required memory" */
  GifEncDiskFull = 208,     /* "Write failed (disk full?)" */
  GifEncCloseFailed = 209,  /* "Failed to close given file" */
  GifEncNotWritable = 210   /* "Given file was not opened for write" */
} GifStatus;

/* ---- Constants ---------------------------------------------------------- */

typedef enum GifRecordType {
  GifRecordUndefined = 0,
  GifRecordScreenDesc = 1,
  GifRecordImageDesc = 2,
  GifRecordExtension = 3,
  GifRecordTerminate = 4
} GifRecordType;

/* Extension function codes (label bytes). */
#define GifExtContinuation 0x00
#define GifExtPlainText 0x01
#define GifExtGraphicsControl 0xF9
#define GifExtComment 0xFE
#define GifExtApplication 0xFF

/* Disposal methods of a graphic control extension (4 to 7 pass through). */
#define GifDisposeUnspecified 0
#define GifDisposeKeep 1
#define GifDisposeToBackground 2
#define GifDisposeToPrevious 3

#define GifNoTransparentIndex (-1)

/* Bits of the private state's Flags. */
#define GifStateWrite 0x01
#define GifStateScreen 0x02
#define GifStateImage 0x04
#define GifStateRead 0x08

/* LZW constants. */
#define LzwMaxCode 4095
#define LzwFlushRequest 4096
#define LzwFirstCode 4097
#define LzwNoSuchCode 4098

/* Interlaced rows: pass p covers rows InterlacedOffset[p],
 * + InterlacedJumps[p], ... below the image height. */
static const int InterlacedOffset[4] = {0, 4, 2, 1};
static const int InterlacedJumps[4] = {8, 8, 4, 2};

/* ---- Records ------------------------------------------------------------ */

typedef uint8_t GifByte;

/* One colour-table entry. */
typedef struct GifRgb {
  GifByte Red, Green, Blue;
} GifRgb;

/* A colour table; made by GifMakeMapObject, freed by GifFreeMapObject. */
typedef struct GifColorMap {
  int EntryCount; /* a power of two */
  int Depth;      /* smallest n with 2^n >= EntryCount */
  bool Sorted;    /* the stream's sort flag */
  GifRgb* Entries;
} GifColorMap;

typedef struct GifImageDescriptor {
  int LeftPosition, TopPosition, Width, Height;
  bool Interlaced;
  GifColorMap* LocalColorMap; /* or NULL */
} GifImageDescriptor;

/* One data sub-block of an extension. FunctionCode is the label on the
 * first block of an extension and GifExtContinuation (0) on the rest. */
typedef struct GifExtensionBlock {
  int Length;
  GifByte* Data;
  int FunctionCode;
} GifExtensionBlock;

typedef struct GifSavedImage {
  GifImageDescriptor Descriptor;
  GifByte* Pixels; /* Width x Height indices, display order, or NULL */
  int ExtensionCount;
  GifExtensionBlock* Extensions; /* blocks that preceded the image, or NULL */
} GifSavedImage;

typedef struct GifGraphicsControl {
  int Disposal;         /* 0..7 */
  bool WaitForInput;    /* user-input flag */
  int DelayCentiseconds;/* 0..65535 */
  int TransparentIndex; /* 0..255 or GifNoTransparentIndex */
} GifGraphicsControl;

typedef struct GifCodecState GifCodecState; /* private */

/* The handle of one stream being read or written. Allocated by the opens,
 * freed by the closes (or EGifSpew); never allocated by callers. */
typedef struct GifFile {
  int ScreenWidth, ScreenHeight;
  int ColorResolution; /* 1..8 */
  int BackgroundIndex;
  GifByte PixelAspect;
  GifColorMap* GlobalColorMap;
  int ImageTotal;
  GifImageDescriptor CurrentImage;
  GifSavedImage* Images;
  int TrailingExtensionCount;
  GifExtensionBlock* TrailingExtensions;
  int ErrorCode;
  void* UserContext;
  GifCodecState* Internal;
} GifFile;

/* Caller input: store at most `count` bytes at `dest`, return how many. */
typedef int (*GifReadFn)(GifFile* gif, GifByte* dest, int count);
/* Caller output: write `count` bytes from `src`, return how many. */
typedef int (*GifWriteFn)(GifFile* gif, const GifByte* src, int count);

/* Encoder dictionary: 8192 entries of (key << 12 | code). */
typedef struct GifCodeHashTable {
  uint32_t HTable[8192];
} GifCodeHashTable;

/* ---- Shared helpers ----------------------------------------------------- */

/* The fixed English message of a decoder (101..113) or encoder (201..210)
 * status; NULL for every other value (GifSucceeded included). Static text,
 * never freed; keeps no state. */
QUILLET_API const char* GifErrorString(int status);

/* realloc(ptr, count * size) with an overflow check: a block of count x
 * size bytes holding the old contents, or NULL. A count or size of 0
 * returns NULL and leaves `ptr` untouched (not freed, errno unchanged); a
 * product that does not fit in 64 bits returns NULL with errno = ENOMEM. On
 * exhaustion `ptr` stays valid. The caller frees the result with free. */
QUILLET_API void* openbsd_reallocarray(void* ptr, uint64_t count, uint64_t size);

/* ---- Model primitives --------------------------------------------------- */

/* Bits needed to index n colours: the smallest b >= 1 with n <= 2^b,
 * capped at 9 (so 1 for n <= 2, including 0 and negatives; 9 above 256).
 * Never fails. */
QUILLET_API int GifBitSize(int n);

/* A new colour map of `count` entries, copied from `colors` (count triples)
 * or all black when `colors` is NULL; Depth = GifBitSize(count), Sorted
 * false. `count` must be 2, 4, ..., 256 or 512 (512 is the working size of
 * a map union). NULL for any other count or when memory is short; nothing
 * is left allocated then. The caller owns the map: free it with
 * GifFreeMapObject. */
QUILLET_API GifColorMap* GifMakeMapObject(int count, const GifRgb* colors);

/* Frees a map and its entries; NULL is ignored. */
QUILLET_API void GifFreeMapObject(GifColorMap* map);

/* Appends one block to the extension list whose count and array are
 * *count and *blocks (for example &image->ExtensionCount and
 * &image->Extensions). The array grows by exactly one element and may move.
 * The new block gets `function_code` unchecked, `length`, and its own Data
 * buffer of `length` bytes: a copy of `data`, or left for the caller to
 * fill when `data` is NULL. When *blocks is NULL a fresh one-block list is
 * started (a stale *count is reset to 0).
 * GifFail when memory is short: if the array could not grow the list is
 * unchanged; if only Data could not be had, the block stays counted with
 * Data NULL (the list is still releasable by GifFreeExtensions but must
 * not be written out). Also GifFail, list unchanged, for a `length` above
 * INT_MAX, which Length cannot hold. Sets no ErrorCode. */
QUILLET_API int GifAddExtensionBlock(int* count, GifExtensionBlock** blocks,
                                     int function_code, unsigned int length,
                                     const GifByte* data);

/* Frees every block's Data and the array of the list (*count, *blocks),
 * then sets *blocks NULL and *count 0. When *blocks is already NULL nothing
 * happens (*count is left as it is). */
QUILLET_API void GifFreeExtensions(int* count, GifExtensionBlock** blocks);

/* Releases the last counted image of gif->Images (its local map, raster
 * and extension list) and decrements ImageTotal. The array keeps its size;
 * the slot is reused by the next append. NULL, an absent Images array or
 * ImageTotal 0 do nothing. */
QUILLET_API void FreeLastSavedImage(GifFile* gif);

/* Releases every saved image (local maps, rasters, extension lists), frees
 * the Images array and sets Images NULL, ImageTotal 0. TrailingExtensions
 * are not touched. NULL is ignored. */
QUILLET_API void GifFreeSavedImages(GifFile* gif);

/* ---- Decoder ------------------------------------------------------------ */

/* Decoder calling order: an open, then DGifGetRecordType in a loop; for an
 * image DGifGetImageDesc (or DGifGetImageHeader) and then its data, read
 * completely by DGifGetLine/DGifGetPixel, or DGifGetCode + DGifGetCodeNext,
 * or DGifGetLZCodes; for an extension DGifGetExtension, then
 * DGifGetExtensionNext until it yields NULL; at GifRecordTerminate,
 * DGifCloseFile. Or DGifSlurp after the open to read everything at once.
 * Operations on a handle not opened for reading fail with
 * GifDecNotReadable (111); every failure stores its status in ErrorCode. */

/* Opens a file read-only and reads the header, the logical screen
 * descriptor and the global colour table. NULL on failure, with the status
 * in *error (ignored when NULL): GifDecOpenFailed (101) when the file cannot
 * be opened, otherwise as DGifOpenFileHandle. The error is not written on
 * success. Release the handle (and everything read into it) with
 * DGifCloseFile. */
QUILLET_API GifFile* DGifOpenFileName(const char* file_name, int* error);

/* As DGifOpenFileName on an open descriptor, read through a buffered
 * stream. The descriptor always passes to the library: the handle closes it
 * at DGifCloseFile, and every failing open closes it before returning NULL.
 * Failures: GifDecOutOfMemory (109), GifDecOpenFailed (101) when no stream
 * can be made over the descriptor, GifDecReadFailed (102) for a short
 * header, GifDecNotGif (103) when it does not start with "GIF",
 * GifDecNoScreenDesc (104) when the screen descriptor or global colour
 * table cannot be read. */
QUILLET_API GifFile* DGifOpenFileHandle(int fd, int* error);

/* As DGifOpenFileHandle, reading through `read_fn`; `user_data` is stored in
 * UserContext before the first read so the function can find its input.
 * Nothing of the caller's is ever closed. Failures as DGifOpenFileHandle
 * (no 101); a NULL read_fn gives GifDecReadFailed (102) at once. */
QUILLET_API GifFile* DGifOpen(void* user_data, GifReadFn read_fn, int* error);

/* Reads the logical screen descriptor and the global colour table (the
 * opens already do this). A global map read earlier is released first.
 * GifFail with 102 on a short read (GlobalColorMap is then NULL) or 109. */
QUILLET_API int DGifGetScreenDesc(GifFile* gif);

/* "GIF89a" when the header's version byte 4 was '9', else "GIF87a". Static
 * text; checks nothing. */
QUILLET_API const char* DGifGetGifVersion(GifFile* gif);

/* Reads one record introducer: GifRecordImageDesc (','), GifRecordExtension
 * ('!') or GifRecordTerminate (';'). Any other byte sets *type to
 * GifRecordUndefined and fails with GifDecWrongRecord (107); nothing is
 * skipped. A short read fails with 102, *type untouched. */
QUILLET_API int DGifGetRecordType(GifFile* gif, GifRecordType* type);

/* Reads an image descriptor (after its introducer) into CurrentImage, with
 * its local colour table (the handle owns it; it is replaced at the next
 * descriptor), and the LZW minimum code size, and prepares the image data
 * reads. Images is not touched. Fails with 102 on a short read or a code
 * size outside 2..8, 109 when memory is short. */
QUILLET_API int DGifGetImageHeader(GifFile* gif);

/* DGifGetImageHeader, then appends a GifSavedImage to Images with a copy of
 * the descriptor and its own copy of the local map (Pixels NULL, no
 * extensions). Fails with the header's status, or 109 (Images and
 * ImageTotal unchanged). */
QUILLET_API int DGifGetImageDesc(GifFile* gif);

/* Reads an extension's label into *function_code and its first sub-block
 * into *block, or NULL when it has none. Sub-block pointers point into the
 * handle's buffer (byte 0 the length L, bytes 1..L the data) and stay valid
 * until the next read on the handle. Fails with 102 on a short read. */
QUILLET_API int DGifGetExtension(GifFile* gif, int* function_code,
                                 GifByte** block);

/* The next sub-block of the current extension, or NULL at its terminator
 * (the extension is then complete). Fails with 102 on a short read. Does
 * not check the handle's direction. */
QUILLET_API int DGifGetExtensionNext(GifFile* gif, GifByte** block);

/* Decodes the 4 data bytes of a graphic control sub-block into *gcb
 * (disposal, user-input flag, delay, transparent index or
 * GifNoTransparentIndex). GifFail, *gcb untouched, when `length` is not 4.
 * Sets no status. */
QUILLET_API int DGifExtensionToGCB(uint64_t length, const GifByte* data,
                                   GifGraphicsControl* gcb);

/* Frees the handle with everything it holds (maps, images, rasters,
 * extension blocks) and closes its stream and descriptor, if any. *error
 * (ignored when NULL) receives GifSucceeded, or GifDecCloseFailed (110)
 * when closing the stream failed (the handle is freed all the same).
 * A NULL handle gives GifFail and writes nothing. A handle opened for
 * writing is refused with GifDecNotReadable (111) and left untouched, to be
 * closed by EGifCloseFile. */
QUILLET_API int DGifCloseFile(GifFile* gif, int* error);

/* Decodes the next `length` pixels (0 means CurrentImage.Width) of the
 * current image into `line`, in stream order (rows of an interlaced image
 * come pass by pass). The read that takes the image's last pixel also
 * consumes the rest of its data through the block terminator, so the next
 * record can be read. Failures: GifDecDataTooBig (108) for a negative
 * length, more pixels than are left, or a NULL line (nothing consumed);
 * GifDecEofTooSoon (113) when the end code comes first; GifDecImageDefect
 * (112) for inconsistent LZW data or a terminator while code bits are
 * needed; 102 for a short read. After a failure the image cannot be
 * decoded further. */
QUILLET_API int DGifGetLine(GifFile* gif, GifByte* line, int length);

/* Decodes the next pixel of the current image into *pixel, with the checks,
 * counting and end-of-image skip of DGifGetLine (108 when no pixel is left).
 * A NULL `pixel` decodes and drops the pixel. */
QUILLET_API int DGifGetPixel(GifFile* gif, GifByte* pixel);

/* The current image's LZW minimum code size in *code_size and its first
 * raw (compressed) data sub-block in *block, as DGifGetCodeNext. */
QUILLET_API int DGifGetCode(GifFile* gif, int* code_size, GifByte** block);

/* The next raw data sub-block of the current image (pointer into the
 * handle's buffer: byte 0 the length, then the data), or NULL at the block
 * terminator, after which no pixels are left. Fails with 102 on a short
 * read. Does not check the handle's direction. */
QUILLET_API int DGifGetCodeNext(GifFile* gif, GifByte** block);

/* The next bare LZW code of the current image in *code; at the end code the
 * rest of the image data is consumed and *code is -1. A clear code only
 * resets the code width. Failures as the code reads of DGifGetLine. */
QUILLET_API int DGifGetLZCodes(GifFile* gif, int* code);

/* Reads the rest of an opened stream into the model: each image becomes a
 * GifSavedImage with its raster in display order (interlacing undone) and
 * the extension blocks that preceded it (the first sub-block of an
 * extension carries its label, the others GifExtContinuation); blocks after
 * the last image stay in TrailingExtensions (a list already there, from an
 * earlier read, is released first). GifFail when a record read
 * fails (its status stands), when an image's size is not positive or above
 * 2^31 - 1 pixels or its raster cannot be allocated (no status), or with
 * GifDecNoImageDesc (105) when the trailer comes before any image. After a
 * failure the model keeps the images completely read and the extensions
 * gathered since; DGifCloseFile frees all of it. */
QUILLET_API int DGifSlurp(GifFile* gif);

/* Takes back the last entry of Images: frees its raster, local map and
 * extension blocks and shrinks the array (freed at zero entries). Does
 * nothing when there is no entry. */
QUILLET_API void DGifDecreaseImageCounter(GifFile* gif);

/* Decodes the first graphic control block (function code 0xF9) among the
 * extensions of Images[image_index] into *gcb. GifFail with *gcb untouched
 * for an index outside 0..ImageTotal-1; GifFail with the defaults (disposal
 * 0, no user input, delay 0, no transparent index) in *gcb when the image
 * has no such block or it is not 4 bytes long. Sets no status. */
QUILLET_API int DGifSavedExtensionToGCB(GifFile* gif, int image_index,
                                        GifGraphicsControl* gcb);

/* Bounds a caller who reads files from strangers sets on what one read
 * handle may decode; 0 in a field means no bound. MaxImagePixels bounds
 * Width x Height of each image; MaxTotalPixels the sum of Width x Height
 * over all images of the handle (the bound on decoding time); MaxImages
 * the number of images. Reserved: set to zero. */
typedef struct GifLimits {
  uint64_t MaxImagePixels;
  uint64_t MaxTotalPixels;
  uint32_t MaxImages;
  uint32_t Reserved[5];
} GifLimits;

/* Sets the bounds of a read handle (NULL: none, which is also what every
 * open starts with). They apply to the image descriptors read from then on,
 * counted from the start of the stream: DGifGetImageHeader and
 * DGifGetImageDesc (and so DGifSlurp) refuse an image that would break one
 * with GifDecLimitExceeded (114) right after its position and size are
 * read, before its colour map or raster is allocated; the image cannot be
 * read further, and what was read before stays in the model. Fails with
 * GifDecNotReadable on a handle not opened for reading. */
QUILLET_API int DGifSetLimits(GifFile* gif, const GifLimits* limits);

/* ---- Encoder ------------------------------------------------------------ */

/* Writing record by record: an open; EGifPutScreenDesc once; for each image
 * its extensions, EGifPutImageDesc and exactly Width x Height pixels through
 * EGifPutLine/EGifPutPixel (rows in stored order: interlaced images in pass
 * order); the trailing extensions; EGifCloseFile. The opens write nothing.
 * Operations on a handle return GifOk or GifFail and store a GifStatus in
 * gif->ErrorCode on failure (a success never clears it); a NULL handle or one
 * without its private state gives GifFail with nothing stored. Every byte
 * goes to the write callback when there is one, else to the handle's stream.
 * Colour maps passed in are copied, never kept; a map of more than 256
 * entries cannot be written and is refused (GifEncOutOfMemory) before
 * anything is written. A handle is used by one thread at a time. */

/* Creates (mode 0600 less the umask) or truncates `file_name` and opens a
 * handle writing to it. With `exclusive` an existing file is refused. NULL on
 * failure, *error (when not NULL) = GifEncOpenFailed (the file cannot be
 * opened) or GifEncOutOfMemory (the file stays on disk); untouched on
 * success. Close with EGifCloseFile or EGifSpew. */
QUILLET_API GifFile* EGifOpenFileName(const char* file_name, bool exclusive,
                                      int* error);
/* Opens a handle writing to the open descriptor `fd` through a buffered
 * stream, which the close closes (and the descriptor with it). NULL with
 * GifEncOpenFailed when no stream can be opened for writing on `fd` (closed,
 * read-only) and GifEncOutOfMemory when memory is short; the descriptor is
 * then left open. */
QUILLET_API GifFile* EGifOpenFileHandle(int fd, int* error);
/* Opens a handle writing through `write_fn`; `user_data` is stored in
 * UserContext for the callback. A NULL callback is refused (NULL,
 * GifEncOpenFailed); GifEncOutOfMemory when memory is short. */
QUILLET_API GifFile* EGifOpen(void* user_data, GifWriteFn write_fn,
                              int* error);
/* "GIF89a" when the model held by the handle (its images' extension blocks,
 * with or without pixels, and its trailing blocks) has a plain-text, graphic
 * control, comment or application block, or EGifSetGifVersion asked for it;
 * else "GIF87a". A found block sets the choice for good. Static text. */
QUILLET_API const char* EGifGetGifVersion(GifFile* gif);
/* Asks for "GIF89a" (true) or "GIF87a"; the model's blocks can still raise
 * it. Call before EGifPutScreenDesc when writing GIF89a extensions record by
 * record, since only the in-memory lists are scanned. */
QUILLET_API void EGifSetGifVersion(GifFile* gif, bool gif89);
/* Writes the signature, the logical screen descriptor and, when `color_map`
 * is given, the global colour table; the handle keeps a copy of the map (or
 * the map itself when it is already gif->GlobalColorMap). Fails with
 * GifEncHasScreenDesc on a second call, GifEncNotWritable on a handle not
 * opened for writing, GifEncWriteFailed on a short write of the signature or
 * of a colour entry, GifEncOutOfMemory when the map cannot be copied (no
 * memory, or an entry count that is not a power of two: the signature is
 * then already written) or has more than 256 entries, and GifEncDataTooBig
 * for a width or height outside 0..65535 (nothing written). The colour
 * resolution fills bits 4-6 of the packed byte as (color_resolution - 1) & 7,
 * so a value outside 1..8 (0 when never set) cannot announce a global table
 * that does not follow. */
QUILLET_API int EGifPutScreenDesc(GifFile* gif, int width, int height,
                                  int color_resolution, int background_index,
                                  const GifColorMap* color_map);
/* Writes an image descriptor with its local colour table (copied into
 * gif->CurrentImage.LocalColorMap) and the LZW code size, and starts the
 * image's data: Width x Height pixels must follow. An image without pixels
 * (a zero width or height) gets complete, empty data at once. Fails with
 * GifEncHasImageDesc while an image with more than 0xFFFF0000 pixels is
 * outstanding, GifEncNotWritable, GifEncOutOfMemory (map not copied or of
 * more than 256 entries, nothing written), GifEncWriteFailed (short write of
 * a colour entry) and GifEncNoColorMap when neither a local nor a global map
 * exists (the descriptor is then written but no data are started), and
 * GifEncDataTooBig for a left, top, width or height outside 0..65535
 * (nothing written). */
QUILLET_API int EGifPutImageDesc(GifFile* gif, int left, int top, int width,
                                 int height, bool interlaced,
                                 const GifColorMap* color_map);
/* Extension records in pieces: the introducer and label (low byte of
 * `function_code`), then data sub-blocks of 0 to 255 bytes, then the
 * terminator. A length outside 0..255, or data NULL with a length, is refused
 * with GifEncWriteFailed and nothing is written (note that a sub-block of
 * length 0 is itself the terminator). GifEncNotWritable on a handle not
 * opened for writing. The writes' results are not checked. */
QUILLET_API int EGifPutExtensionLeader(GifFile* gif, int function_code);
QUILLET_API int EGifPutExtensionBlock(GifFile* gif, int length,
                                      const void* data);
QUILLET_API int EGifPutExtensionTrailer(GifFile* gif);
/* A whole extension of one sub-block of `length` (0..255) bytes; function
 * code 0 writes the sub-block and terminator alone (a continuation). With a
 * length of 0 no data sub-block is written, only the terminator. Failures as
 * for the pieces above. */
QUILLET_API int EGifPutExtension(GifFile* gif, int function_code, int length,
                                 const void* data);
/* Writes `text` (without its terminating zero) as a comment extension, cut
 * into sub-blocks of 255 bytes; an empty text gives a comment without data.
 * GifEncNotWritable, or GifEncWriteFailed for a NULL text. */
QUILLET_API int EGifPutComment(GifFile* gif, const char* text);
/* Packs `gcb` into the 4 data bytes of a graphic control extension at
 * `extension` (disposal masked to 3 bits; transparent flag set unless
 * TransparentIndex is GifNoTransparentIndex). Returns 4 (0 when an argument
 * is NULL). */
QUILLET_API size_t EGifGCBToExtension(const GifGraphicsControl* gcb,
                                      GifByte* extension);
/* Packs `gcb` into image `image_index` of gif->Images: into its first graphic
 * control block when it has one, else as a new 4-byte block appended to its
 * extension list. GifFail, with the model unchanged and no status stored,
 * when the index is out of range, the first such block holds fewer than 4
 * bytes, or memory is short. */
QUILLET_API int EGifGCBToSavedExtension(const GifGraphicsControl* gcb,
                                        GifFile* gif, int image_index);
/* Writes the trailer (unchecked) and releases the handle, its colour maps
 * and its dictionary, closing the stream of the file opens; the model's
 * images and trailing blocks are not released (EGifSpew does that). An image
 * still missing pixels is left unfinished. *error = GifSucceeded on success;
 * GifEncCloseFailed when closing the stream fails; GifEncNotWritable for a
 * handle not opened for writing (released whole all the same, model
 * included for a read handle). A NULL handle, or one without its private
 * state, gives GifFail with nothing released and *error untouched. */
QUILLET_API int EGifCloseFile(GifFile* gif, int* error);

/* Compresses `length` pixels of `line` (0 means one row of
 * CurrentImage.Width); the call that gives the image's last pixel also
 * writes the end of its data. Each index is masked in place, in the caller's
 * buffer, to the image's code size (the map's depth, at least 2 bits). The
 * bytes written depend only on the sequence of pixels, not on how it is cut
 * into calls. Fails with GifEncNotWritable, GifEncDataTooBig (a negative
 * length, or more pixels than the image has left: nothing is consumed) and
 * GifEncDiskFull when a write of compressed data comes back short (the
 * image's data are then broken; close the handle). */
QUILLET_API int EGifPutLine(GifFile* gif, GifByte* line, int length);
/* One pixel, as EGifPutLine with a copy of it. */
QUILLET_API int EGifPutPixel(GifFile* gif, GifByte pixel);
/* Raw image data after EGifPutImageDesc, bypassing the compressor: each
 * `block` is a sub-block (count byte, then that many bytes) written as is;
 * EGifPutCodeNext with NULL writes the terminator and ends the image.
 * `code_size` is ignored (the descriptor already wrote it). GifEncNotWritable
 * (EGifPutCode only), GifEncWriteFailed on a short write. */
QUILLET_API int EGifPutCode(GifFile* gif, int code_size, const GifByte* block);
QUILLET_API int EGifPutCodeNext(GifFile* gif, const GifByte* block);

/* The encoder's dictionary as a stand-alone table of 8192 entries, each
 * (key << 12) | code; an entry with all key bits set is empty. The home slot
 * of a key is ((key >> 12) ^ key) & 0x1FFF, probed linearly. _InitHashTable
 * returns a cleared table (free it with free()) or NULL when memory is short;
 * _InsertHashTable stores the key at the first empty slot from its home (no
 * duplicate check); _ExistsHashTable returns the key's code or -1. A table
 * with no empty slot left makes the insert store nothing and the lookup
 * answer -1. NULL tables are ignored (-1 for the lookup). */
QUILLET_API GifCodeHashTable* _InitHashTable(void);
QUILLET_API void _ClearHashTable(GifCodeHashTable* table);
QUILLET_API void _InsertHashTable(GifCodeHashTable* table, uint32_t key,
                                  int code);
QUILLET_API int _ExistsHashTable(GifCodeHashTable* table, uint32_t key);

/* Writes the whole model held by a freshly opened write handle (screen
 * fields, GlobalColorMap, Images with their extension blocks, and the
 * trailing blocks) and closes the handle. Images without Pixels are left out
 * with their blocks; rows of interlaced images go in pass order. Whatever the
 * result, the model and the handle are released and must not be used again.
 * *error (when not NULL) = GifSucceeded, or the status of the first failing
 * write (for example GifEncNoColorMap, GifEncDiskFull, GifEncDataTooBig for an
 * image of negative size), or GifEncCloseFailed when only the close failed.
 * What was written before a failure stays written, followed by the trailer.
 * A NULL handle, or one without its private state: GifFail, *error =
 * GifEncNotWritable, nothing released. */
QUILLET_API int EGifSpew(GifFile* gif, int* error);

/* ---- Colour maps and saved images --------------------------------------- */

/* Merges two colour maps into a new one of at most 256 entries and fills
 * translation[i] (room for second->EntryCount bytes) with the index in the
 * merged map of entry i of `second`. The merged map starts with every entry
 * of `first`; its trailing black entries are treated as free padding and the
 * second map's new colours go there first. A colour of `second` found among
 * the kept entries of `first` reuses the lowest such index; any other colour
 * takes the next free slot (equal new colours each take their own), except
 * that black, when only the padding held it, takes one slot shared by all
 * such entries. Every translation entry names an entry holding the same
 * colour. The result's EntryCount is the smallest power of two (at least 2)
 * covering the slots used, the rest black; Depth matches, Sorted is false.
 * Returns NULL when a map is missing, when twice the larger entry count is
 * no valid map size, when more than 256 slots would be needed, or when
 * memory is short; `translation` may be partly written then. The caller
 * frees the result with GifFreeMapObject. Sets no status. */
QUILLET_API GifColorMap* GifUnionColorMap(const GifColorMap* first,
                                          const GifColorMap* second,
                                          GifByte* translation);

/* Replaces every pixel p of image->Pixels (Width x Height bytes) by
 * translation[p]; `translation` must cover every pixel value present (256
 * entries always do). An image without raster or with a zero or negative
 * size is left alone. Cannot fail. */
QUILLET_API void GifApplyTranslation(GifSavedImage* image,
                                     const GifByte* translation);

/* Appends a saved image to gif->Images and returns a pointer to it, valid
 * until the handle's image list next changes. With `source` NULL the record
 * is zero-filled, for the caller to fill in (allocate Pixels and extension
 * data with malloc: the handle frees them). Otherwise it is a deep copy of
 * `source`: position, size and interlace flag, a new local colour map equal
 * to the source's (Sorted false), a new raster and new extension blocks.
 * `source` may itself be a record of gif->Images. Returns NULL, with
 * ImageTotal unchanged (the array may have been reallocated), when memory
 * is short or when the source has no raster to copy (Width or Height of 0
 * or less, or Pixels NULL). Sets no status. */
QUILLET_API GifSavedImage* GifMakeSavedImage(GifFile* gif,
                                             const GifSavedImage* source);

/* ---- Quantizer ---------------------------------------------------------- */

/* Median-cut colour quantization of width x height pixels given as three
 * planes of one byte per pixel. *palette_size holds the number of colours
 * wanted, 0 to 256. On success `palette` (room for at least that many
 * entries, and at least 1) receives the colours made, followed by black
 * entries up to the number wanted, `index_raster` (width x height bytes)
 * one palette index per pixel, and *palette_size the number of colours made:
 * 1 when 0 or 1 were wanted, otherwise at most the number wanted (fewer when
 * the image has fewer distinct 5-bit-per-primary colours). Samples are
 * reduced to their top five bits, so the palette values are multiples of 8
 * averaged per box (0 to 248).
 * Returns GifOk, or GifFail with nothing written when the pixel count is 0,
 * the number wanted is outside 0 to 256, a pointer is NULL or memory is
 * short. Uses one process-wide variable: calls must not overlap in time. */
QUILLET_API int GifQuantizeBuffer(unsigned int width, unsigned int height,
                                  int* palette_size, const GifByte* red,
                                  const GifByte* green, const GifByte* blue,
                                  GifByte* index_raster, GifRgb* palette);

/* ---- Drawing ------------------------------------------------------------ */

/* Drawing writes colour indices (the low 8 bits of `color`) into a saved
 * image's Pixels, Width bytes per row. Everything outside the raster is
 * clipped, coordinates may be negative or near the int limits, and an image
 * that is NULL, has no raster or a zero or negative size is left alone.
 * Nothing fails and nothing is allocated. */

/* The built-in font: glyph g is GifAsciiTable8x8[g], rows top to bottom;
 * bit 7 of a row byte is the leftmost column. Codes 32 to 126 are ASCII in
 * a bold style, 0 and 32 are blank, 1 to 31 and 127 are pictograms (9, the
 * tab, a ring; 10, the line feed, the ring inverted). Read only. */
QUILLET_API extern const GifByte GifAsciiTable8x8[128][8];

/* Draws `text` as one line with its top-left corner at (x, y): character n
 * occupies columns x + 8n to x + 8n + 7; set glyph bits are written, clear
 * bits leave the raster as it is. Bytes of 0x80 and above draw nothing but
 * keep their cell; control characters draw as their pictograms. A NULL text
 * draws nothing. */
QUILLET_API void GifDrawText8x8(GifSavedImage* image, int x, int y,
                                const char* text, int color);

/* Draws the one-pixel outline of the rectangle with corners (x, y) and
 * (x + dx, y + dy), both included. A negative dx or dy draws nothing. */
QUILLET_API void GifDrawBox(GifSavedImage* image, int x, int y, int dx,
                            int dy, int color);

/* Fills the width x height pixels from (x, y). A width or height of 0 or
 * less fills nothing. */
QUILLET_API void GifDrawRectangle(GifSavedImage* image, int x, int y,
                                  int width, int height, int color);

/* Draws a label: lines of `text` in the 8x8 font in `foreground` on a
 * `background` fill inside a `foreground` outline. Lines break at CR or LF
 * (a CR LF or LF CR pair is one break when drawing, though every CR and LF
 * counts as a line when sizing). The box is 2 * border + 8 * (widest line,
 * tabs not counted) pixels wide and 2 * border + 8 * lines high, the outline
 * runs from (x, y) to (x + width, y + height), the fill lies one pixel
 * inside it, and the text starts at (x + border, y + border). A line that
 * begins with a tab is centred on the widest line, to within half a
 * character. A NULL text or negative border draws nothing. */
QUILLET_API void GifDrawBoxedText8x8(GifSavedImage* image, int x, int y,
                                     const char* text, int border,
                                     int background, int foreground);

/* ---- Animation decoder -------------------------------------------------- */

/*
 * A GifAnimDecoder turns a whole GIF held in memory, animated or still, into
 * one complete canvas per image, composited as current browsers show it:
 *
 *   int err = 0;
 *   GifAnimDecoder* dec = GifAnimDecoderNew(bytes, size, GifAnimRgba, &err);
 *   if (dec == NULL) { fprintf(stderr, "%s\n", GifErrorString(err)); return; }
 *   GifAnimInfo info;
 *   GifAnimDecoderGetInfo(dec, &info);
 *   while (GifAnimDecoderHasMoreFrames(dec)) {
 *     GifByte* canvas; int32_t end_ms;
 *     if (GifAnimDecoderGetNext(dec, &canvas, &end_ms) == GifFail) {
 *       fprintf(stderr, "%s\n", GifErrorString(GifAnimDecoderGetError(dec)));
 *       break;
 *     }
 *     // canvas: info.CanvasWidth x info.CanvasHeight pixels of 4 bytes,
 *     // shown until end_ms after the animation started
 *   }
 *   GifAnimDecoderDelete(dec);   // or GifAnimDecoderReset(dec) to play again
 *
 * Compositing rules:
 * - The canvas is the logical screen and starts fully transparent, every
 *   byte 0. The background colour index is never painted.
 * - Each image is drawn at its position with its local colour map, else the
 *   global one; whatever lies outside the screen is clipped. A pixel equal
 *   to the transparent index of the image's graphic control leaves the
 *   canvas unchanged; every other pixel is opaque (alpha 255).
 * - After an image has been shown, its disposal method applies to its
 *   rectangle (clipped): 2 clears it to transparent, 3 restores what it held
 *   before the image was drawn, 0 and 1 keep it, and the undefined values 4
 *   to 7 act as 1.
 * - When several graphic control extensions precede one image, the last one
 *   applies; DGifSavedExtensionToGCB, by contrast, reports the first. A
 *   graphic control whose first sub-block is not exactly 4 bytes is ignored,
 *   as if absent. An image without one has disposal 0, delay 0 and no
 *   transparent index. The user-input flag is not waited for, and plain-text
 *   extensions are not drawn.
 * - A delay is reported as stored: a frame's timestamp is the sum of the
 *   delays up to and including its own, in centiseconds times 10. Players
 *   that stretch very short delays (many show 0 or 1 centisecond as 100 ms)
 *   do that themselves.
 * - Damaged images, as a careful player treats them:
 *   - an index with no entry in the colour map that applies is transparent
 *     (never a read outside the map);
 *   - an image with no map at all (neither local nor global) draws nothing:
 *     all of its indices are missing colours; its delay and disposal still
 *     count;
 *   - an image of zero width or height draws nothing, its data are skipped
 *     undecoded, and it is still a frame with its delay and disposal (the
 *     whole-file reader refuses such images);
 *   - LZW data that are defective or end before the image is complete fail
 *     GetNext with the line reader's status (GifDecImageDefect,
 *     GifDecEofTooSoon): the rows decoded before the fault stay on the
 *     canvas, and no later frame is delivered until a reset;
 *   - a stream whose records cannot all be read through the trailer
 *     (truncated, an unknown record introducer, a code size outside 2 to 8)
 *     is refused by New with the record reader's status, like the
 *     whole-file reader refuses it.
 *
 * Pixel layouts, 4 bytes a pixel, rows of CanvasWidth * 4 bytes without
 * padding: 1 R, G, B, A; 3 B, G, R, A; 7 and 8 the same orders with colours
 * premultiplied by alpha, each colour c with alpha a stored as
 * (c * a + 127) / 255 (integer division). Since a GIF pixel is either
 * opaque or the transparent (0, 0, 0, 0), 7 gives the bytes of 1 and 8
 * those of 3.
 *
 * Memory: the decoder holds the canvas, one row of index pixels of the
 * widest image, and, when some image restores to the previous canvas, room
 * for the largest such image's rectangle (clipped), all allocated by New,
 * besides the record reader's handle. GetNext allocates nothing of its own;
 * the record reader holds the local colour map of the image it reads (at
 * most 256 entries). The time of a frame follows its own area plus the area
 * the previous frame disposes of, not the canvas area.
 *
 * A decoder is used by one thread at a time; separate decoders are
 * independent, also over the same input.
 */

#define GifAnimRgba 1
#define GifAnimBgra 3
#define GifAnimRgbaPremultiplied 7
#define GifAnimBgraPremultiplied 8

typedef struct GifAnimDecoder GifAnimDecoder; /* private */

typedef struct GifAnimInfo {
  int32_t CanvasWidth, CanvasHeight; /* the logical screen */
  int32_t FrameCount;                /* images in the stream */
  int32_t LoopCount; /* the looping application extension's count: 0 loops
                      * forever; -1 when the stream has none */
  uint32_t Reserved[4]; /* zero */
} GifAnimInfo;

/* Creates a decoder over the whole GIF in data[0..size). The bytes are not
 * copied: the caller keeps them alive and unchanged until
 * GifAnimDecoderDelete. New reads every record through the trailer without
 * decompressing any image, counting the images and taking the loop count
 * from the first application extension identified as "NETSCAPE2.0" or
 * "ANIMEXTS1.0" that holds a sub-block with id 1 (its next two bytes, little
 * endian); then it allocates the canvas. `layout` is GifAnimRgba,
 * GifAnimBgra, GifAnimRgbaPremultiplied or GifAnimBgraPremultiplied.
 * Returns NULL with the status in *error (ignored when NULL; untouched on
 * success): GifDecOpenFailed (101) for NULL data with a size above 0 or
 * another layout; DGifOpen's statuses for the header and the screen
 * descriptor (102, 103, 104); the record reader's status for a record that
 * cannot be read through the trailer (102 for a stream cut short or missing
 * its trailer or a code size outside 2 to 8, 107, 109); GifDecNoImageDesc
 * (105) when the trailer comes before any image; GifDecOutOfMemory (109)
 * when memory is short. Nothing stays allocated then.
 * A screen of zero width or height gives an empty canvas on which every
 * image is clipped away. Release with GifAnimDecoderDelete. */
QUILLET_API GifAnimDecoder* GifAnimDecoderNew(const GifByte* data, size_t size,
                                              int layout, int* error);

/* GifAnimDecoderNew with the caller's bounds (see GifLimits; NULL bounds
 * nothing), all checked by New for a whole pass over the animation before
 * the canvas is allocated: MaxImagePixels bounds the canvas and every image,
 * MaxTotalPixels the sum of the images' areas, MaxImages their number. A
 * stream that breaks one is refused with GifDecLimitExceeded (114) and
 * nothing stays allocated. Each pass after GifAnimDecoderReset decodes the
 * same images again; a caller bounding time counts its resets. */
QUILLET_API GifAnimDecoder* GifAnimDecoderNewLimited(const GifByte* data, size_t size,
                                                     int layout, const GifLimits* limits,
                                                     int* error);

/* Copies the canvas size, frame count and loop count into *info (Reserved
 * zero). GifFail when either pointer is NULL. */
QUILLET_API int GifAnimDecoderGetInfo(const GifAnimDecoder* dec,
                                      GifAnimInfo* info);

/* 1 while a frame is left to deliver and no GetNext has failed since New or
 * the last reset; 0 otherwise, and for NULL. */
QUILLET_API int GifAnimDecoderHasMoreFrames(const GifAnimDecoder* dec);

/* Applies the previous frame's disposal, decodes the next image onto the
 * canvas, and stores the canvas in *canvas and the frame's end time in
 * milliseconds in *timestamp_ms (the sum of the delays so far, held at
 * INT32_MAX should it grow past it). The canvas belongs to the decoder:
 * always the same pointer, valid until GifAnimDecoderDelete, its bytes
 * replaced by the next call or reset. Returns GifOk. Returns GifFail with
 * nothing stored and the decoder unchanged for a NULL argument or when no
 * frame is left. Returns GifFail when the image's data cannot be decoded
 * (see the rules above), keeping its status for GifAnimDecoderGetError: the
 * canvas may then hold part of the frame, and every further call fails the
 * same way until GifAnimDecoderReset; that includes GifDecOutOfMemory when
 * the image's local colour map cannot be allocated. */
QUILLET_API int GifAnimDecoderGetNext(GifAnimDecoder* dec, GifByte** canvas,
                                      int32_t* timestamp_ms);

/* The status of the GetNext that failed since New or the last reset, or
 * GifSucceeded (0) when none has; GifSucceeded for NULL. */
QUILLET_API int GifAnimDecoderGetError(const GifAnimDecoder* dec);

/* Rewinds to the first frame: transparent canvas, timestamps from 0 again,
 * a failure forgotten. It clears the bounding box of the rows drawn since
 * New or the last reset, not the whole canvas. NULL is ignored. */
QUILLET_API void GifAnimDecoderReset(GifAnimDecoder* dec);

/* Releases the decoder and everything it holds; the caller's bytes are not
 * touched. NULL is ignored. */
QUILLET_API void GifAnimDecoderDelete(GifAnimDecoder* dec);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_GIF_CODEC_H_ */
