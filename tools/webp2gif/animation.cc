#include "animation.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "block.h"

namespace webp2gif {

namespace {

// An animation surveyed before it is written keeps the canvases of the
// survey for the writing while they fit in this many bytes; past it, they
// are decoded again.
constexpr uint64_t kKeptCanvasBytes = uint64_t{256} << 20;

// Whether `total` canvases of `canvas_bytes` fit in kKeptCanvasBytes.
bool Fits(uint64_t canvas_bytes, int total) {
  return total >= 1 && canvas_bytes * static_cast<uint64_t>(total) <= kKeptCanvasBytes;
}

// The canvases of an animation in order, pass after pass. When they fit in
// kKeptCanvasBytes, they are decoded once and kept for every pass, on a
// thread of their own while the first pass reads them; otherwise each pass
// decodes them again.
class CanvasSource {
 public:
  CanvasSource(AnimCompositor* anim, int total, size_t canvas_bytes, AnimationFailure* failure)
      : anim_(anim), total_(total), canvas_bytes_(canvas_bytes), failure_(failure) {}
  ~CanvasSource() { Close(); }

  // Stops the decoding thread, if any: the compositor may go after this.
  void Close() {
    if (decoder_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      decoder_.join();
    }
  }

  // Starts keeping the canvases, decoding them on a thread when `threaded`;
  // false when they do not fit, and each pass decodes.
  bool Keep(bool threaded) {
    if (!Fits(canvas_bytes_, total_)) return false;
    if (!kept_.Reserve(canvas_bytes_ * static_cast<size_t>(total_)) ||
        !times_.Reserve(static_cast<size_t>(total_))) {
      return false;
    }
    keeping_ = true;
    if (threaded) {
      try {
        decoder_ = std::thread(&CanvasSource::DecodeAll, this);
        return true;
      } catch (const std::system_error&) {
      }
    }
    DecodeAll();
    return true;
  }

  bool HasMore() const {
    return keeping_ ? position_ < total_ : WebPAnimDecoderHasMoreFrames(anim_) != 0;
  }

  // The next canvas of this pass; false, with the frame and the decoder's
  // status in the failure, when it cannot be decoded.
  bool Next(uint8_t** canvas, int32_t* timestamp) {
    const int frame = ++position_;
    if (!keeping_) {
      if (WebPAnimDecoderGetNext(anim_, canvas, timestamp)) return true;
      return Fail(frame, WebPAnimDecoderGetLastStatus(anim_));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return decoded_ >= frame || done_; });
    if (decoded_ < frame) return Fail(frame, status_);
    *canvas = kept_.get() + static_cast<size_t>(frame - 1) * canvas_bytes_;
    *timestamp = times_[static_cast<size_t>(frame - 1)];
    return true;
  }

  // Frames taken in this pass.
  int position() const { return position_; }

  // Whether the canvases stay until the source goes.
  bool kept() const { return keeping_; }

  // Whether the next canvas is ready to take.
  bool NextReady() {
    if (!keeping_) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return decoded_ > position_ || done_;
  }

  // A kept canvas already taken in this pass (k < position()).
  void Taken(int k, uint8_t** canvas, int32_t* timestamp) const {
    *canvas = kept_.get() + static_cast<size_t>(k) * canvas_bytes_;
    *timestamp = times_[static_cast<size_t>(k)];
  }

  // Starts the next pass at frame `from` (0-based; only kept canvases can
  // start past 0).
  void Rewind(int from) {
    position_ = from;
    if (!keeping_) WebPAnimDecoderReset(anim_);
  }

 private:
  // Canvas k is written before decoded_ passes k and never after, so the
  // reader needs the lock only to see decoded_.
  void DecodeAll() {
    int32_t status = ContainerOk;
    for (int k = 0; k < total_; k++) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) break;
      }
      uint8_t* canvas = nullptr;
      int32_t timestamp = 0;
      if (!WebPAnimDecoderHasMoreFrames(anim_) ||
          !WebPAnimDecoderGetNext(anim_, &canvas, &timestamp)) {
        status = WebPAnimDecoderGetLastStatus(anim_);
        break;
      }
      memcpy(kept_.get() + static_cast<size_t>(k) * canvas_bytes_, canvas, canvas_bytes_);
      times_[static_cast<size_t>(k)] = timestamp;
      std::lock_guard<std::mutex> lock(mutex_);
      decoded_ = k + 1;
      ready_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    done_ = true;
    ready_.notify_all();
  }

  bool Fail(int frame, int32_t status) const {
    failure_->frame = frame;
    failure_->status = status;
    return false;
  }

  AnimCompositor* anim_;
  const int total_;
  const size_t canvas_bytes_;
  AnimationFailure* failure_;
  int position_ = 0;  // frames taken in this pass
  bool keeping_ = false;
  Block<uint8_t> kept_;
  Block<int32_t> times_;
  std::thread decoder_;
  std::mutex mutex_;
  std::condition_variable ready_;
  int decoded_ = 0;  // canvases kept so far
  bool done_ = false;
  bool stop_ = false;
  int32_t status_ = ContainerOk;  // why decoding stopped early
};

