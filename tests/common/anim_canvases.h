// Animations as the decoders show them: one whole RGBA canvas per frame with
// its end time, as the WebP animation decoder reads them, and the sequence
// the animation writer must give back for the canvases it was handed.
// Header-only; links vorlan_static.
#ifndef CODECS_TESTS_ANIM_CANVASES_H_
#define CODECS_TESTS_ANIM_CANVASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "webp_container.h"

namespace anim_canvases {

using Bytes = std::vector<uint8_t>;

struct Shown {
  Bytes rgba;          // whole canvas, R G B A, straight alpha
  int64_t end_ms = 0;  // from the start of the animation
  bool operator==(const Shown&) const = default;
};

struct Animation {
  uint32_t width = 0, height = 0;
  int32_t loops = -1;  // the ANIM loop count, -1 for a still file (GIF:
                       // the decoder's LoopCount, -1 without one)
  std::vector<Shown> frames;
  std::string error;   // empty when every frame was read
};

// Every canvas of a WebP file, or the reason the decoder gave up.
inline Animation DecodeWebP(const Bytes& file) {
  Animation a;
  const ByteSpan span = {file.data(), file.size()};
  int32_t status = ContainerOk;
  AnimCompositor* anim =
      WebPAnimDecoderNewWithStatusInternal(&span, nullptr, &status, ContainerApiLevel);
  if (anim == nullptr) {
    a.error = "WebPAnimDecoderNew: status " + std::to_string(status);
    return a;
  }
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim, &info);
  a.width = info.Width;
  a.height = info.Height;
  const uint32_t flags = WebPDemuxGetI(WebPAnimDecoderGetDemuxer(anim), QueryFlags);
  a.loops = (flags & FlagAnimated) != 0 ? static_cast<int32_t>(info.Loops) : -1;
  const size_t bytes = size_t{a.width} * a.height * 4;
  while (WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas = nullptr;
    int32_t end = 0;
    if (!WebPAnimDecoderGetNext(anim, &canvas, &end)) {
      a.error = "WebPAnimDecoderGetNext: status " +
                std::to_string(WebPAnimDecoderGetLastStatus(anim));
      break;
    }
    a.frames.push_back({Bytes(canvas, canvas + bytes), end});
  }
  WebPAnimDecoderDelete(anim);
  return a;
}

// Consecutive identical canvases as one, shown until the last one ends.
inline std::vector<Shown> MergeRepeats(const std::vector<Shown>& frames) {
  std::vector<Shown> out;
  for (const Shown& f : frames) {
    if (!out.empty() && out.back().rgba == f.rgba) {
      out.back().end_ms = f.end_ms;
    } else {
      out.push_back(f);
    }
  }
  return out;
}

// A canvas handed to a writer with its start time.
struct Started {
  Bytes rgba;
  int32_t start_ms = 0;
};

// What the WebP animation decoder must show for canvases handed to the
// animation writer, ended at `end_ms`: repeats merged, end times counted
// from the first start; a single canvas becomes a still image, which lasts 0.
inline std::vector<Shown> WriterExpectation(const std::vector<Started>& canvases,
                                            int32_t end_ms) {
  std::vector<Shown> out;
  if (canvases.empty()) return out;
  const int64_t origin = canvases.front().start_ms;
  for (const Started& c : canvases) {
    if (!out.empty() && out.back().rgba == c.rgba) continue;
    if (!out.empty()) out.back().end_ms = c.start_ms - origin;
    out.push_back({c.rgba, 0});
  }
  if (out.size() > 1) out.back().end_ms = end_ms - origin;
  return out;
}

}  // namespace anim_canvases

#endif  // CODECS_TESTS_ANIM_CANVASES_H_
