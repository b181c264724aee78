// The animation writer: canvases in, one lossless frame per change out,
// laid out as a WebP file through the RIFF unit's writer. How each frame is
// stored is frame_choice.cc's business; this file keeps the frames, their
// times and the file.
//
// A frame's disposal is only known once the next canvas has arrived (it is
// part of how the next frame is stored), and the first frame is only
// encoded once a second one exists: a single canvas becomes a still image,
// which must cover the whole canvas.
#include <cstdint>
#include <cstring>

#include "bitstream_decoder.h"
#include "frame_choice.h"
#include "riff_chunks.h"
#include "status.h"
#include "webp_container.h"

namespace vorlan {
namespace {

// The lossless format's largest side, and so the writer's largest canvas.
constexpr uint32_t kMaxSide = 16384;
constexpr int32_t kDefaultEffort = 5;
constexpr uint32_t kMaxLoops = 0xFFFF;
// Times are kept relative to the first start, as the decoder reports them,
// in its signed 32-bit timestamps.
constexpr int64_t kMaxSpan = INT32_MAX;

// One frame as it will be written.
struct WriterFrame {
  Rect rect;
  uint32_t duration = 0;      // milliseconds; above 24 bits it needs fillers
  bool clear_after = false;   // DisposeClear
  bool blend = false;         // BlendAlpha
  bool key = false;
  bool alpha = false;
  uint8_t* stream = nullptr;  // its lossless bitstream
  size_t stream_size = 0;
  // A one-pixel frame repeating the canvas, written as often as the
  // duration needs beyond the 24-bit field; null when it fits.
  uint8_t* filler = nullptr;
  size_t filler_size = 0;
  WriterFrame* next = nullptr;
};

void FreeFrame(WriterFrame* frame) {
  WebPSafeFree(frame->stream);
  WebPSafeFree(frame->filler);
  WebPSafeFree(frame);
}

}  // namespace
}  // namespace vorlan

struct AnimWriter {
  uint32_t Width, Height;
  uint32_t Loops, Backdrop;
  int32_t Effort;
  uint8_t* Canvas;   // owned: the last canvas added
  uint8_t* Scratch;  // owned: a canvas of working pixels
  int32_t CanvasCount;   // distinct canvases taken: 0, 1, or 2 for more
  int32_t FirstStart, LastStart;
  int32_t FirstEncoded;  // the first canvas is a frame of the list
  vorlan::WriterFrame* Frames;  // owned list, in order
  vorlan::WriterFrame* LastFrame;
  uint8_t* File;  // owned: the assembled file
  size_t FileSize;
  int32_t LastStatus;
};

namespace vorlan {
namespace {

CanvasView WriterCanvas(const AnimWriter* w) {
  return {w->Canvas, size_t{w->Width} * 4, w->Width, w->Height};
}

Status CheckSettings(uint32_t width, uint32_t height, const AnimWriterSettings* settings) {
  if (width == 0 || height == 0) return ContainerBadArgument;
  if (width > kMaxSide || height > kMaxSide) return Status::Bitstream(BitstreamUnsupported);
  if (settings != nullptr &&
      (settings->Loops > kMaxLoops || settings->Effort < 0 || settings->Effort > 9)) {
    return ContainerBadArgument;
  }
  return ContainerOk;
}

struct Created {
  AnimWriter* writer = nullptr;
  Status status = ContainerOk;
};

Created NewWriter(uint32_t width, uint32_t height, const AnimWriterSettings* settings) {
  const Status checked = CheckSettings(width, height, settings);
  if (!checked.ok()) return {nullptr, checked};
  auto* w = static_cast<AnimWriter*>(WebPSafeCalloc(1, sizeof(AnimWriter)));
  if (w == nullptr) return {nullptr, ContainerNoMemory};
  w->Width = width;
  w->Height = height;
  w->Loops = settings != nullptr ? settings->Loops : 0;
  w->Backdrop = settings != nullptr ? settings->Backdrop : 0;
  w->Effort = settings != nullptr ? settings->Effort : kDefaultEffort;
  w->Canvas = static_cast<uint8_t*>(WebPSafeCalloc(uint64_t{width} * 4, height));
  w->Scratch = static_cast<uint8_t*>(WebPSafeCalloc(uint64_t{width} * 4, height));
  if (w->Canvas == nullptr || w->Scratch == nullptr) {
    WebPAnimWriterDelete(w);
    return {nullptr, ContainerNoMemory};
  }
  return {w, ContainerOk};
}

bool SameCanvas(const CanvasView& a, const CanvasView& b) {
  for (uint32_t y = 0; y < a.height; ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), size_t{a.width} * 4) != 0) return false;
  }
  return true;
}

