// The animation decoder: turns a complete WebP file into one full canvas per
// frame, each frame decoded by libdovrin straight into the canvas and then
// composited with the canvas before it.
#include <cstdint>
#include <cstring>

#include "bitstream_decoder.h"
#include "compositor.h"
#include "demux_internal.h"
#include "status.h"
#include "webp_container.h"

namespace vorlan {
namespace {

constexpr bool LevelAccepted(int32_t level) { return (level >> 8) == 1; }

// Canvas sizes come from the container, which refuses canvases of 2^32
// pixels or more; the byte count is taken in 64 bits.
size_t CanvasBytes(const AnimSummary& summary) {
  return static_cast<size_t>(uint64_t{summary.Width} * summary.Height * 4);
}

// Durations are 24-bit, so 129 frames can add up past what the signed 32-bit
// timestamp holds. The sum stops at the largest value rather than wrapping
// to a negative time, so timestamps never go backwards.
int32_t AddTimestamp(int32_t prior, int32_t duration) {
  int32_t sum;
  if (__builtin_add_overflow(prior, duration, &sum)) {
    return duration > 0 ? INT32_MAX : INT32_MIN;
  }
  return sum;
}

// Points the job at the frame's rectangle inside the canvas. The byte budget
// is the rectangle's rows at the canvas stride, cut at the end of the canvas:
// the last row of a frame on the bottom edge need not have a full stride
// after its first pixel.
void AimJobAtFrame(AnimCompositor* anim, const FrameCursor& frame) {
  const uint64_t stride = uint64_t{anim->Summary.Width} * 4;
  const uint64_t offset = uint64_t(uint32_t(frame.Top)) * stride +
                          uint64_t(uint32_t(frame.Left)) * 4;
  const uint64_t budget = uint64_t(uint32_t(frame.Height)) * stride;
  const uint64_t room = CanvasBytes(anim->Summary) - offset;
  anim->Job.RowStride = static_cast<int32_t>(stride);
  anim->Job.PixelTarget = anim->Canvas + offset;
  anim->Job.TargetSize = budget < room ? budget : room;
}

// A new compositor, or null and why.
struct Created {
  AnimCompositor* anim = nullptr;
  Status status = ContainerOk;
};

// The bounds of the caller's that need the frame list, checked before the
// canvases are allocated: the frame count and the pixels one pass decodes.
// (The canvas is checked before anything is allocated, in NewCompositor.)
Status CheckFrameLimits(const DemuxHandle* demux, const DecodeLimits& limits) {
  const auto frames = static_cast<uint32_t>(demux->FrameTotal);
  if (limits.MaxFrames != 0 && frames > limits.MaxFrames) return ContainerLimitExceeded;
  if (limits.MaxTotalPixels == 0) return ContainerOk;
  uint64_t total = 0;
  for (const FrameEntry* f = demux->Frames; f != nullptr; f = f->Next) {
    // Frames lie on a canvas of fewer than 2^32 pixels and there are fewer
    // than 2^32 of them, so the sum cannot wrap.
    total += uint64_t(uint32_t(f->Width)) * uint32_t(f->Height);
    if (total > limits.MaxTotalPixels) return ContainerLimitExceeded;
  }
  return ContainerOk;
}

// Everything a compositor needs besides its canvases: the job from the
// layout and threading settings, and the demuxer over the whole input.
Status SetUp(AnimCompositor* anim, const ByteSpan* input, const AnimDecodeSettings* settings,
             const DecodeLimits& limits) {
  const int32_t layout = settings != nullptr ? settings->PixelLayout : RedFirstStraight;
  const int32_t threaded = settings != nullptr ? settings->Threaded : 0;
  anim->BlendRow = BlenderForLayout(layout);
  if (anim->BlendRow == nullptr ||
      WebPInitDecoderConfigInternal(&anim->Job, BitstreamApiLevel) == 0) {
    return ContainerBadArgument;
  }
  anim->Job.OutputMode = layout;
  anim->Job.CallerOwnsPixels = 1;
  anim->Job.ThreadedDecode = threaded;
  // Only a complete file is decoded: a cut frame could not be drawn.
  const ParseResult parsed = ParseInput(input, 0, ContainerApiLevel);
  if (parsed.demux == nullptr) return parsed.status;
  anim->Demux = parsed.demux;
  AnimSummary& s = anim->Summary;
  s.Width = WebPDemuxGetI(anim->Demux, QueryWidth);
  s.Height = WebPDemuxGetI(anim->Demux, QueryHeight);
  s.Loops = WebPDemuxGetI(anim->Demux, QueryLoops);
  s.Backdrop = WebPDemuxGetI(anim->Demux, QueryBackdrop);
  s.FrameTotal = WebPDemuxGetI(anim->Demux, QueryFrameTotal);
  const Status within = CheckFrameLimits(anim->Demux, limits);
  if (!within.ok()) return within;
  const uint64_t row_bytes = uint64_t{s.Width} * 4;
  anim->Canvas = static_cast<uint8_t*>(WebPSafeCalloc(row_bytes, s.Height));
  if (anim->Canvas == nullptr) return ContainerNoMemory;
  anim->PriorCanvas = static_cast<uint8_t*>(WebPSafeCalloc(row_bytes, s.Height));
  if (anim->PriorCanvas == nullptr) return ContainerNoMemory;
  return ContainerOk;
}

Created NewCompositor(const ByteSpan* input, const AnimDecodeSettings* settings,
                      const DecodeLimits* limits_or_null, int32_t level) {
  if (input == nullptr || !LevelAccepted(level)) return {nullptr, ContainerBadArgument};
  const DecodeLimits limits = limits_or_null != nullptr ? *limits_or_null : DecodeLimits{};
  BitstreamInfo info;
  const Status query = QueryWholeInput(Bytes(input->Start, input->ByteCount), &info);
  if (!query.ok()) return {nullptr, query};
  // The canvas the demuxer will report is the one the header declares.
  const uint64_t canvas_pixels = uint64_t(uint32_t(info.ImageWidth)) * uint32_t(info.ImageHeight);
  if (limits.MaxCanvasPixels != 0 && canvas_pixels > limits.MaxCanvasPixels) {
    return {nullptr, ContainerLimitExceeded};
  }
  auto* anim = static_cast<AnimCompositor*>(WebPSafeCalloc(1, sizeof(AnimCompositor)));
  if (anim == nullptr) return {nullptr, ContainerNoMemory};
  const Status status = SetUp(anim, input, settings, limits);
  if (!status.ok()) {
    WebPAnimDecoderDelete(anim);
    return {nullptr, status};
  }
  WebPAnimDecoderReset(anim);
  return {anim, ContainerOk};
}

// Decodes and composites the next frame into the canvas; on failure only
// the canvas bytes may have changed, so the next call retries the frame
// from the same state.
Status DeliverNext(AnimCompositor* anim, uint8_t** canvas_out, int32_t* timestamp_out) {
  if (canvas_out == nullptr || timestamp_out == nullptr) return ContainerBadArgument;
  if (!WebPAnimDecoderHasMoreFrames(anim)) return ContainerNoFrameLeft;
  FrameCursor frame;
  if (!WebPDemuxGetFrame(anim->Demux, anim->NextIndex, &frame)) return ContainerInvalid;
  const uint32_t width = anim->Summary.Width;
  const uint32_t height = anim->Summary.Height;
  // The container only lists frames that lie on the canvas; checked again
  // here because the decoder writes into the canvas at the frame's position.
  if (!FrameFitsCanvas(frame, width, height)) return ContainerInvalid;
  const int32_t timestamp = AddTimestamp(anim->PriorTimestamp, frame.FrameDuration);

  const bool key_frame = IsKeyFrame(frame, anim->PriorFrame, anim->PriorWasKey != 0, width, height);
  PrepareCanvas(key_frame, frame, width, anim->Canvas, anim->PriorCanvas, &anim->Contents);

  AimJobAtFrame(anim, frame);
  const int decoded = WebPDecode(frame.Payload.Start, static_cast<size_t>(frame.Payload.ByteCount),
                                 &anim->Job);
  if (decoded != BitstreamOk) return Status::Bitstream(decoded);

  if (frame.Index > 1 && !key_frame && frame.Blend == BlendAlpha) {
    BlendFrameRect(frame, anim->PriorFrame, anim->BlendRow, width, anim->Canvas,
                   anim->PriorCanvas);
  }

  anim->PriorTimestamp = timestamp;
  anim->PriorFrame = frame;
  anim->PriorWasKey = key_frame ? 1 : 0;

  CommitFrame(frame, width, anim->Canvas, anim->PriorCanvas, &anim->Contents);

  ++anim->NextIndex;
  *canvas_out = anim->Canvas;
  *timestamp_out = timestamp;
  return ContainerOk;
}

}  // namespace
}  // namespace vorlan

