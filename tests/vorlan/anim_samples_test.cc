// The animation decoder on the sample files: every canvas of every animated
// sample, every still image, and the damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "compositor.h"
#include "file_bytes.h"
#include "sha256.h"
#include "webp_container.h"

namespace {

namespace fs = std::filesystem;
using testing_sha256::Sha256Hex;

// Collects the files directly in TEST_DATA_DIR/folder whose extension (dot included, e.g. ".webp")
// equals one of `exts`, without descending into subfolders; sorting keeps test order and generated
// test names the same from run to run.
std::vector<fs::path> FilesIn(const char* folder, const std::vector<std::string>& exts) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(fs::path(TEST_DATA_DIR) / folder)) {
    for (const std::string& ext : exts) {
      if (entry.path().extension() == ext) out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The few lines of a .expect file these tests use.
struct Expectation {
  // Each field stays 0 when its key is absent from the .expect file; `backdrop` is filled from the
  // "background" key.
  uint32_t width = 0, height = 0, loops = 0, backdrop = 0, frames = 0;
  std::string rgba_sha256;  // stills
  struct Output {
    int32_t timestamp;
    std::string sha256;
  };
  std::vector<Output> outputs;  // animations
};

// A "0x" prefix (the rfind at position 0 is a starts-with test) selects base 16, anything else
// base 10: "0xFFFFFFFF" gives 4294967295 and "300" gives 300; a word that is not a number makes
// std::stoul throw, which fails the test.
uint32_t ParseNumber(const std::string& s) {
  return static_cast<uint32_t>(std::stoul(s, nullptr, s.rfind("0x", 0) == 0 ? 16 : 10));
}

// Reads the file line by line, keyed on the first word; unknown keys are ignored, and a file that
// cannot be opened yields a default Expectation with no outputs.
Expectation ReadExpectation(const fs::path& path) {
  Expectation e;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "canvas") {
      std::string w, h;
      words >> w >> h;
      e.width = ParseNumber(w);
      e.height = ParseNumber(h);
    } else if (key == "loops" || key == "background" || key == "frames") {
      std::string v;
      words >> v;
      (key == "loops" ? e.loops : key == "background" ? e.backdrop : e.frames) = ParseNumber(v);
    } else if (key == "rgba-sha256") {
      words >> e.rgba_sha256;
    } else if (key == "output") {
      std::string index, ts_word, ts, sha_word, sha;
      // An output line is "output <index> <word> <timestamp> <word> <sha256>"; the index and the
      // two label words are read only to step past them, so outputs keep the order of the file.
      words >> index >> ts_word >> ts >> sha_word >> sha;
      e.outputs.push_back({static_cast<int32_t>(std::stol(ts)), sha});
    }
  }
  return e;
}

// Lets std::unique_ptr release a decoder through WebPAnimDecoderDelete.
struct AnimDeleter {
  void operator()(AnimCompositor* a) const { WebPAnimDecoderDelete(a); }
};
using AnimPtr = std::unique_ptr<AnimCompositor, AnimDeleter>;

// The settings are first given their defaults at ContainerApiLevel and only then get the layout
// and threading; the result is null when the decoder refuses the input, so every caller checks it.
AnimPtr NewDecoder(const std::vector<uint8_t>& bytes, int32_t layout,
                   int32_t threaded = 0) {
  const ByteSpan input = {bytes.data(), bytes.size()};
  AnimDecodeSettings settings;
  WebPAnimDecoderOptionsInitInternal(&settings, ContainerApiLevel);
  settings.PixelLayout = layout;
  settings.Threaded = threaded;
  return AnimPtr(WebPAnimDecoderNewInternal(&input, &settings, ContainerApiLevel));
}

// Every canvas of the file in one layout, concatenated, with timestamps.
struct Decoded {
  std::vector<uint8_t> canvases;
  std::vector<int32_t> timestamps;
};