void CopyCanvas(const CanvasView& from, uint8_t* to) {
  for (uint32_t y = 0; y < from.height; ++y) {
    std::memcpy(to + size_t{y} * from.width * 4, from.Row(y), size_t{from.width} * 4);
  }
}

// A new frame record holding the chosen frame, or null.
WriterFrame* TakeChoice(FrameChoice* choice) {
  auto* frame = static_cast<WriterFrame*>(WebPSafeCalloc(1, sizeof(WriterFrame)));
  if (frame == nullptr) return nullptr;
  *frame = WriterFrame();
  frame->rect = choice->rect;
  frame->blend = choice->blend;
  frame->key = choice->key;
  frame->alpha = choice->alpha;
  frame->stream = choice->stream.Release(&frame->stream_size);
  return frame;
}

void Append(AnimWriter* w, WriterFrame* frame) {
  if (w->LastFrame == nullptr) {
    w->Frames = frame;
  } else {
    w->LastFrame->next = frame;
  }
  w->LastFrame = frame;
}

// Encodes the first canvas as a frame, now that it is not the only one.
Status EncodeFirstFrame(AnimWriter* w) {
  FrameChoice choice;
  const Status chosen = ChooseFirstFrame(WriterCanvas(w), w->Effort, w->Scratch, &choice);
  if (!chosen.ok()) return chosen;
  WriterFrame* frame = TakeChoice(&choice);
  if (frame == nullptr) return ContainerNoMemory;
  Append(w, frame);
  w->FirstEncoded = 1;
  return ContainerOk;
}

// The one-pixel frame that continues the writer's canvas unchanged: the
// pixel at the origin as it is, not blended, so it is exact whatever the
// decoder takes the frame for.
Status EncodeFiller(const AnimWriter* w, OwnedStream* filler) {
  return filler->Encode(w->Canvas, 1, 1, 4, w->Effort);
}

Status AddCanvas(AnimWriter* w, const uint8_t* rgba, size_t stride, int32_t start_ms) {
  if (rgba == nullptr || stride < size_t{w->Width} * 4 || w->File != nullptr) {
    return ContainerBadArgument;
  }
  const CanvasView next = {rgba, stride, w->Width, w->Height};
  if (w->CanvasCount == 0) {
    CopyCanvas(next, w->Canvas);
    w->FirstStart = w->LastStart = start_ms;
    w->CanvasCount = 1;
    return ContainerOk;
  }
  if (start_ms < w->LastStart || int64_t{start_ms} - w->FirstStart > kMaxSpan) {
    return ContainerBadArgument;
  }
  // An unchanged canvas only makes the frame shown longer.
  if (SameCanvas(next, WriterCanvas(w))) return ContainerOk;
  if (!w->FirstEncoded) {
    const Status first = EncodeFirstFrame(w);
    if (!first.ok()) return first;
  }
  WriterFrame* shown_frame = w->LastFrame;
  const uint32_t duration = static_cast<uint32_t>(int64_t{start_ms} - w->LastStart);
  OwnedStream filler;
  if (duration > dovrin::kMax24) {
    const Status encoded = EncodeFiller(w, &filler);
    if (!encoded.ok()) return encoded;
  }
  // Fillers follow the frame, so its rectangle cannot be cleared after it.
  const ShownFrame shown = {shown_frame->rect, shown_frame->key, filler.empty()};
  FrameChoice choice;
  const Status chosen =
      ChooseNextFrame(WriterCanvas(w), shown, next, w->Effort, w->Scratch, &choice);
  if (!chosen.ok()) return chosen;
  WriterFrame* frame = TakeChoice(&choice);
  if (frame == nullptr) return ContainerNoMemory;
  shown_frame->duration = duration;
  shown_frame->clear_after = choice.clear_previous;
  // A failed WebPAnimWriterAssemble may have left a filler for the end it
  // was asked for.
  WebPSafeFree(shown_frame->filler);
  shown_frame->filler = filler.Release(&shown_frame->filler_size);
  Append(w, frame);
  CopyCanvas(next, w->Canvas);
  w->LastStart = start_ms;
  w->CanvasCount = 2;
  return ContainerOk;
}

