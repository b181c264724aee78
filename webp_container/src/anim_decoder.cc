// The animation decoder: turns a complete WebP file into one full canvas per
// frame, each frame decoded by libdovrin straight into the canvas and then
// composited with the canvas before it.
#include <cstdint>
#include <cstring>

#include "bitstream_decoder.h"
#include "compositor.h"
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

}  // namespace
}  // namespace vorlan

extern "C" VORLAN_API int WebPAnimDecoderOptionsInitInternal(
    AnimDecodeSettings* settings, int32_t level) {
  if (settings == nullptr || !vorlan::LevelAccepted(level)) return 0;
  settings->PixelLayout = RedFirstStraight;
  settings->Threaded = 0;
  return 1;
}

extern "C" VORLAN_API AnimCompositor* WebPAnimDecoderNewInternal(
    const ByteSpan* input, const AnimDecodeSettings* settings, int32_t level) {
  if (input == nullptr || !vorlan::LevelAccepted(level)) return nullptr;

  BitstreamInfo info;
  if (WebPGetFeaturesInternal(input->Start, static_cast<size_t>(input->ByteCount),
                              &info, BitstreamApiLevel) != BitstreamOk) {
    return nullptr;
  }

  auto* anim = static_cast<AnimCompositor*>(WebPSafeCalloc(1, sizeof(AnimCompositor)));
  if (anim == nullptr) return nullptr;

  const int32_t layout = settings != nullptr ? settings->PixelLayout : RedFirstStraight;
  const int32_t threaded = settings != nullptr ? settings->Threaded : 0;
  anim->BlendRow = vorlan::BlenderForLayout(layout);
  bool ok = anim->BlendRow != nullptr &&
            WebPInitDecoderConfigInternal(&anim->Job, BitstreamApiLevel) != 0;
  if (ok) {
    anim->Job.OutputMode = layout;
    anim->Job.CallerOwnsPixels = 1;
    anim->Job.ThreadedDecode = threaded;
    // Only a complete file is decoded: a cut frame could not be drawn.
    anim->Demux = WebPDemuxInternal(input, 0, nullptr, ContainerApiLevel);
    ok = anim->Demux != nullptr;
  }
  if (ok) {
    AnimSummary& s = anim->Summary;
    s.Width = WebPDemuxGetI(anim->Demux, QueryWidth);
    s.Height = WebPDemuxGetI(anim->Demux, QueryHeight);
    s.Loops = WebPDemuxGetI(anim->Demux, QueryLoops);
    s.Backdrop = WebPDemuxGetI(anim->Demux, QueryBackdrop);
    s.FrameTotal = WebPDemuxGetI(anim->Demux, QueryFrameTotal);
    const uint64_t row_bytes = uint64_t{s.Width} * 4;
    anim->Canvas = static_cast<uint8_t*>(WebPSafeCalloc(row_bytes, s.Height));
    anim->PriorCanvas =
        anim->Canvas != nullptr
            ? static_cast<uint8_t*>(WebPSafeCalloc(row_bytes, s.Height))
            : nullptr;
    ok = anim->PriorCanvas != nullptr;
  }
  if (!ok) {
    WebPAnimDecoderDelete(anim);
    return nullptr;
  }
  WebPAnimDecoderReset(anim);
  return anim;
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
  if (anim == nullptr || canvas_out == nullptr || timestamp_out == nullptr ||
      !WebPAnimDecoderHasMoreFrames(anim)) {
    return 0;
  }
  FrameCursor frame;
  if (!WebPDemuxGetFrame(anim->Demux, anim->NextIndex, &frame)) return 0;
  const uint32_t width = anim->Summary.Width;
  const uint32_t height = anim->Summary.Height;
  // The container only lists frames that lie on the canvas; checked again
  // here because the decoder writes into the canvas at the frame's position.
  if (!vorlan::FrameFitsCanvas(frame, width, height)) return 0;
  const int32_t timestamp = vorlan::AddTimestamp(anim->PriorTimestamp, frame.FrameDuration);
  const size_t canvas_bytes = vorlan::CanvasBytes(anim->Summary);

  const bool key_frame = vorlan::IsKeyFrame(frame, anim->PriorFrame,
                                            anim->PriorWasKey != 0, width, height);
  vorlan::PrepareCanvas(key_frame, anim->Canvas, anim->PriorCanvas, canvas_bytes);

  vorlan::AimJobAtFrame(anim, frame);
  // On failure only Canvas has changed, so the next call retries this frame
  // from the same state.
  if (WebPDecode(frame.Payload.Start, static_cast<size_t>(frame.Payload.ByteCount),
                 &anim->Job) != BitstreamOk) {
    return 0;
  }

  if (frame.Index > 1 && !key_frame && frame.Blend == BlendAlpha) {
    vorlan::BlendFrameRect(frame, anim->PriorFrame, anim->BlendRow, width,
                           anim->Canvas, anim->PriorCanvas);
  }

  anim->PriorTimestamp = timestamp;
  anim->PriorFrame = frame;
  anim->PriorWasKey = key_frame ? 1 : 0;

  std::memcpy(anim->PriorCanvas, anim->Canvas, canvas_bytes);
  vorlan::DisposeFrameRect(frame, width, anim->PriorCanvas);

  ++anim->NextIndex;
  *canvas_out = anim->Canvas;
  *timestamp_out = timestamp;
  return 1;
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
