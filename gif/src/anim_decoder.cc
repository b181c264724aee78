// The animation decoder: one complete canvas per image of a GIF held in
// memory, built on the record reader and the line reader over a read
// callback on the caller's bytes.
//
// New walks every record once, skipping image data as raw sub-blocks, so
// that the frame count, the loop count and the sizes of the buffers are
// known before anything is decoded. GetNext then walks on from where the
// previous frame ended: the records up to its image, then the image's rows,
// one at a time into a row of indices and from there onto the canvas. Only
// the handle's read position says where a frame starts, so a reset is a
// rewind to the first record after the global colour table; the record
// reader keeps nothing between records that a rewind could leave stale (the
// LZW state is set afresh by every image header).
//
// Nothing here touches more of the canvas than the current frame's
// rectangle and the rectangle the previous frame disposes of; a reset
// clears only the bounding box of what was drawn.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gif_codec.h"

namespace quillet {
namespace {

// The caller's bytes and the read position, found by the read callback
// through the handle's UserContext.
struct MemoryInput {
  const GifByte* data;
  size_t size;
  size_t pos;
};

int ReadMemory(GifFile* gif, GifByte* dest, int count) {
  auto* in = static_cast<MemoryInput*>(gif->UserContext);
  if (count <= 0 || in->pos >= in->size) return 0;
  const size_t n = std::min(static_cast<size_t>(count), in->size - in->pos);
  memcpy(dest, in->data + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

// A part of the canvas; empty when its width or height is 0.
struct Rect {
  int32_t left, top, width, height;
};

constexpr Rect kNoRect = {0, 0, 0, 0};

// The part of an image that lies on a screen of `width` x `height`.
Rect Clip(const GifImageDescriptor& d, int32_t width, int32_t height) {
  const int64_t x0 = std::max<int64_t>(d.LeftPosition, 0);
  const int64_t y0 = std::max<int64_t>(d.TopPosition, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{d.LeftPosition} + d.Width, width);
  const int64_t y1 = std::min<int64_t>(int64_t{d.TopPosition} + d.Height, height);
  if (x1 <= x0 || y1 <= y0) return kNoRect;
  return Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
              static_cast<int32_t>(y1 - y0)};
}

// The smallest rectangle holding both.
Rect Union(const Rect& a, const Rect& b) {
  if (a.width == 0 || a.height == 0) return b;
  if (b.width == 0 || b.height == 0) return a;
  const int32_t x0 = std::min(a.left, b.left);
  const int32_t y0 = std::min(a.top, b.top);
  const int32_t x1 = std::max(a.left + a.width, b.left + b.width);
  const int32_t y1 = std::max(a.top + a.height, b.top + b.height);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

// The status a failed reader call left in the handle. Every failure of the
// calls made here stores one; the fallback only keeps a failure a failure.
int HandleStatus(const GifFile* gif) {
  return gif->ErrorCode != GifSucceeded ? gif->ErrorCode : GifDecReadFailed;
}

// What the records before one image say about it.
struct FrameRecords {
  int status;  // GifSucceeded, or the failing read's status
  bool image;  // an image header was read; false at the trailer
  GifGraphicsControl control;
  int32_t loop_count;  // the first loop count among these records, or -1
};

// Application identifiers of the looping extension, whose sub-block with
// id 1 carries the loop count.
constexpr GifByte kLoopIds[2][11] = {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'},
                                     {'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'}};

bool IsLoopApplication(const GifByte* block) {
  if (block[0] != sizeof kLoopIds[0]) return false;
  for (const GifByte(&id)[11] : kLoopIds) {
    if (memcmp(block + 1, id, sizeof id) == 0) return true;
  }
  return false;
}

// Reads one extension, after its introducer. A graphic control replaces any
// earlier one before the same image, as browsers do; one whose first
// sub-block is not 4 bytes long is not a graphic control anyone can decode,
// and is ignored.
int ReadExtension(GifFile* gif, FrameRecords* records) {
  int label = 0;
  GifByte* block = nullptr;
  if (DGifGetExtension(gif, &label, &block) == GifFail) return HandleStatus(gif);
  bool looping = false;
  if (block != nullptr && label == GifExtGraphicsControl) {
    GifGraphicsControl control;
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GifOk) records->control = control;
  } else if (block != nullptr && label == GifExtApplication) {
    looping = IsLoopApplication(block);
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GifFail) return HandleStatus(gif);
    if (looping && block != nullptr && block[0] >= 3 && block[1] == 1 && records->loop_count < 0) {
      records->loop_count = block[2] | (block[3] << 8);
    }
  }
  return GifSucceeded;
}

// Reads records up to and including the next image header, or up to the
// trailer. Each record read consumes at least one byte, so the walk ends.
FrameRecords ReadFrameRecords(GifFile* gif) {
  FrameRecords records{
      GifSucceeded, false, {GifDisposeUnspecified, false, 0, GifNoTransparentIndex}, -1};
  for (;;) {
    GifRecordType type = GifRecordUndefined;
    if (DGifGetRecordType(gif, &type) == GifFail) {
      records.status = HandleStatus(gif);
      return records;
    }
    if (type == GifRecordTerminate) return records;
    if (type == GifRecordExtension) {
      records.status = ReadExtension(gif, &records);
      if (records.status != GifSucceeded) return records;
      continue;
    }
    if (DGifGetImageHeader(gif) == GifFail) {
      records.status = HandleStatus(gif);
    } else {
      records.image = true;
    }
    return records;
  }
}

// Consumes the current image's data as raw sub-blocks, undecoded.
int SkipImageData(GifFile* gif) {
  int code_size = 0;
  GifByte* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) == GifFail) return HandleStatus(gif);
  while (block != nullptr) {
    if (DGifGetCodeNext(gif, &block) == GifFail) return HandleStatus(gif);
  }
  return GifSucceeded;
}

