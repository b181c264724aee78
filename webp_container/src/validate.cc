// The last word on a parsed RIFF input: rules that need the whole frame list
// (or the whole container) and so cannot be checked chunk by chunk. With
// partial input the rules admit one unfinished frame at the end.
#include "demux_internal.h"

namespace vorlan {
namespace {

bool HasAlpha(const FrameEntry& f) { return f.Alpha.Extent != 0; }
bool HasImage(const FrameEntry& f) { return f.Image.Extent != 0; }

// ALPH must come before the image chunk it belongs to.
bool AlphaAfterImage(const FrameEntry& f) {
  return HasAlpha(f) && HasImage(f) && f.Alpha.Origin > f.Image.Origin;
}

// Offsets and sizes come from 24-bit fields, so these sums cannot overflow.
bool FitsCanvas(const FrameEntry& f, const DemuxHandle& demux, bool animated) {
  if (animated) {
    return f.Left >= 0 && f.Top >= 0 && f.Left + f.Width <= demux.Width &&
           f.Top + f.Height <= demux.Height;
  }
  return f.Left == 0 && f.Top == 0 && f.Width == demux.Width && f.Height == demux.Height;
}

}  // namespace

int IsValidSimpleFormat(const DemuxHandle* demux) {
  if (demux->Progress == ProgressAwaitingHeader) return 1;
  if (demux->Width <= 0 || demux->Height <= 0) return 0;
  const FrameEntry* frame = demux->Frames;
  if (frame == nullptr) return 0;
  if (frame->Width <= 0 || frame->Height <= 0) return 0;
  return 1;
}

int IsValidExtendedFormat(const DemuxHandle* demux) {
  if (demux->Progress == ProgressAwaitingHeader) return 1;
  if (demux->Width <= 0 || demux->Height <= 0) return 0;
  const bool complete = demux->Progress == ProgressComplete;
  if (complete && demux->Frames == nullptr) return 0;
  if ((demux->FeatureFlags & ~dovrin::kVp8xKnownFlags) != 0) return 0;
  const bool animated = (demux->FeatureFlags & FlagAnimated) != 0;
  for (const FrameEntry* f = demux->Frames; f != nullptr; f = f->Next) {
    if (!animated && f->Number > 1) return 0;
    if (f->FullyPresent) {
      if (!HasAlpha(*f) && !HasImage(*f)) return 0;
      if (AlphaAfterImage(*f)) return 0;
      if (f->Width <= 0 || f->Height <= 0) return 0;
    } else {
      // A complete file has no unfinished frame, and only the last frame
      // of a partial one may still be arriving.
      if (complete) return 0;
      if (AlphaAfterImage(*f)) return 0;
      if (f->Next != nullptr) return 0;
    }
    if (f->Width > 0 && f->Height > 0 && !FitsCanvas(*f, *demux, animated)) return 0;
  }
  return 1;
}

}  // namespace vorlan