// Pieces of a duration: the frame's own, then each filler's.
uint32_t FillerCount(uint32_t duration) {
  return duration <= dovrin::kMax24 ? 0 : (duration - 1) / dovrin::kMax24;
}

uint64_t AnmfFootprint(size_t stream_size) {
  return dovrin::ChunkFootprint(dovrin::kAnmfHeaderSize + dovrin::ChunkFootprint(stream_size));
}

void WriteAnmf(dovrin::ChunkWriter* out, const Rect& r, uint32_t duration, bool clear,
               bool blend, const uint8_t* stream, size_t stream_size) {
  const uint64_t vp8l_chunk = dovrin::ChunkFootprint(stream_size);
  out->ChunkHeader(dovrin::kTagAnmf, dovrin::kAnmfHeaderSize + vp8l_chunk);
  dovrin::AnmfFields f;
  f.left = r.left;
  f.top = r.top;
  f.width = r.width;
  f.height = r.height;
  f.duration = duration;
  f.dispose_clear = clear;
  f.blend_overwrite = !blend;
  out->AnmfHeader(f);
  out->Chunk(dovrin::kTagVp8l, dovrin::Bytes(stream, stream_size));
}

// The file's size, or 0 when it passes what the RIFF and ANMF sizes hold.
uint64_t AnimationSize(const AnimWriter* w) {
  uint64_t total = dovrin::kRiffHeaderSize + dovrin::ChunkFootprint(dovrin::kVp8xPayloadSize) +
                   dovrin::ChunkFootprint(dovrin::kAnimPayloadSize);
  for (const WriterFrame* f = w->Frames; f != nullptr; f = f->next) {
    const uint64_t anmf = AnmfFootprint(f->stream_size);
    if (anmf - dovrin::kChunkHeaderSize > dovrin::kMaxChunkPayload) return 0;
    total += anmf + uint64_t{FillerCount(f->duration)} * AnmfFootprint(f->filler_size);
    if (total - dovrin::kRiffSizeOrigin > dovrin::kMaxChunkPayload) return 0;
  }
  return total;
}

void WriteAnimation(const AnimWriter* w, dovrin::ChunkWriter* out, uint64_t size) {
  bool alpha = false;
  for (const WriterFrame* f = w->Frames; f != nullptr; f = f->next) alpha = alpha || f->alpha;
  out->RiffHeader(size);
  out->ChunkHeader(dovrin::kTagVp8x, dovrin::kVp8xPayloadSize);
  out->Vp8xPayload({dovrin::kVp8xAnimation | (alpha ? dovrin::kVp8xAlpha : 0u), w->Width,
                    w->Height});
  out->ChunkHeader(dovrin::kTagAnim, dovrin::kAnimPayloadSize);
  out->AnimPayload({w->Backdrop, w->Loops});
  for (const WriterFrame* f = w->Frames; f != nullptr; f = f->next) {
    uint32_t left = f->duration;
    const uint32_t own = left < dovrin::kMax24 ? left : dovrin::kMax24;
    WriteAnmf(out, f->rect, own, f->clear_after, f->blend, f->stream, f->stream_size);
    left -= own;
    while (left > 0) {
      const uint32_t piece = left < dovrin::kMax24 ? left : dovrin::kMax24;
      WriteAnmf(out, {0, 0, 1, 1}, piece, false, false, f->filler, f->filler_size);
      left -= piece;
    }
  }
}

// Lays the frames out as an animated file; the last frame's duration and
// filler are set by the caller.
Status LayOutAnimation(AnimWriter* w) {
  const uint64_t size = AnimationSize(w);
  if (size == 0) return ContainerTooLarge;
  auto* file = static_cast<uint8_t*>(WebPSafeCalloc(size, 1));
  if (file == nullptr) return ContainerNoMemory;
  dovrin::ChunkWriter out({file, static_cast<size_t>(size)});
  WriteAnimation(w, &out, size);
  // The sizes above and the writes agree by construction; a disagreement
  // is a fault of this file, never of the input.
  if (!out.ok() || out.position() != size) {
    WebPSafeFree(file);
    return ContainerInvalid;
  }
  w->File = file;
  w->FileSize = static_cast<size_t>(size);
  return ContainerOk;
}