// What New learns from the records about the buffers the frames need.
struct Scan {
  int32_t frames = 0;
  int32_t loop_count = -1;
  int32_t widest = 0;             // the widest image: the row buffer
  uint64_t largest_restored = 0;  // pixels of the largest clipped rectangle
                                  // of an image that restores to previous
};

// The one place where the canvas is accepted, before it is allocated; the
// caller's bound on an image's pixels bounds the canvas too.
int AcceptCanvas(int32_t width, int32_t height, const GifLimits& limits, size_t* bytes) {
  if (width < 0 || height < 0) return GifDecDataTooBig;
  size_t pixels = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &pixels) ||
      __builtin_mul_overflow(pixels, size_t{4}, bytes)) {
    return GifDecDataTooBig;
  }
  if (limits.MaxImagePixels != 0 && pixels > limits.MaxImagePixels) return GifDecLimitExceeded;
  return GifSucceeded;
}

// The one place where an image's size is accepted, before anything is
// allocated for it; `visible` is its part of the canvas.
int AcceptImage(Scan* scan, const GifImageDescriptor& d, const Rect& visible, int disposal) {
  if (scan->frames == INT32_MAX || d.Width < 0 || d.Height < 0) return GifDecDataTooBig;
  ++scan->frames;
  scan->widest = std::max(scan->widest, d.Width);
  if (disposal == GifDisposeToPrevious) {
    const uint64_t area =
        static_cast<uint64_t>(visible.width) * static_cast<uint64_t>(visible.height);
    scan->largest_restored = std::max(scan->largest_restored, area);
  }
  return GifSucceeded;
}

bool IsLayout(int layout) {
  return layout == GifAnimRgba || layout == GifAnimBgra || layout == GifAnimRgbaPremultiplied ||
         layout == GifAnimBgraPremultiplied;
}

// One canvas pixel per colour index in the decoder's byte order; 0 (alpha
// 0) for an index the canvas must not take: the transparent index and every
// index without an entry in `map`. Returns true when any index is such.
// The premultiplied layouts share the straight ones' bytes, since alpha is
// 255 or the pixel is not written.
bool BuildPalette(int layout, const GifColorMap* map, int transparent, uint32_t palette[256]) {
  const bool blue_first = layout == GifAnimBgra || layout == GifAnimBgraPremultiplied;
  int entries = 0;
  if (map != nullptr && map->Entries != nullptr) entries = std::clamp(map->EntryCount, 0, 256);
  bool skips = false;
  for (int i = 0; i < 256; ++i) {
    if (i >= entries || i == transparent) {
      palette[i] = 0;
      skips = true;
      continue;
    }
    const GifRgb& c = map->Entries[i];
    const GifByte bytes[4] = {blue_first ? c.Blue : c.Red, c.Green, blue_first ? c.Red : c.Blue,
                              255};
    memcpy(&palette[i], bytes, 4);
  }
  return skips;
}