extern "C" VORLAN_API int WebPAnimDecoderOptionsInitInternal(
    AnimDecodeSettings* settings, int32_t level) {
  if (settings == nullptr || !vorlan::LevelAccepted(level)) return 0;
  settings->PixelLayout = RedFirstStraight;
  settings->Threaded = 0;
  return 1;
}

extern "C" VORLAN_API AnimCompositor* WebPAnimDecoderNewLimitedWithStatus(
    const ByteSpan* input, const AnimDecodeSettings* settings, const DecodeLimits* limits,
    int32_t* status_out, int32_t level) {
  const vorlan::Created created = vorlan::NewCompositor(input, settings, limits, level);
  vorlan::ReportStatus(created.status, status_out);
  return created.anim;
}

extern "C" VORLAN_API AnimCompositor* WebPAnimDecoderNewLimited(
    const ByteSpan* input, const AnimDecodeSettings* settings, const DecodeLimits* limits,
    int32_t level) {
  return WebPAnimDecoderNewLimitedWithStatus(input, settings, limits, nullptr, level);
}

extern "C" VORLAN_API AnimCompositor* WebPAnimDecoderNewWithStatusInternal(
    const ByteSpan* input, const AnimDecodeSettings* settings, int32_t* status_out,
    int32_t level) {
  return WebPAnimDecoderNewLimitedWithStatus(input, settings, nullptr, status_out, level);
}

