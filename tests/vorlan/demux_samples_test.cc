// The demuxer on the sample files: the container description of every
// sample, every prefix of every sample (partial input), and the damaged
// files with their expected outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demux_internal.h"
#include "webp_container.h"
#include "webp_expect.h"

#if defined(__SANITIZE_ADDRESS__)
#define DEMUX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEMUX_TEST_ASAN 1
#endif
#endif
#ifdef DEMUX_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

// Under AddressSanitizer the bytes past a prefix are poisoned, so any read
// beyond the input the parser was given is reported.
class GrowingPrefix {
 public:
  explicit GrowingPrefix(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
#ifdef DEMUX_TEST_ASAN
    ASAN_POISON_MEMORY_REGION(bytes_.data(), bytes_.size());
#endif
  }
  ~GrowingPrefix() {
#ifdef DEMUX_TEST_ASAN
    ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.size());
#endif
  }
  GrowingPrefix(const GrowingPrefix&) = delete;
  GrowingPrefix& operator=(const GrowingPrefix&) = delete;
  // Makes the first n bytes readable (n grows by one each call).
  const uint8_t* Grow(size_t n) {
#ifdef DEMUX_TEST_ASAN
    ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + n - 1, 1);
#endif
    (void)n;
    return bytes_.data();
  }

 private:
  std::vector<uint8_t> bytes_;
};
using webp_expect::DescribeDemux;
using webp_expect::ReadFileBytes;

const fs::path kData = TEST_DATA_DIR;

std::vector<fs::path> ValidSamples() {
  std::vector<fs::path> files = webp_expect::SampleFiles(kData / "webp", {".webp", ".bin"});
  for (const fs::path& p : webp_expect::SampleFiles(kData / "webp-anim", {".webp"})) {
    files.push_back(p);
  }
  return files;
}

struct Parse {
  DemuxHandle* demux = nullptr;
  int32_t progress = -7;
  Parse(const uint8_t* bytes, uint64_t size, int32_t partial_ok) {
    const ByteSpan input{bytes, size};
    demux = WebPDemuxInternal(&input, partial_ok, &progress, ContainerApiLevel);
  }
  ~Parse() { WebPDemuxDelete(demux); }
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;
};

TEST(DemuxSamples, DescriptionMatchesExpectFile) {
  const std::vector<fs::path> files = ValidSamples();
  ASSERT_GT(files.size(), 50u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    const std::string expected = webp_expect::ExpectedDemuxSection(file.string() + ".expect");
    ASSERT_FALSE(expected.empty());
    for (int32_t partial_ok : {0, 1}) {
      Parse p(bytes.data(), bytes.size(), partial_ok);
      ASSERT_NE(p.demux, nullptr);
      EXPECT_EQ(DescribeDemux(p.demux, p.progress, bytes.data()), expected);
    }
  }
}

// What the frame list of one prefix parse looked like.
struct FrameSnapshot {
  int32_t index, left, top, width, height, duration, dispose, blend, alpha, complete;
  uint64_t offset, length;
  bool operator==(const FrameSnapshot&) const = default;
};

std::vector<FrameSnapshot> Frames(const DemuxHandle* demux, const uint8_t* base) {
  std::vector<FrameSnapshot> out;
  FrameCursor f;
  if (!WebPDemuxGetFrame(demux, 1, &f)) return out;
  do {
    out.push_back({f.Index, f.Left, f.Top, f.Width, f.Height, f.FrameDuration, f.Dispose,
                   f.Blend, f.AlphaPresent, f.FullyPresent,
                   static_cast<uint64_t>(f.Payload.Start - base), f.Payload.ByteCount});
  } while (WebPDemuxNextFrame(&f));
  return out;
}