// Writes `count` indices as canvas pixels; with kSkips, a 0 palette entry
// leaves its pixel unchanged.
template <bool kSkips>
void DrawRow(const GifByte* __restrict indices, int32_t count, const uint32_t* __restrict palette,
             GifByte* __restrict out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t pixel = palette[indices[i]];
    if (kSkips && pixel == 0) continue;
    memcpy(out + 4 * static_cast<size_t>(i), &pixel, 4);
  }
}

}  // namespace
}  // namespace quillet

struct GifAnimDecoder {
  quillet::MemoryInput input;
  GifFile* gif;
  size_t first_record;  // input offset of the first record after the screen
  int layout;
  int32_t width, height;
  int32_t frame_count, loop_count;
  GifByte* canvas;  // width x height x 4 bytes
  GifByte* row;     // one row of indices of the widest image
  int32_t row_capacity;
  GifByte* saved;           // what lay under an image that restores to previous
  uint64_t saved_capacity;  // in pixels
  int32_t next_frame;
  int64_t elapsed_ms;
  quillet::Rect pending;  // the shown frame's rectangle, to dispose of next
  int pending_disposal;
  quillet::Rect drawn;  // bounding box of everything drawn since clear
  int status;           // of the failed GetNext, else GifSucceeded
};

namespace quillet {
namespace {

GifByte* CanvasAt(const GifAnimDecoder* dec, int32_t x, int32_t y) {
  return dec->canvas +
         (static_cast<size_t>(y) * static_cast<size_t>(dec->width) + static_cast<size_t>(x)) * 4;
}

// Sets a rectangle of the canvas to transparent.
void ClearRect(GifAnimDecoder* dec, const Rect& r) {
  const size_t bytes = static_cast<size_t>(r.width) * 4;
  for (int32_t y = r.top; y < r.top + r.height; ++y) memset(CanvasAt(dec, r.left, y), 0, bytes);
}

// Puts back what a frame that restores to previous covered: its saved
// rectangle, rows packed.
void RestoreRect(GifAnimDecoder* dec, const Rect& r) {
  const size_t bytes = static_cast<size_t>(r.width) * 4;
  const GifByte* saved = dec->saved;
  for (int32_t y = r.top; y < r.top + r.height; ++y, saved += bytes) {
    memcpy(CanvasAt(dec, r.left, y), saved, bytes);
  }
}

// Applies the disposal of the frame shown last; 0, 1 and the undefined
// 4 to 7 keep it.
void DisposePrevious(GifAnimDecoder* dec) {
  if (dec->pending_disposal == GifDisposeToBackground) ClearRect(dec, dec->pending);
  if (dec->pending_disposal == GifDisposeToPrevious) RestoreRect(dec, dec->pending);
  dec->pending = kNoRect;
  dec->pending_disposal = GifDisposeUnspecified;
}

// Decodes the current image row by row (interlaced images pass by pass,
// each row to its display position) and draws its visible part; with
// `save`, what each row covers goes to the saved rectangle first, row by
// row, so that a frame whose data end early has copied no more than it
// drew. An empty image's data are skipped undecoded.
int DrawImage(GifAnimDecoder* dec, const GifImageDescriptor& d, const Rect& visible,
              int transparent, bool save) {
  GifFile* gif = dec->gif;
  if (d.Width <= 0 || d.Height <= 0) return SkipImageData(gif);
  // New sized the row for the widest image; only input changed since can
  // break that.
  if (d.Width > dec->row_capacity) return GifDecImageDefect;
  const GifColorMap* map = d.LocalColorMap != nullptr ? d.LocalColorMap : gif->GlobalColorMap;
  uint32_t palette[256];
  const bool skips = BuildPalette(dec->layout, map, transparent, palette);
  const int32_t skip_columns = visible.left - d.LeftPosition;
  const int passes = d.Interlaced ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int first = d.Interlaced ? InterlacedOffset[pass] : 0;
    const int step = d.Interlaced ? InterlacedJumps[pass] : 1;
    for (int32_t y = first; y < d.Height; y += step) {
      if (DGifGetLine(gif, dec->row, d.Width) == GifFail) return HandleStatus(gif);
      const int64_t canvas_y = int64_t{d.TopPosition} + y;
      if (visible.width == 0 || canvas_y < visible.top ||
          canvas_y >= visible.top + visible.height) {
        continue;
      }
      // Only rows actually drawn widen what a reset has to clear: a frame
      // that fails early leaves the rest of a huge canvas untouched.
      dec->drawn =
          Union(dec->drawn, Rect{visible.left, static_cast<int32_t>(canvas_y), visible.width, 1});
      GifByte* out = CanvasAt(dec, visible.left, static_cast<int32_t>(canvas_y));
      if (save) {
        const size_t bytes = static_cast<size_t>(visible.width) * 4;
        memcpy(dec->saved + static_cast<size_t>(canvas_y - visible.top) * bytes, out, bytes);
      }
      const GifByte* in = dec->row + skip_columns;
      if (skips) {
        DrawRow<true>(in, visible.width, palette, out);
      } else {
        DrawRow<false>(in, visible.width, palette, out);
      }
    }
  }
  return GifSucceeded;
}

// Disposes of the frame shown last and draws the next one.
int DecodeFrame(GifAnimDecoder* dec) {
  DisposePrevious(dec);
  GifFile* gif = dec->gif;
  const FrameRecords records = ReadFrameRecords(gif);
  if (records.status != GifSucceeded) return records.status;
  // New counted the images; only input changed since can end them early.
  if (!records.image) return GifDecNoImageDesc;
  const GifImageDescriptor& d = gif->CurrentImage;
  const Rect visible = Clip(d, dec->width, dec->height);
  const int disposal = records.control.Disposal;
  const bool save = disposal == GifDisposeToPrevious;
  // New sized the saved rectangle for the largest such image; only input
  // changed since can break that.
  if (save && static_cast<uint64_t>(visible.width) * static_cast<uint64_t>(visible.height) >
                  dec->saved_capacity) {
    return GifDecImageDefect;
  }
  const int status = DrawImage(dec, d, visible, records.control.TransparentIndex, save);
  if (status != GifSucceeded) return status;
  dec->pending = visible;
  dec->pending_disposal = disposal;
  dec->elapsed_ms += int64_t{records.control.DelayCentiseconds} * 10;
  ++dec->next_frame;
  return GifSucceeded;
}

// Walks every record of the stream once, without decompressing, and
// allocates what the frames need. The caller's limits are checked here for
// a whole pass over the animation: the record reader applies them to every
// image header of the walk (before the canvas exists), and they are lifted
// from it afterwards so that the passes GetNext makes read freely.
int Prepare(GifAnimDecoder* dec, const GifLimits* limits) {
  GifFile* gif = dec->gif;
  dec->width = gif->ScreenWidth;
  dec->height = gif->ScreenHeight;
  size_t canvas_bytes = 0;
  const GifLimits none{};
  int status = AcceptCanvas(dec->width, dec->height, limits != nullptr ? *limits : none,
                            &canvas_bytes);
  if (status != GifSucceeded) return status;
  DGifSetLimits(gif, limits);
  Scan scan;
  for (;;) {
    const FrameRecords records = ReadFrameRecords(gif);
    if (records.status != GifSucceeded) return records.status;
    if (scan.loop_count < 0) scan.loop_count = records.loop_count;
    if (!records.image) break;
    const GifImageDescriptor& d = gif->CurrentImage;
    status = AcceptImage(&scan, d, Clip(d, dec->width, dec->height), records.control.Disposal);
    if (status == GifSucceeded) status = SkipImageData(gif);
    if (status != GifSucceeded) return status;
  }
  if (scan.frames == 0) return GifDecNoImageDesc;
  DGifSetLimits(gif, nullptr);
  dec->frame_count = scan.frames;
  dec->loop_count = scan.loop_count;
  // At least one byte each, so that an empty canvas or row is still a block.
  dec->canvas = static_cast<GifByte*>(calloc(std::max<size_t>(canvas_bytes, 4), 1));
  dec->row_capacity = scan.widest;
  dec->row = static_cast<GifByte*>(malloc(static_cast<size_t>(std::max(scan.widest, 1))));
  if (dec->canvas == nullptr || dec->row == nullptr) return GifDecOutOfMemory;
  if (scan.largest_restored > 0) {
    // Bounded by the canvas, whose byte size was checked.
    dec->saved = static_cast<GifByte*>(malloc(static_cast<size_t>(scan.largest_restored) * 4));
    if (dec->saved == nullptr) return GifDecOutOfMemory;
    dec->saved_capacity = scan.largest_restored;
  }
  return GifSucceeded;
}

// Back to the first frame on a transparent canvas.
void Rewind(GifAnimDecoder* dec) {
  ClearRect(dec, dec->drawn);
  dec->drawn = kNoRect;
  dec->pending = kNoRect;
  dec->pending_disposal = GifDisposeUnspecified;
  dec->next_frame = 0;
  dec->elapsed_ms = 0;
  dec->status = GifSucceeded;
  dec->input.pos = dec->first_record;
  dec->gif->ErrorCode = GifSucceeded;
}

}  // namespace
}  // namespace quillet

