// Different files decoded on several threads at once through each library:
// GIF whole-file reads, WebP stills (with the decoder's helper thread),
// WebP animations and lossless encoding. Each thread's results must equal
// the same work done alone. Run under ThreadSanitizer by CI, which reports
// any state the calls share without saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bitstream_decoder.h"
#include "bitstream_encoder.h"
#include "gif_codec.h"
#include "webp_container.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Directory iteration order is unspecified. Sorting keeps each half of the files the same between
// the lone run and the threaded run.
std::vector<fs::path> Files(const char* folder, const char* ext) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(TEST_DATA_DIR) / folder)) {
    if (e.path().extension() == ext) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// FNV-1a over everything a job produced, statuses included.
struct Digest {
  // 64-bit FNV-1a offset basis; 145 uses the matching prime.
  uint64_t value = 1469598103934665603u;
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211u;
  }
  // Hashes the raw bytes of the value widened to 64 bits, so statuses, error codes and timestamps
  // all change the digest.
  void Add(int64_t v) { Add(reinterpret_cast<const uint8_t*>(&v), sizeof v); }
};

uint64_t GifJob(const std::vector<fs::path>& files) {
  Digest d;
  for (const fs::path& f : files) {
    int error = 0;
    GifFile* gif = DGifOpenFileName(f.c_str(), &error);
    // Added even when opening fails, so a failed open still shows in the digest.
    d.Add(error);
    if (gif == nullptr) continue;
    // The slurp status is hashed, and the index pixels of each image that has any.
    d.Add(DGifSlurp(gif));
    for (int i = 0; i < gif->ImageTotal; ++i) {
      const GifSavedImage& image = gif->Images[i];
      if (image.Pixels == nullptr) continue;
      d.Add(image.Pixels, size_t(image.Descriptor.Width) * size_t(image.Descriptor.Height));
    }
    DGifCloseFile(gif, &error);
  }
  return d.value;
}

uint64_t WebPStillJob(const std::vector<fs::path>& files) {
  Digest d;
  for (const fs::path& f : files) {
    const Bytes bytes = ReadFile(f);
    BitstreamInfo info;
    const int status = WebPGetFeaturesInternal(bytes.data(), bytes.size(), &info, BitstreamApiLevel);
    d.Add(status);
    // Animated or unreadable files add only their probe status.
    if (status != BitstreamOk || info.Animated) continue;
    Bytes rgba(size_t(info.ImageWidth) * size_t(info.ImageHeight) * 4);
    DecodeJob job;
    WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
    // Turns on the decoder's helper thread, which is what the threads are meant to exercise.
    job.ThreadedDecode = 1;
    job.PixelTarget = rgba.data();
    // Tightly packed RGBA: a 10x4 image gives stride 40 and 160 bytes.
    job.RowStride = info.ImageWidth * 4;
    job.TargetSize = rgba.size();
    d.Add(WebPDecode(bytes.data(), bytes.size(), &job));
    // The buffer is hashed even when decoding failed. It starts zeroed, so the digest stays
    // deterministic.
    d.Add(rgba.data(), rgba.size());
  }
  return d.value;
}

uint64_t WebPAnimJob(const std::vector<fs::path>& files) {
  Digest d;
  for (const fs::path& f : files) {
    const Bytes bytes = ReadFile(f);
    const ByteSpan span{bytes.data(), bytes.size()};
    AnimDecodeSettings settings;
    WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
    settings.Threaded = 1;
    AnimCompositor* anim = WebPAnimDecoderNewInternal(&span, &settings, ContainerApiLevel);
    if (anim == nullptr) continue;
    AnimSummary info;
    WebPAnimDecoderGetInfo(anim, &info);
    uint8_t* canvas = nullptr;
    int32_t timestamp = 0;
    while (WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) {
      d.Add(timestamp);
      // Every returned canvas is the full Width x Height RGBA picture.
      d.Add(canvas, size_t(info.Width) * info.Height * 4);
    }
    WebPAnimDecoderDelete(anim);
  }
  return d.value;
}

// Encodes generated pictures of a few sizes and decodes them back.
uint64_t LosslessEncodeJob(uint32_t seed) {
  Digest d;
  for (int32_t side : {7, 33, 64}) {
    Bytes rgba(size_t(side) * side * 4);
    for (uint8_t& b : rgba) {
      // Linear congruential step. The seed carries over between sizes, so each picture differs.
      seed = seed * 1664525u + 1013904223u;
      // Keeping the top four bits limits each channel to 16 levels (0, 16, ..., 240).
      b = static_cast<uint8_t>((seed >> 24) & 0xF0);  // few colours: palettes and copies
    }
    LosslessSettings settings{};
    // Efforts 6, 4 and 3 for sides 7, 33 and 64.
    settings.Effort = 3 + side % 4;
    uint8_t* stream = nullptr;
    size_t size = 0;
    d.Add(WebPLosslessEncode(rgba.data(), side, side, side * 4, &settings, &stream, &size));
    // A failed encode adds only its status.
    if (stream == nullptr) continue;
    d.Add(stream, size);
    WebPSafeFree(stream);
  }
  return d.value;
}

TEST(Concurrency, EachLibraryOnSeveralThreadsAtOnce) {
  const std::vector<fs::path> gifs = Files("gif", ".gif");
  const std::vector<fs::path> stills = Files("webp", ".webp");
  const std::vector<fs::path> anims = Files("webp-anim", ".webp");
  ASSERT_FALSE(gifs.empty());
  ASSERT_FALSE(stills.empty());
  ASSERT_FALSE(anims.empty());
  // Each kind runs on two threads, each thread over its own half of the
  // files, so that no two threads decode the same file.
  const auto half = [](const std::vector<fs::path>& all, size_t which) {
    // which 0 takes indices 0, 2, 4 and so on; which 1 takes 1, 3, 5 and so on.
    std::vector<fs::path> out;
    for (size_t i = which; i < all.size(); i += 2) out.push_back(all[i]);
    return out;
  };
  // alone holds the digest from the sequential run and together the one from the threaded run.
  struct Work {
    std::function<uint64_t()> run;
    uint64_t alone = 0, together = 0;
  };
  std::vector<Work> work;
  for (size_t which = 0; which < 2; ++which) {
    // [=] copies the file lists and which into each job, so threads share no list.
    work.push_back({[=] { return GifJob(half(gifs, which)); }});
    work.push_back({[=] { return WebPStillJob(half(stills, which)); }});
    work.push_back({[=] { return WebPAnimJob(half(anims, which)); }});
    work.push_back({[=] { return LosslessEncodeJob(static_cast<uint32_t>(which) + 7); }});
  }
  // The sequential pass gives the reference digests before any threads start.
  for (Work& w : work) w.alone = w.run();
  std::vector<std::thread> threads;
  // Each thread writes only its own Work. work is not resized after this, so the references stay
  // valid.
  for (Work& w : work) threads.emplace_back([&w] { w.together = w.run(); });
  // Join before reading together, since the threads write it.
  for (std::thread& t : threads) t.join();
  // The index names the failing job: which * 4 + kind, with kinds in the order GIF, still,
  // animation, encode.
  for (size_t i = 0; i < work.size(); ++i) EXPECT_EQ(work[i].together, work[i].alone) << i;
}

}  // namespace