// Every prefix of every sample. With partial_ok 1 a prefix parses (below 20
// bytes it waits for the header), progress never goes back, frames once
// complete never change or disappear, only the last frame may be
// incomplete, and no payload reaches past the prefix. With partial_ok 0 a
// RIFF file parses only when whole; a bare bitstream ignores the flag.
TEST(DemuxSamples, EveryPrefix) {
  for (const fs::path& file : ValidSamples()) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    dovrin::RiffHeader header;
    const bool riff = dovrin::ReadRiffHeader(bytes, &header) == dovrin::RiffForm::kWebP;
    int32_t last_progress = ProgressAwaitingHeader;
    std::vector<FrameSnapshot> last_frames;
    GrowingPrefix growing(bytes);
    for (uint64_t n = 1; n <= bytes.size(); ++n) {
      const uint8_t* prefix = growing.Grow(n);
      Parse p(prefix, n, 1);
      if (n < dovrin::kMinContainerSize) {
        ASSERT_EQ(p.demux, nullptr) << n;
        ASSERT_EQ(p.progress, ProgressAwaitingHeader) << n;
        continue;
      }
      ASSERT_NE(p.demux, nullptr) << n;
      ASSERT_EQ(p.progress, p.demux->Progress) << n;
      ASSERT_GE(p.progress, last_progress) << n;
      last_progress = p.progress;

      std::vector<FrameSnapshot> frames = Frames(p.demux, prefix);
      // A bare bitstream's one frame is the whole input, however long.
      if (!riff) {
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].length, n);
        frames[0].length = 0;
      }
      ASSERT_GE(frames.size(), last_frames.size()) << n;
      for (size_t i = 0; i < last_frames.size(); ++i) {
        if (last_frames[i].complete) {
          ASSERT_EQ(frames[i], last_frames[i]) << n << " frame " << i;
        }
      }
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_LE(frames[i].offset + frames[i].length, n) << n;
        if (i + 1 < frames.size()) {
          ASSERT_EQ(frames[i].complete, 1) << n << " frame " << i;
        }
      }
      last_frames = frames;

      if (n == bytes.size()) continue;
      Parse strict(prefix, n, 0);
      if (riff) {
        ASSERT_EQ(strict.demux, nullptr) << n;
        ASSERT_EQ(strict.progress, ProgressFailed) << n;
      } else {
        ASSERT_NE(strict.demux, nullptr) << n;
        std::vector<FrameSnapshot> strict_frames = Frames(strict.demux, prefix);
        ASSERT_EQ(strict_frames.size(), 1u);
        strict_frames[0].length = 0;
        ASSERT_EQ(strict_frames, frames) << n;
      }
    }
    EXPECT_EQ(last_progress, ProgressComplete);
  }
}

struct DamagedCase {
  std::string expect, reason;
};

std::map<std::string, DamagedCase> DamagedExpectations() {
  std::map<std::string, DamagedCase> out;
  std::ifstream in(kData / "webp-damaged" / "EXPECT.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string file;
    DamagedCase c;
    std::getline(fields, file, '\t');
    std::getline(fields, c.expect, '\t');
    std::getline(fields, c.reason);
    out[file] = c;
  }
  return out;
}

// Frames and chunks of a handle all point inside the input.
void ExpectInsideInput(const DemuxHandle* demux, const std::vector<uint8_t>& bytes) {
  for (const FrameSnapshot& f : Frames(demux, bytes.data())) {
    EXPECT_LE(f.offset + f.length, bytes.size());
  }
  for (const vorlan::ChunkEntry* c = demux->Chunks; c != nullptr; c = c->Next) {
    EXPECT_LE(c->Location.Origin + c->Location.Extent, bytes.size());
  }
}

TEST(DemuxSamples, DamagedFiles) {
  const std::map<std::string, DamagedCase> expectations = DamagedExpectations();
  const std::vector<fs::path> files = webp_expect::SampleFiles(kData / "webp-damaged", {".webp"});
  ASSERT_EQ(files.size(), expectations.size());
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    ASSERT_EQ(expectations.count(name), 1u);
    const std::string& expect = expectations.at(name).expect;
    const std::string& reason = expectations.at(name).reason;
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    Parse strict(bytes.data(), bytes.size(), 0);
    Parse partial(bytes.data(), bytes.size(), 1);
    if (expect == "refuse") {
      EXPECT_EQ(strict.demux, nullptr);
    } else if (expect == "parse") {
      ASSERT_NE(strict.demux, nullptr);
      EXPECT_EQ(strict.progress, ProgressComplete);
      // The reason ends with the frame count: "...; 7 frames".
      const size_t at = reason.rfind("; ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(WebPDemuxGetI(strict.demux, QueryFrameTotal),
                static_cast<uint32_t>(std::stoul(reason.substr(at + 2))));
    } else {
      ASSERT_EQ(expect, "any");
    }
    for (const Parse* p : {&strict, &partial}) {
      if (p->demux != nullptr) ExpectInsideInput(p->demux, bytes);
    }
  }
}

}  // namespace