extern "C" GifAnimDecoder* GifAnimDecoderNew(const GifByte* data, size_t size, int layout,
                                             int* error) {
  return GifAnimDecoderNewLimited(data, size, layout, nullptr, error);
}

extern "C" GifAnimDecoder* GifAnimDecoderNewLimited(const GifByte* data, size_t size,
                                                    int layout, const GifLimits* limits,
                                                    int* error) {
  int status = GifSucceeded;
  GifAnimDecoder* dec = nullptr;
  // An empty input may come without a buffer; it then fails as too short.
  if ((data == nullptr && size > 0) || !quillet::IsLayout(layout)) {
    status = GifDecOpenFailed;
  } else if ((dec = static_cast<GifAnimDecoder*>(calloc(1, sizeof(GifAnimDecoder)))) == nullptr) {
    status = GifDecOutOfMemory;
  } else {
    dec->input = quillet::MemoryInput{data, size, 0};
    dec->layout = layout;
    dec->gif = DGifOpen(&dec->input, quillet::ReadMemory, &status);
    if (dec->gif != nullptr) {
      dec->first_record = dec->input.pos;
      status = quillet::Prepare(dec, limits);
      if (status == GifSucceeded) quillet::Rewind(dec);
    }
  }
  if (status == GifSucceeded) return dec;
  GifAnimDecoderDelete(dec);
  if (error != nullptr) *error = status;
  return nullptr;
}

