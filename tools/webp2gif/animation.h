// The whole conversion of a decoded WebP file: its canvases from the
// animation decoder, surveyed first for a palette the frames may share
// when the file is an animation, then handed to the converter in order.
// When the canvases fit in memory they are decoded once, on a thread of
// their own when two are allowed, and kept for both passes.
#ifndef CODECS_TOOLS_WEBP2GIF_ANIMATION_H_
#define CODECS_TOOLS_WEBP2GIF_ANIMATION_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter.h"
#include "gif_codec.h"
#include "webp_container.h"

namespace webp2gif {

// Why a conversion stopped: a frame the decoder could not give (its number
// from 1, with the decoder's status), else the converter's error, about
// the input when `in_input` and otherwise about the output.
struct AnimationFailure {
  int frame = 0;
  int32_t status = 0;
  std::string error;
  bool in_input = false;
};

struct AnimationCounts {
  int frames = 0;  // taken by the converter
  int images = 0;  // written
};

// Called after each frame the converter takes.
using FrameProgress = void (*)(void* context, int added, int total);

// The animation decoder's settings for converting the WebP file `data`:
// RGBA with straight alpha, lossy frames on two threads when two are
// allowed, except when the canvases are decoded and kept on a thread of
// their own beside the converter's two: the bitstream decoder's helper
// then only competes for the cores (8 % slower in process).
AnimDecodeSettings DecoderSettings(const uint8_t* data, size_t size, const ConvertOptions& options);

// Converts every frame of `anim` into `gif`, which is open with nothing
// written yet; `loops` as Converter::SetLoops takes it. The decoder stays
// the caller's. False, with *failure set, when a frame cannot be decoded
// or the converter fails.
bool ConvertAnimation(AnimCompositor* anim, const ConvertOptions& options, int loops,
                      GifFile* gif, FrameProgress progress, void* context,
                      AnimationCounts* counts, AnimationFailure* failure);

}  // namespace webp2gif

#endif  // CODECS_TOOLS_WEBP2GIF_ANIMATION_H_