// Whether the animation's colours are gathered before it is written, for a
// palette its frames may share.
bool Surveyed(const DemuxHandle* demux, const ConvertOptions& options) {
  return (WebPDemuxGetI(demux, QueryFlags) & FlagAnimated) != 0 &&
         WebPDemuxGetI(demux, QueryFrameTotal) > 1 && options.global_tolerance >= 0;
}

bool ConverterFailed(const Converter& converter, AnimationFailure* failure) {
  failure->error = converter.error();
  return false;
}

}  // namespace

AnimDecodeSettings DecoderSettings(const uint8_t* data, size_t size, const ConvertOptions& options) {
  AnimDecodeSettings settings;
  WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
  settings.PixelLayout = 1;  // RGBA, straight alpha
  settings.Threaded = options.threads > 1 ? 1 : 0;
  const ByteSpan span = {data, size};
  DemuxHandle* demux = WebPDemuxInternal(&span, 0, nullptr, ContainerApiLevel);
  if (demux != nullptr) {
    const uint64_t canvas_bytes = uint64_t{WebPDemuxGetI(demux, QueryWidth)} *
                                  WebPDemuxGetI(demux, QueryHeight) * 4;
    const int total = static_cast<int>(WebPDemuxGetI(demux, QueryFrameTotal));
    if (Surveyed(demux, options) && Fits(canvas_bytes, total)) settings.Threaded = 0;
    WebPDemuxDelete(demux);
  }
  return settings;
}

bool ConvertAnimation(AnimCompositor* anim, const ConvertOptions& options, int loops,
                      GifFile* gif, FrameProgress progress, void* context,
                      AnimationCounts* counts, AnimationFailure* failure) {
  *counts = {};
  *failure = {};
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim, &info);
  const int width = static_cast<int>(info.Width);
  const int height = static_cast<int>(info.Height);
  const int total = static_cast<int>(info.FrameTotal);
  // Declared first, gone last: the converter reads kept canvases until it
  // is gone.
  CanvasSource source(anim, total, static_cast<size_t>(width) * static_cast<size_t>(height) * 4,
                      failure);
  // An animation whose frames may share one palette is surveyed first, to
  // gather its colours. Its canvases, when kept, start decoding before the
  // converter is made and sizes its buffers.
  const bool surveyed = Surveyed(WebPAnimDecoderGetDemuxer(anim), options);
  const bool kept = surveyed && source.Keep(options.threads > 1);
  Converter converter(options, gif, width, height, total);
  if (!converter.Allocate()) {
    failure->error = "out of memory";
    failure->in_input = true;
    return false;
  }
  converter.SetLoops(loops);
  int& added = counts->frames;  // frames the converter has taken
  auto add = [&](const uint8_t* canvas, int32_t timestamp) {
    if (!converter.AddFrame(canvas, timestamp, source.kept())) {
      return ConverterFailed(converter, failure);
    }
    ++added;
    if (progress != nullptr) progress(context, added, total);
    return true;
  };
  // When the canvases are kept, the converter takes frames during the
  // survey, as far as it can before the survey ends, but only while the
  // survey has caught up with the decoding: the survey's end is what the
  // writing waits for.
  if (surveyed) {
    while (source.HasMore()) {
      uint8_t* canvas = nullptr;
      int32_t timestamp = 0;
      if (!source.Next(&canvas, &timestamp)) return false;
      converter.Survey(canvas);
      while (kept && added < source.position() && source.HasMore() && !source.NextReady() &&
             converter.CanAddFrame()) {
        source.Taken(added, &canvas, &timestamp);
        if (!add(canvas, timestamp)) return false;
      }
    }
    source.Rewind(added);
  }
  if (!converter.EndSurvey()) return ConverterFailed(converter, failure);
  while (source.HasMore()) {
    uint8_t* canvas = nullptr;
    int32_t timestamp = 0;
    if (!source.Next(&canvas, &timestamp)) return false;
    if (!add(canvas, timestamp)) return false;
  }
  source.Close();
  if (!converter.Finish()) return ConverterFailed(converter, failure);
  counts->images = converter.images_written();
  return true;
}

}  // namespace webp2gif