// Returns empty vectors when the decoder is refused and stops at the first failing GetNext. Canvas
// n starts at byte (n-1)*canvas_bytes; a 3x2 canvas takes 24 bytes. The size_t{} widens before
// multiplying so large canvases cannot overflow 32 bits.
Decoded DecodeAll(const std::vector<uint8_t>& bytes, int32_t layout) {
  Decoded out;
  AnimPtr anim = NewDecoder(bytes, layout);
  if (anim == nullptr) return out;
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim.get(), &info);
  const size_t canvas_bytes = size_t{info.Width} * info.Height * 4;
  while (WebPAnimDecoderHasMoreFrames(anim.get())) {
    uint8_t* canvas = nullptr;
    int32_t timestamp = -1;
    if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp)) break;
    out.canvases.insert(out.canvases.end(), canvas, canvas + canvas_bytes);
    out.timestamps.push_back(timestamp);
  }
  return out;
}

// First differing byte of two canvases, for a readable failure.
std::string FirstDifference(const uint8_t* got, const uint8_t* want, size_t bytes,
                            uint32_t width) {
  // Byte i lies in pixel i/4 at (pixel % width, pixel / width), channel i % 4: with width 5, i =
  // 27 gives pixel 6 at (1, 1), byte 3, the alpha.
  for (size_t i = 0; i < bytes; ++i) {
    if (got[i] != want[i]) {
      const size_t pixel = i / 4;
      std::ostringstream s;
      s << "first difference at pixel (" << pixel % width << ", " << pixel / width
        << ") byte " << i % 4 << ": got " << int(got[i]) << ", want " << int(want[i]);
      return s.str();
    }
  }
  return "no difference";
}

// Parameterised over the paths of the animated samples.
class AnimatedSample : public testing::TestWithParam<fs::path> {};

// `raw` holds the expected canvases when the sample has them; it only makes
// a failure message point at the first differing pixel.
void ExpectCanvases(const std::vector<uint8_t>& bytes, const Expectation& want,
                    const std::vector<uint8_t>& raw, int32_t threaded) {
  // Checks the header fields first, then exactly as many canvases as the .expect lists, in order.
  AnimPtr anim = NewDecoder(bytes, RedFirstStraight, threaded);
  ASSERT_NE(anim, nullptr);
  AnimSummary info;
  ASSERT_TRUE(WebPAnimDecoderGetInfo(anim.get(), &info));
  EXPECT_EQ(info.Width, want.width);
  EXPECT_EQ(info.Height, want.height);
  EXPECT_EQ(info.Loops, want.loops);
  EXPECT_EQ(info.Backdrop, want.backdrop);
  EXPECT_EQ(info.FrameTotal, want.frames);

  // Sized from the expected canvas, so a wrong decoder size shows as a digest mismatch rather than
  // an out-of-range read of `raw`.
  const size_t canvas_bytes = size_t{want.width} * want.height * 4;
  for (size_t i = 0; i < want.outputs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "canvas " << i + 1);
    uint8_t* canvas = nullptr;
    int32_t timestamp = -1;
    ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
    EXPECT_EQ(timestamp, want.outputs[i].timestamp);
    const std::string digest = Sha256Hex(canvas, canvas_bytes);
    EXPECT_EQ(digest, want.outputs[i].sha256)
        << (raw.size() >= (i + 1) * canvas_bytes
                ? FirstDifference(canvas, raw.data() + i * canvas_bytes, canvas_bytes,
                                  want.width)
                : std::string("no raw canvases"));
  }
  // The decoder must have no canvases beyond those listed.
  EXPECT_FALSE(WebPAnimDecoderHasMoreFrames(anim.get()));
}

TEST_P(AnimatedSample, EveryCanvasMatchesInRgba) {
  const std::vector<uint8_t> bytes = ReadFileBytes(GetParam());
  // The expectation sits beside the sample with ".expect" appended (a.webp.expect), while the raw
  // canvases replace the extension (a.rgba).
  const Expectation want = ReadExpectation(GetParam().string() + ".expect");
  ASSERT_FALSE(want.outputs.empty());
  fs::path raw_path = GetParam();
  raw_path.replace_extension(".rgba");
  const std::vector<uint8_t> raw = ReadFileBytes(raw_path);
  // Threaded and unthreaded decoding must both give the same expected canvases and timestamps.
  for (int32_t threaded : {0, 1}) {
    SCOPED_TRACE(threaded ? "threaded" : "not threaded");
    ExpectCanvases(bytes, want, raw, threaded);
  }
}