// A single canvas: a still file of one lossless image.
Status LayOutStill(AnimWriter* w) {
  OwnedStream stream;
  const CanvasView canvas = WriterCanvas(w);
  const Status encoded =
      stream.Encode(canvas.pixels, canvas.width, canvas.height, canvas.stride, w->Effort);
  if (!encoded.ok()) return encoded;
  const uint64_t size = dovrin::kRiffHeaderSize + dovrin::ChunkFootprint(stream.size());
  if (size - dovrin::kRiffSizeOrigin > dovrin::kMaxChunkPayload) return ContainerTooLarge;
  auto* file = static_cast<uint8_t*>(WebPSafeCalloc(size, 1));
  if (file == nullptr) return ContainerNoMemory;
  dovrin::ChunkWriter out({file, static_cast<size_t>(size)});
  out.RiffHeader(size);
  out.Chunk(dovrin::kTagVp8l, dovrin::Bytes(stream.data(), stream.size()));
  if (!out.ok() || out.position() != size) {
    WebPSafeFree(file);
    return ContainerInvalid;
  }
  w->File = file;
  w->FileSize = static_cast<size_t>(size);
  return ContainerOk;
}

Status Assemble(AnimWriter* w, int32_t end_ms, ByteSpan* out) {
  if (out == nullptr || w->File != nullptr || w->CanvasCount == 0 || end_ms < w->LastStart ||
      int64_t{end_ms} - w->FirstStart > kMaxSpan) {
    return ContainerBadArgument;
  }
  if (w->CanvasCount == 1) {
    const Status laid = LayOutStill(w);
    if (!laid.ok()) return laid;
  } else {
    // Neither the duration nor the filler (the last canvas's pixel) needs
    // undoing when the layout fails: a later call sets the one and reuses
    // the other.
    WriterFrame* last = w->LastFrame;
    last->duration = static_cast<uint32_t>(int64_t{end_ms} - w->LastStart);
    if (last->duration > dovrin::kMax24 && last->filler == nullptr) {
      OwnedStream filler;
      const Status encoded = EncodeFiller(w, &filler);
      if (!encoded.ok()) return encoded;
      last->filler = filler.Release(&last->filler_size);
    }
    const Status laid = LayOutAnimation(w);
    if (!laid.ok()) return laid;
  }
  out->Start = w->File;
  out->ByteCount = w->FileSize;
  return ContainerOk;
}

}  // namespace
}  // namespace vorlan

extern "C" VORLAN_API AnimWriter* WebPAnimWriterNewWithStatus(uint32_t canvas_width,
                                                              uint32_t canvas_height,
                                                              const AnimWriterSettings* settings,
                                                              int32_t* status_out) {
  const vorlan::Created created = vorlan::NewWriter(canvas_width, canvas_height, settings);
  vorlan::ReportStatus(created.status, status_out);
  return created.writer;
}

extern "C" VORLAN_API AnimWriter* WebPAnimWriterNew(uint32_t canvas_width,
                                                    uint32_t canvas_height,
                                                    const AnimWriterSettings* settings) {
  return WebPAnimWriterNewWithStatus(canvas_width, canvas_height, settings, nullptr);
}

extern "C" VORLAN_API int WebPAnimWriterAdd(AnimWriter* writer, const uint8_t* rgba_canvas,
                                            size_t stride, int32_t start_ms) {
  if (writer == nullptr) return 0;
  const vorlan::Status status = vorlan::AddCanvas(writer, rgba_canvas, stride, start_ms);
  writer->LastStatus = status.code();
  return vorlan::ExportedResult(status);
}

extern "C" VORLAN_API int WebPAnimWriterAssemble(AnimWriter* writer, int32_t end_ms,
                                                 ByteSpan* out) {
  if (writer == nullptr) return 0;
  const vorlan::Status status = vorlan::Assemble(writer, end_ms, out);
  writer->LastStatus = status.code();
  return vorlan::ExportedResult(status);
}

extern "C" VORLAN_API int32_t WebPAnimWriterGetLastStatus(const AnimWriter* writer) {
  return writer != nullptr ? writer->LastStatus : int32_t{ContainerBadArgument};
}

extern "C" VORLAN_API void WebPAnimWriterDelete(AnimWriter* writer) {
  if (writer == nullptr) return;
  vorlan::WriterFrame* frame = writer->Frames;
  while (frame != nullptr) {
    vorlan::WriterFrame* next = frame->next;
    vorlan::FreeFrame(frame);
    frame = next;
  }
  WebPSafeFree(writer->Canvas);
  WebPSafeFree(writer->Scratch);
  WebPSafeFree(writer->File);
  WebPSafeFree(writer);
}