extern "C" int GifAnimDecoderGetInfo(const GifAnimDecoder* dec, GifAnimInfo* info) {
  if (dec == nullptr || info == nullptr) return GifFail;
  *info = GifAnimInfo{};
  info->CanvasWidth = dec->width;
  info->CanvasHeight = dec->height;
  info->FrameCount = dec->frame_count;
  info->LoopCount = dec->loop_count;
  return GifOk;
}

extern "C" int GifAnimDecoderHasMoreFrames(const GifAnimDecoder* dec) {
  return dec != nullptr && dec->status == GifSucceeded && dec->next_frame < dec->frame_count;
}

extern "C" int GifAnimDecoderGetNext(GifAnimDecoder* dec, GifByte** canvas, int32_t* timestamp_ms) {
  if (canvas == nullptr || timestamp_ms == nullptr || !GifAnimDecoderHasMoreFrames(dec)) {
    return GifFail;
  }
  const int status = quillet::DecodeFrame(dec);
  if (status != GifSucceeded) {
    dec->status = status;
    return GifFail;
  }
  *canvas = dec->canvas;
  *timestamp_ms = static_cast<int32_t>(std::min<int64_t>(dec->elapsed_ms, INT32_MAX));
  return GifOk;
}

extern "C" int GifAnimDecoderGetError(const GifAnimDecoder* dec) {
  return dec != nullptr ? dec->status : GifSucceeded;
}

extern "C" void GifAnimDecoderReset(GifAnimDecoder* dec) {
  if (dec != nullptr) quillet::Rewind(dec);
}

extern "C" void GifAnimDecoderDelete(GifAnimDecoder* dec) {
  if (dec == nullptr) return;
  int error = 0;
  if (dec->gif != nullptr) (void)DGifCloseFile(dec->gif, &error);
  free(dec->canvas);
  free(dec->row);
  free(dec->saved);
  free(dec);
}