TEST_P(AnimatedSample, BlueFirstIsRedFirstWithColoursSwapped) {
  const std::vector<uint8_t> bytes = ReadFileBytes(GetParam());
  const Decoded rgba = DecodeAll(bytes, RedFirstStraight);
  const Decoded bgra = DecodeAll(bytes, BlueFirstStraight);
  ASSERT_FALSE(rgba.canvases.empty());
  ASSERT_EQ(bgra.canvases.size(), rgba.canvases.size());
  EXPECT_EQ(bgra.timestamps, rgba.timestamps);
  std::vector<uint8_t> swapped = rgba.canvases;
  // Swaps bytes 0 and 2 of each 4-byte pixel; green and alpha stay in place.
  for (size_t i = 0; i < swapped.size(); i += 4) std::swap(swapped[i], swapped[i + 2]);
  EXPECT_TRUE(bgra.canvases == swapped);
}

// The premultiplied blender works on premultiplied pixels, so a pixel whose
// history holds a blend of a partly transparent frame pixel cannot equal the
// premultiplied straight result exactly. The test tracks those pixels (from
// each frame decoded on its own) and compares every other pixel exactly.
class ExactPixels {
 public:
  // Both vectors hold one byte per canvas pixel: `canvas_` marks the current canvas, `prior_` the
  // state the next frame starts from after this frame's disposal.
  ExactPixels(uint32_t width, uint32_t height)
      : width_(width), canvas_(size_t{width} * height), prior_(canvas_.size()) {}

  // Follows the compositing of one frame; `own` is the frame decoded alone in
  // RedFirstStraight.
  void AddFrame(const FrameCursor& frame, const std::vector<uint8_t>& own,
                bool key, bool blended, const FrameCursor& prior_frame) {
    // A key frame starts with every pixel exact; any other frame inherits the disposed previous
    // state.
    if (key) std::fill(canvas_.begin(), canvas_.end(), 0);
    else canvas_ = prior_;
    for (int32_t y = 0; y < frame.Height; ++y) {
      for (int32_t x = 0; x < frame.Width; ++x) {
        const int32_t cx = frame.Left + x, cy = frame.Top + y;
        const size_t at = size_t(cy) * width_ + cx;
        const uint8_t alpha = own[(size_t(y) * frame.Width + x) * 4 + 3];
        // The pixel lay inside the previous frame's rectangle, which that frame disposed by
        // clearing, so nothing is blended under it.
        const bool skipped = prior_frame.Dispose == DisposeClear &&
                             cx >= prior_frame.Left &&
                             cx < prior_frame.Left + prior_frame.Width &&
                             cy >= prior_frame.Top &&
                             cy < prior_frame.Top + prior_frame.Height;
        // An unblended, cleared-under or opaque frame pixel replaces the canvas pixel outright and
        // is exact; alpha 1..254 marks it inexact.
        if (!blended || skipped || alpha == 255) canvas_[at] = 0;
        else if (alpha != 0) canvas_[at] = 1;  // alpha 0 keeps what lay under
      }
    }
    // The snapshot is taken before disposal; clearing the frame's rectangle then makes those
    // pixels exact for the next frame.
    prior_ = canvas_;
    if (frame.Dispose == DisposeClear) {
      for (int32_t y = 0; y < frame.Height; ++y) {
        std::fill_n(prior_.begin() + size_t(frame.Top + y) * width_ + frame.Left,
                    frame.Width, 0);
      }
    }
  }

  bool Exact(size_t pixel) const { return canvas_[pixel] == 0; }

 private:
  uint32_t width_;
  std::vector<uint8_t> canvas_, prior_;  // 1: not comparable exactly
};

// Rounds c*a/255 to the nearest integer: c = 200, a = 128 gives (25600+127)/255 = 100; a = 255
// returns c unchanged and a = 0 returns 0.
uint8_t Premultiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