extern "C" VORLAN_API AnimCompositor* WebPAnimDecoderNewInternal(
    const ByteSpan* input, const AnimDecodeSettings* settings, int32_t level) {
  return WebPAnimDecoderNewWithStatusInternal(input, settings, nullptr, level);
}

extern "C" VORLAN_API int WebPAnimDecoderGetInfo(const AnimCompositor* anim,
                                                 AnimSummary* info) {
  if (anim == nullptr || info == nullptr) return 0;
  *info = anim->Summary;
  return 1;
}

extern "C" VORLAN_API int WebPAnimDecoderHasMoreFrames(const AnimCompositor* anim) {
  if (anim == nullptr) return 0;
  return anim->NextIndex <= static_cast<int32_t>(anim->Summary.FrameTotal) ? 1 : 0;
}

extern "C" VORLAN_API int WebPAnimDecoderGetNext(AnimCompositor* anim,
                                                 uint8_t** canvas_out,
                                                 int32_t* timestamp_out) {
  if (anim == nullptr) return 0;
  const vorlan::Status status = vorlan::DeliverNext(anim, canvas_out, timestamp_out);
  anim->LastStatus = status.code();
  return vorlan::ExportedResult(status);
}

extern "C" VORLAN_API int32_t WebPAnimDecoderGetLastStatus(const AnimCompositor* anim) {
  return anim != nullptr ? anim->LastStatus : int32_t{ContainerBadArgument};
}

extern "C" VORLAN_API void WebPAnimDecoderReset(AnimCompositor* anim) {
  if (anim == nullptr) return;
  anim->PriorTimestamp = 0;
  std::memset(&anim->PriorFrame, 0, sizeof(anim->PriorFrame));
  anim->PriorWasKey = 0;
  anim->NextIndex = 1;
}

extern "C" VORLAN_API const DemuxHandle* WebPAnimDecoderGetDemuxer(
    const AnimCompositor* anim) {
  return anim != nullptr ? anim->Demux : nullptr;
}

extern "C" VORLAN_API void WebPAnimDecoderDelete(AnimCompositor* anim) {
  if (anim == nullptr) return;
  WebPDemuxDelete(anim->Demux);
  WebPSafeFree(anim->Canvas);
  WebPSafeFree(anim->PriorCanvas);
  WebPSafeFree(anim);
}
