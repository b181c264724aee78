// Choosing how the animation writer stores a canvas. Every candidate is
// exact by construction; among them the smallest encoding wins, judged by
// encoding each at the fastest effort and then the winner at the effort
// asked for. The candidates for a canvas after the first:
//
//   previous frame's disposal  x  storage of the new frame's rectangle
//   (leave, clear)                (exact without blending; blended with
//                                  unchanged pixels transparent; blended
//                                  with unchanged opaque and transparent
//                                  pixels kept as they are)
//
// Blending is exact only for pixels of alpha 0 (the canvas under them
// shows, whatever their colour) and 255 (they show themselves), so a
// blended candidate exists only when every changed pixel it blends is
// opaque; pixels whose alpha lies between are stored exactly or, where they
// did not change, left to the canvas under them. Candidates that would store
// the same pixels as one already tried are skipped.
#include "frame_choice.h"

#include <cstring>
#include <initializer_list>

#include "bitstream_encoder.h"

namespace vorlan {

OwnedStream& OwnedStream::operator=(OwnedStream&& other) noexcept {
  if (this != &other) {
    WebPSafeFree(data_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

uint8_t* OwnedStream::Release(size_t* size) {
  uint8_t* data = data_;
  *size = size_;
  data_ = nullptr;
  size_ = 0;
  return data;
}

Status OwnedStream::Encode(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride,
                           int32_t effort) {
  LosslessSettings settings = {};
  settings.Effort = effort;
  uint8_t* out = nullptr;
  size_t size = 0;
  // Frames are at most 16384 pixels a side, so the stride fits.
  const int encoded =
      WebPLosslessEncode(rgba, static_cast<int32_t>(width), static_cast<int32_t>(height),
                         static_cast<int32_t>(stride), &settings, &out, &size);
  if (encoded != BitstreamOk) return Status::Bitstream(encoded);
  WebPSafeFree(data_);
  data_ = out;
  size_ = size;
  return ContainerOk;
}

namespace {

// Stored where a blended frame leaves the canvas under it as it is. One
// value for all of them compresses best, and transparent black is also what
// a cleared or fresh canvas holds, so the part of a frame that is drawn
// without blending over a cleared rectangle stores the same value.
constexpr uint32_t kSeeThrough = 0;

// A pixel as one word, for comparing all four bytes at once; its alpha is
// read from the fourth byte.
inline uint32_t WordAt(const uint8_t* row, uint32_t x) {
  uint32_t v;
  std::memcpy(&v, row + size_t{x} * 4, 4);
  return v;
}
inline uint32_t AlphaAt(const uint8_t* row, uint32_t x) { return row[size_t{x} * 4 + 3]; }

// The canvas the decoder draws the next frame over, and where it blends.
struct Underlay {
  const CanvasView* previous = nullptr;  // null: a transparent canvas
  bool cleared = false;                  // `cleared_rect` was cleared
  Rect cleared_rect;

  // The decoder takes the frame for a key frame whatever it holds: it
  // starts from a transparent canvas and blends nothing.
  bool Transparent() const { return previous == nullptr; }

  uint32_t At(uint32_t x, uint32_t y) const {
    if (Transparent() || (cleared && cleared_rect.Contains(x, y))) return 0;
    return WordAt(previous->Row(y), x);
  }
  // Whether a blended frame blends pixel (x, y): inside a cleared rectangle
  // the decoder keeps the frame's pixel as stored.
  bool Blends(uint32_t x, uint32_t y) const {
    return !Transparent() && !(cleared && cleared_rect.Contains(x, y));
  }
  // Whether row y of `under` is row y of the previous canvas throughout.
  bool PlainRow(uint32_t y) const {
    return !Transparent() && !(cleared && y - cleared_rect.top < cleared_rect.height);
  }
};

// The smallest rectangle with even offsets that holds every pixel of `next`
// that differs from `under`; a single pixel at the origin when none does
// (a frame must have one).
Rect ChangedRect(const CanvasView& next, const Underlay& under) {
  uint32_t left = next.width, right = 0, top = next.height, bottom = 0;
  for (uint32_t y = 0; y < next.height; ++y) {
    const uint8_t* row = next.Row(y);
    if (under.PlainRow(y) &&
        std::memcmp(row, under.previous->Row(y), size_t{next.width} * 4) == 0) {
      continue;
    }
    uint32_t first = 0;
    while (first < next.width && WordAt(row, first) == under.At(first, y)) ++first;
    if (first == next.width) continue;
    uint32_t last = next.width - 1;
    while (WordAt(row, last) == under.At(last, y)) --last;
    if (first < left) left = first;
    if (last + 1 > right) right = last + 1;
    if (y < top) top = y;
    bottom = y + 1;
  }
  if (right == 0) return {0, 0, 1, 1};
  // The container stores offsets halved.
  left &= ~1u;
  top &= ~1u;
  return {left, top, right - left, bottom - top};
}

// What the rectangle holds where a blended frame would blend, deciding
// which blended candidates exist and which of them differ.
struct Survey {
  bool changed_all_opaque = true;  // blending can draw every change
  bool unchanged_partial = false;  // unchanged pixels of alpha 1..254
  bool unchanged_keepable = false; // unchanged pixels of alpha 0 or 255, not all zero
};

Survey SurveyRect(const CanvasView& next, const Underlay& under, const Rect& r) {
  Survey s;
  for (uint32_t y = r.top; y < r.top + r.height; ++y) {
    const uint8_t* row = next.Row(y);
    for (uint32_t x = r.left; x < r.left + r.width; ++x) {
      if (!under.Blends(x, y)) continue;
      const uint32_t n = WordAt(row, x);
      const uint32_t a = AlphaAt(row, x);
      if (n != under.At(x, y)) {
        if (a != 255) s.changed_all_opaque = false;
      } else if (a != 0 && a != 255) {
        s.unchanged_partial = true;
      } else if (n != kSeeThrough) {
        s.unchanged_keepable = true;
      }
    }
  }
  return s;
}

enum class Storage {
  kExact,                 // the canvas's pixels as they are, not blended
  kUnchangedSeeThrough,   // blended; every unchanged pixel see-through
  kUnchangedKept,         // blended; unchanged pixels of alpha 0 or 255 kept
};

// Fills `out` (rows of r.width pixels) with the rectangle's pixels as
// `storage` stores them; returns whether any of them is not opaque.
bool StorePixels(Storage storage, const CanvasView& next, const Underlay& under, const Rect& r,
                 uint8_t* out) {
  bool alpha = false;
  for (uint32_t y = r.top; y < r.top + r.height; ++y) {
    const uint8_t* row = next.Row(y);
    for (uint32_t x = r.left; x < r.left + r.width; ++x, out += 4) {
      uint32_t v = WordAt(row, x);
      if (storage != Storage::kExact && under.Blends(x, y) && v == under.At(x, y)) {
        const uint32_t a = AlphaAt(row, x);
        const bool keep = storage == Storage::kUnchangedKept && (a == 0 || a == 255);
        if (!keep) v = kSeeThrough;
      }
      std::memcpy(out, &v, 4);
      alpha = alpha || out[3] != 255;
    }
  }
  return alpha;
}

// One way of storing the next canvas.
struct Candidate {
  Storage storage = Storage::kExact;
  bool clear_previous = false;
  Underlay under;
  Rect rect;
};

// At most two disposals times three storages.
constexpr int kMaxCandidates = 6;

// The candidates for `next` after `shown`, each exact; the first is always
// there.
int ListCandidates(const CanvasView& previous, const ShownFrame& shown, const CanvasView& next,
                   Candidate* out) {
  int n = 0;
  for (const bool clear : {false, true}) {
    if (clear && !shown.may_clear) continue;
    Candidate c;
    // After a cleared key frame or full-canvas frame the decoder starts the
    // next frame from a transparent canvas (which is what the canvas holds
    // then) and blends nothing.
    if (!(clear && (shown.key || shown.rect.Covers(next.width, next.height)))) {
      c.under.previous = &previous;
    }
    c.clear_previous = clear;
    c.under.cleared = clear;
    c.under.cleared_rect = shown.rect;
    c.rect = ChangedRect(next, c.under);
    out[n++] = c;
    if (c.under.Transparent()) continue;  // nothing is blended
    const Survey s = SurveyRect(next, c.under, c.rect);
    if (!s.changed_all_opaque) continue;
    if (s.unchanged_partial || s.unchanged_keepable) {
      c.storage = Storage::kUnchangedSeeThrough;
      out[n++] = c;
    }
    if (s.unchanged_partial && s.unchanged_keepable) {
      c.storage = Storage::kUnchangedKept;
      out[n++] = c;
    }
  }
  return n;
}

// Encodes a candidate into `out`, with the facts about it the next frame
// needs.
Status EncodeCandidate(const Candidate& c, const CanvasView& next, int32_t effort,
                       uint8_t* scratch, FrameChoice* out) {
  const bool alpha = StorePixels(c.storage, next, c.under, c.rect, scratch);
  const Status encoded =
      out->stream.Encode(scratch, c.rect.width, c.rect.height, size_t{c.rect.width} * 4, effort);
  if (!encoded.ok()) return encoded;
  const bool blend = c.storage != Storage::kExact;
  out->clear_previous = c.clear_previous;
  out->rect = c.rect;
  out->blend = blend;
  // Mirrors the decoder's key-frame rule: a frame of canvas size that has no
  // alpha or is not blended hides everything under it.
  out->key = c.under.Transparent() ||
             (c.rect.Covers(next.width, next.height) && (!blend || !alpha));
  out->alpha = alpha;
  return ContainerOk;
}

// The effort at which candidates are compared. The fastest encoding ranks
// them almost as the final one does (on the animated GIF samples the files
// grow by 0.01 %) in a fraction of the time, so only the largest effort,
// where size is all that counts, compares them at full effort.
int32_t ComparisonEffort(int32_t effort) { return effort == 9 ? 9 : 0; }

}  // namespace

Status ChooseFirstFrame(const CanvasView& canvas, int32_t effort, uint8_t* scratch,
                        FrameChoice* out) {
  Candidate c;
  c.rect = ChangedRect(canvas, c.under);
  return EncodeCandidate(c, canvas, effort, scratch, out);
}

Status ChooseNextFrame(const CanvasView& previous, const ShownFrame& shown,
                       const CanvasView& next, int32_t effort, uint8_t* scratch,
                       FrameChoice* out) {
  Candidate candidates[kMaxCandidates];
  const int count = ListCandidates(previous, shown, next, candidates);
  const int32_t compared_at = count > 1 ? ComparisonEffort(effort) : effort;
  int best = 0;
  for (int i = 0; i < count; ++i) {
    FrameChoice trial;
    const Status status = EncodeCandidate(candidates[i], next, compared_at, scratch, &trial);
    if (!status.ok()) return status;
    if (i == 0 || trial.stream.size() < out->stream.size()) {
      *out = static_cast<FrameChoice&&>(trial);
      best = i;
    }
  }
  if (compared_at == effort) return ContainerOk;
  return EncodeCandidate(candidates[best], next, effort, scratch, out);
}

}  // namespace vorlan