// The decoder's premultiplied canvases, in both byte orders, must equal the straight canvases
// premultiplied by Premultiply at every pixel ExactPixels marks exact.
TEST_P(AnimatedSample, PremultipliedLayoutsMatchWherePixelsWereNotBlended) {
  const std::vector<uint8_t> bytes = ReadFileBytes(GetParam());
  const Decoded rgba = DecodeAll(bytes, RedFirstStraight);
  const Decoded premul_rgba = DecodeAll(bytes, RedFirstPremultiplied);
  const Decoded premul_bgra = DecodeAll(bytes, BlueFirstPremultiplied);
  ASSERT_FALSE(rgba.canvases.empty());
  ASSERT_EQ(premul_rgba.canvases.size(), rgba.canvases.size());
  ASSERT_EQ(premul_bgra.canvases.size(), rgba.canvases.size());
  EXPECT_EQ(premul_rgba.timestamps, rgba.timestamps);

  // This decoder is used only for its info and its demuxer, to walk the frames.
  AnimPtr anim = NewDecoder(bytes, RedFirstStraight);
  ASSERT_NE(anim, nullptr);
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim.get(), &info);
  const DemuxHandle* demux = WebPAnimDecoderGetDemuxer(anim.get());
  const size_t pixels = size_t{info.Width} * info.Height;

  ExactPixels exact(info.Width, info.Height);
  FrameCursor prior;
  // Zeroing gives the first frame a previous rectangle of width and height 0, so no pixel counts
  // as cleared under it.
  std::memset(&prior, 0, sizeof(prior));
  bool prior_was_key = false;
  size_t compared = 0, skipped = 0, skipped_differ = 0;
  // Frame numbers start at 1, and canvas n is matched with frame n.
  for (uint32_t n = 1; n <= info.FrameTotal; ++n) {
    SCOPED_TRACE(testing::Message() << "canvas " << n);
    FrameCursor frame;
    ASSERT_TRUE(WebPDemuxGetFrame(demux, static_cast<int32_t>(n), &frame));
    std::vector<uint8_t> own(size_t(frame.Width) * frame.Height * 4);
    // Each frame is decoded alone into `own`, a caller-owned buffer with rows of Width*4 bytes.
    DecodeJob job;
    ASSERT_TRUE(WebPInitDecoderConfigInternal(&job, BitstreamApiLevel));
    job.OutputMode = RedFirstStraight;
    job.CallerOwnsPixels = 1;
    job.PixelTarget = own.data();
    job.RowStride = frame.Width * 4;
    job.TargetSize = own.size();
    ASSERT_EQ(WebPDecode(frame.Payload.Start, frame.Payload.ByteCount, &job), BitstreamOk);
    const bool key = vorlan::IsKeyFrame(frame, prior, prior_was_key, info.Width, info.Height);
    // The first frame and key frames are never blended, and other frames only when their blend
    // mode is BlendAlpha.
    const bool blended = frame.Index > 1 && !key && frame.Blend == BlendAlpha;
    exact.AddFrame(frame, own, key, blended, prior);
    prior = frame;
    prior_was_key = key;

    const uint8_t* straight = rgba.canvases.data() + (n - 1) * pixels * 4;
    const uint8_t* got_rgba = premul_rgba.canvases.data() + (n - 1) * pixels * 4;
    const uint8_t* got_bgra = premul_bgra.canvases.data() + (n - 1) * pixels * 4;
    size_t mismatches = 0;
    for (size_t p = 0; p < pixels; ++p) {
      const uint8_t* s = straight + p * 4;
      const uint8_t a = s[3];
      const uint8_t want_rgba[4] = {Premultiply(s[0], a), Premultiply(s[1], a),
                                    Premultiply(s[2], a), a};
      // The blue-first expectation is the red-first one with bytes 0 and 2 swapped.
      const uint8_t want_bgra[4] = {want_rgba[2], want_rgba[1], want_rgba[0], a};
      // Inexact pixels are only counted; a difference there is reported in the summary line, never
      // as a failure.
      if (!exact.Exact(p)) {
        ++skipped;
        if (std::memcmp(got_rgba + p * 4, want_rgba, 4) != 0) ++skipped_differ;
        continue;
      }
      ++compared;
      if (std::memcmp(got_rgba + p * 4, want_rgba, 4) != 0 ||
          std::memcmp(got_bgra + p * 4, want_bgra, 4) != 0) {
        // Every mismatch is counted, but only the first three per canvas are reported, to keep the
        // output short.
        if (++mismatches <= 3) {
          ADD_FAILURE() << "pixel (" << p % info.Width << ", " << p / info.Width << ")";
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
  // Fails a sample where every pixel was left out, which would otherwise pass without comparing
  // anything.
  EXPECT_GT(compared, 0u);
  std::cout << "[ info ] " << GetParam().filename().string() << ": " << compared
            << " pixels compared exactly, " << skipped << " left out (blended), of which " << skipped_differ << " differ\n";
}

std::vector<fs::path> AnimatedFiles() { return FilesIn("webp-anim", {".webp"}); }

INSTANTIATE_TEST_SUITE_P(Samples, AnimatedSample, testing::ValuesIn(AnimatedFiles()),
                         [](const testing::TestParamInfo<fs::path>& param) {
                           // Test names may hold only letters, digits and underscores, so every
                           // other character of the file stem becomes '_': "loop-2.webp" is named
                           // "loop_2".
                           std::string name = param.param.stem().string();
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A still image is one canvas at timestamp 0, equal to the decoded picture.
TEST(StillSamples, OneCanvasEqualToThePicture) {
  // Still samples are the .webp and .bin files of the "webp" folder, checked in one test with a
  // trace per file.
  const std::vector<fs::path> files = FilesIn("webp", {".webp", ".bin"});
  ASSERT_FALSE(files.empty());
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const Expectation want = ReadExpectation(path.string() + ".expect");
    AnimPtr anim = NewDecoder(bytes, RedFirstStraight);
    ASSERT_NE(anim, nullptr);
    AnimSummary info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(anim.get(), &info));
    EXPECT_EQ(info.FrameTotal, 1u);
    EXPECT_EQ(info.Loops, 1u);
    // A still reports one frame, one loop and backdrop 0xFFFFFFFF.
    EXPECT_EQ(info.Backdrop, 0xFFFFFFFFu);
    uint8_t* canvas = nullptr;
    int32_t timestamp = -1;
    ASSERT_TRUE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
    EXPECT_EQ(timestamp, 0);
    EXPECT_EQ(Sha256Hex(canvas, size_t{info.Width} * info.Height * 4), want.rgba_sha256);
    EXPECT_FALSE(WebPAnimDecoderHasMoreFrames(anim.get()));
    // Once the only canvas is delivered, a further GetNext must fail.
    EXPECT_FALSE(WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp));
  }
}

// Damaged files: "refuse" is no decoder, "parse" delivers every frame, "any"
// only has to end cleanly (the sanitizer build checks the memory side).
TEST(DamagedSamples, FollowExpectTable) {
  const fs::path dir = fs::path(TEST_DATA_DIR) / "webp-damaged";
  std::ifstream table(dir / "EXPECT.tsv");
  std::string line;
  // The first row of the table is a header and is skipped.
  std::getline(table, line);  // header
  int checked = 0;
  while (std::getline(table, line)) {
    if (line.empty()) continue;
    const size_t tab1 = line.find('\t');
    // When a row has only two columns, tab2 is npos and the substr below simply takes the rest of
    // the line.
    const size_t tab2 = line.find('\t', tab1 + 1);
    const std::string file = line.substr(0, tab1);
    const std::string expect = line.substr(tab1 + 1, tab2 - tab1 - 1);
    SCOPED_TRACE(file + " " + expect);
    const std::vector<uint8_t> bytes = ReadFileBytes(dir / file);
    // An empty result stops the row, since a damaged sample always has bytes.
    ASSERT_FALSE(bytes.empty());
    // Each file is tried in a straight and in a premultiplied layout.
    for (int32_t layout : {RedFirstStraight, RedFirstPremultiplied}) {
      AnimPtr anim = NewDecoder(bytes, layout);
      if (expect == "refuse") {
        EXPECT_EQ(anim, nullptr);
        continue;
      }
      if (expect == "parse") {
        ASSERT_NE(anim, nullptr);
      }
      // Only "any" rows reach here with a null decoder, and they have nothing more to check.
      if (anim == nullptr) continue;
      AnimSummary info;
      WebPAnimDecoderGetInfo(anim.get(), &info);
      uint32_t delivered = 0;
      // Left uninitialised; only GetNext writes them and they are never read.
      uint8_t* canvas;
      int32_t timestamp;
      // Stops at the first canvas the decoder fails to deliver; a "parse" row must deliver all
      // FrameTotal of them.
      while (WebPAnimDecoderHasMoreFrames(anim.get()) &&
             WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp)) {
        ++delivered;
      }
      if (expect == "parse") {
        EXPECT_EQ(delivered, info.FrameTotal);
      }
    }
    ++checked;
  }
  // More than 100 checked rows show that the table was found and read.
  EXPECT_GT(checked, 100);
}

}  // namespace
