// webp2gif end to end: every sample converts, with and without dithering,
// and the GIF, read back by our own decoder and by an independent one,
// shows the source frames at the source times with the source loop count,
// exactly where a frame has few colours, and still where the source is
// still.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "gif_codec.h"
#include "run_tool.h"
#include "webp_container.h"

#if __has_include(<stb/stb_image.h>)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define HAVE_INDEPENDENT_GIF_DECODER 1
#endif

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

struct Frame {
  Bytes rgba;       // canvas, R G B A, straight alpha
  int delay_cs = 0; // GIF only
  int disposal = 0; // GIF only
  int end_ms = 0;   // WebP only
  int left = 0, top = 0, width = 0, height = 0;  // GIF only: the image's rectangle
};

struct Animation {
  int width = 0, height = 0;
  int loops = -1;  // -1: no loop extension (GIF) / not animated (WebP)
  std::vector<Frame> frames;
};

Animation DecodeWebP(const Bytes& file) {
  Animation a;
  ByteSpan span = {file.data(), file.size()};
  AnimCompositor* anim = WebPAnimDecoderNewInternal(&span, nullptr, ContainerApiLevel);
  if (anim == nullptr) return a;
  AnimSummary info;
  WebPAnimDecoderGetInfo(anim, &info);
  a.width = static_cast<int>(info.Width);
  a.height = static_cast<int>(info.Height);
  bool animated = (WebPDemuxGetI(WebPAnimDecoderGetDemuxer(anim), QueryFlags) & FlagAnimated) != 0;
  a.loops = animated ? static_cast<int>(info.Loops) : -1;
  const size_t size = static_cast<size_t>(a.width) * a.height * 4;
  while (WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas = nullptr;
    int32_t ts = 0;
    if (!WebPAnimDecoderGetNext(anim, &canvas, &ts)) break;
    a.frames.push_back({Bytes(canvas, canvas + size), 0, 0, ts});
  }
  WebPAnimDecoderDelete(anim);
  return a;
}

// Reads the GIF back through the library's animation decoder: its canvases,
// with each image's delay recovered from the end times. The disposals,
// which the comparison with the independent decoder below needs, come from
// the whole-file reader's graphic control blocks.
Animation DecodeGif(const fs::path& path, std::string* error) {
  Animation a;
  const Bytes file = ReadFileBytes(path);
  int err = 0;
  GifAnimDecoder* dec = GifAnimDecoderNew(file.data(), file.size(), GifAnimRgba, &err);
  if (dec == nullptr) {
    *error = std::string("GifAnimDecoderNew: ") + GifErrorString(err);
    return a;
  }
  GifAnimInfo info;
  GifAnimDecoderGetInfo(dec, &info);
  a.width = info.CanvasWidth;
  a.height = info.CanvasHeight;
  a.loops = info.LoopCount;
  const size_t size = static_cast<size_t>(a.width) * a.height * 4;
  int32_t previous_end = 0;
  while (GifAnimDecoderHasMoreFrames(dec)) {
    GifByte* canvas = nullptr;
    int32_t end = 0;
    if (GifAnimDecoderGetNext(dec, &canvas, &end) != GifOk) {
      *error = std::string("GifAnimDecoderGetNext: ") + GifErrorString(GifAnimDecoderGetError(dec));
      break;
    }
    a.frames.push_back({Bytes(canvas, canvas + size), (end - previous_end) / 10, 0, 0});
    previous_end = end;
  }
  GifAnimDecoderDelete(dec);
  GifFile* gif = DGifOpenFileName(path.c_str(), &err);
  if (gif != nullptr && DGifSlurp(gif) == GifOk) {
    for (int i = 0; i < gif->ImageTotal && static_cast<size_t>(i) < a.frames.size(); i++) {
      GifGraphicsControl gcb;
      if (DGifSavedExtensionToGCB(gif, i, &gcb) == GifOk) a.frames[i].disposal = gcb.Disposal;
      const GifImageDescriptor& d = gif->Images[i].Descriptor;
      a.frames[i].left = d.LeftPosition;
      a.frames[i].top = d.TopPosition;
      a.frames[i].width = d.Width;
      a.frames[i].height = d.Height;
    }
  }
  DGifCloseFile(gif, &err);
  return a;
}

struct Difference {
  int opacity_mismatches = 0;
  double mad[3] = {0, 0, 0};  // mean absolute difference per colour channel
};

// Alpha is cut at 128 by the conversion, so opacity must agree exactly;
// colours are compared where both are opaque.
Difference Compare(const Bytes& webp, const Bytes& gif) {
  Difference d;
  uint64_t sums[3] = {0, 0, 0};
  uint64_t opaque = 0;
  for (size_t o = 0; o + 3 < webp.size() && o + 3 < gif.size(); o += 4) {
    bool a = webp[o + 3] >= 128, b = gif[o + 3] >= 128;
    if (a != b) d.opacity_mismatches++;
    if (!a || !b) continue;
    opaque++;
    for (int c = 0; c < 3; c++) sums[c] += std::abs(webp[o + c] - gif[o + c]);
  }
  for (int c = 0; c < 3; c++) d.mad[c] = opaque == 0 ? 0 : static_cast<double>(sums[c]) / opaque;
  return d;
}

// The per-channel bound on the mean absolute difference of a frame. Each
// image's palette holds up to 256 colours refined to the means of the
// pixels they serve; the noisy synthetic samples and the lossy photo
// measure 3 to 7.5 levels mapped to the nearest entry and up to 9.4 with
// error diffusion, whose noise averages out only over neighbours (worst:
// the 320x240 photo). The faults this guards against cost far more:
// swapped channels 45 to 140 levels on these frames, a wrong map or index
// table near 80; shifted rectangles also break the exact opacity check
// wherever the source has alpha edges.
constexpr double kMaxMeanAbsDiff = 10.0;

// The expected delays: from rounded end times, split in pieces of at most
// 65535 centiseconds.
std::vector<std::vector<int>> ExpectedDelays(const Animation& webp) {
  std::vector<std::vector<int>> out;
  int64_t prev_end = 0;
  for (const Frame& f : webp.frames) {
    int64_t cs = (int64_t{f.end_ms} + 5) / 10 - (prev_end + 5) / 10;
    prev_end = f.end_ms;
    std::vector<int> pieces;
    do {
      int64_t piece = std::min<int64_t>(cs, 65535);
      pieces.push_back(static_cast<int>(piece));
      cs -= piece;
    } while (cs > 0);
    out.push_back(pieces);
  }
  return out;
}

std::vector<fs::path> Inputs() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(SAMPLES_DIR)) {
    if (e.path().extension() == ".webp") out.push_back(e.path());
  }
  // Animations, one of them with frames that take the animation's palette.
  for (const char* folder : {"webp-anim", "webp2gif"}) {
    for (const auto& e : fs::directory_iterator(fs::path(TEST_DATA_DIR) / folder)) {
      if (e.path().extension() == ".webp") out.push_back(e.path());
    }
  }
  // Stills of every kind: lossless with alpha, lossy, lossy with alpha.
  for (const char* name : {"lossless__palette_16_alpha_57x33.webp", "lossy__q30_320x240.webp",
                           "lossy__size_1x1.webp",
                           "extended__alph_lossless_filter1_predictor_45x33.webp"}) {
    fs::path p = fs::path(TEST_DATA_DIR) / "webp" / name;
    if (fs::exists(p)) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One file per sample and options, as tests may run at the same time.
fs::path OutputPath(const fs::path& input, const std::string& options) {
  std::string name = input.stem().string() + "_" + std::to_string(options.size());
  return fs::path(testing::TempDir()) / (name + ".gif");
}

// The number of distinct colours of a canvas's opaque pixels, counted up
// to 256.
int OpaqueColors(const Bytes& rgba) {
  std::vector<uint32_t> seen;
  for (size_t o = 0; o + 3 < rgba.size() && seen.size() <= 256; o += 4) {
    if (rgba[o + 3] < 128) continue;
    const uint32_t c = uint32_t{rgba[o]} << 16 | uint32_t{rgba[o + 1]} << 8 | rgba[o + 2];
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
  }
  return static_cast<int>(seen.size());
}

bool SamePixel(const Bytes& a, const Bytes& b, size_t o) {
  const bool oa = a[o + 3] >= 128, ob = b[o + 3] >= 128;
  return oa == ob && (!oa || (a[o] == b[o] && a[o + 1] == b[o + 1] && a[o + 2] == b[o + 2]));
}

// Sample and the options it is converted with.
using Conversion = std::tuple<fs::path, std::string>;

class ConvertSample : public testing::TestWithParam<Conversion> {};

TEST_P(ConvertSample, ReadsBackAsTheSourceFrames) {
  const fs::path in = std::get<0>(GetParam());
  const std::string& options = std::get<1>(GetParam());
  const fs::path out = OutputPath(in, options);
  fs::remove(out);
  std::string log;
  ASSERT_EQ(RunTool("webp2gif " + options + " " + Quote(in.string()) + " " + Quote(out.string()),
                    &log),
            0)
      << log;

  const Animation webp = DecodeWebP(ReadFileBytes(in));
  ASSERT_FALSE(webp.frames.empty());
  std::string error;
  const Animation gif = DecodeGif(out, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(gif.width, webp.width);
  EXPECT_EQ(gif.height, webp.height);
  EXPECT_EQ(gif.loops, webp.loops);

  const auto delays = ExpectedDelays(webp);
  size_t images = 0;
  for (const auto& pieces : delays) images += pieces.size();
  ASSERT_EQ(gif.frames.size(), images);

  size_t image = 0;
  for (size_t k = 0; k < webp.frames.size(); k++) {
    SCOPED_TRACE("frame " + std::to_string(k + 1));
    // The frame shows from its first image on; fillers only extend it.
    const Bytes& shown = gif.frames[image].rgba;
    Difference d = Compare(webp.frames[k].rgba, shown);
    EXPECT_EQ(d.opacity_mismatches, 0);
    const bool few = OpaqueColors(webp.frames[k].rgba) <= 255;
    for (int c = 0; c < 3; c++) {
      EXPECT_LT(d.mad[c], kMaxMeanAbsDiff) << "channel " << c;
      // A frame of few colours fits any palette it gets: its own holds its
      // colours exactly, and the animation's is taken only when exact too.
      if (few) {
        EXPECT_EQ(d.mad[c], 0.0) << "channel " << c;
      }
    }
    // Where the source stays as it was, so does the picture (no dither
    // pattern crawling over still areas), except where the previous image
    // was cleared to the background and had to be drawn anew.
    if (k > 0) {
      const Frame& last = gif.frames[image - 1];
      const Bytes& was = gif.frames[image - 1].rgba;
      int moved = 0;
      for (int y = 0; y < webp.height; y++) {
        for (int x = 0; x < webp.width; x++) {
          const size_t o = (static_cast<size_t>(y) * webp.width + x) * 4;
          const bool cleared = last.disposal == GifDisposeToBackground && x >= last.left &&
                               x < last.left + last.width && y >= last.top &&
                               y < last.top + last.height;
          if (!cleared && SamePixel(webp.frames[k - 1].rgba, webp.frames[k].rgba, o) &&
              !SamePixel(was, shown, o)) {
            moved++;
          }
        }
      }
      EXPECT_EQ(moved, 0);
    }
    for (int piece : delays[k]) EXPECT_EQ(gif.frames[image++].delay_cs, piece);
  }

#ifdef HAVE_INDEPENDENT_GIF_DECODER
  // The independent decoder must see the same images, delays and pictures.
  // It restores a "restore to background" rectangle to what lay under the
  // image instead of clearing it, so pictures are compared only up to the
  // first image shown after such a disposal.
  Bytes file = ReadFileBytes(out);
  int* stb_delays = nullptr;
  int w = 0, h = 0, z = 0, comp = 0;
  stbi_uc* frames = stbi_load_gif_from_memory(file.data(), static_cast<int>(file.size()),
                                              &stb_delays, &w, &h, &z, &comp, 4);
  ASSERT_NE(frames, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, webp.width);
  EXPECT_EQ(h, webp.height);
  ASSERT_EQ(static_cast<size_t>(z), images);
  const size_t frame_bytes = static_cast<size_t>(w) * h * 4;
  bool comparable = true;
  for (size_t i = 0; i < images; i++) {
    SCOPED_TRACE("image " + std::to_string(i));
    if (i > 0 && gif.frames[i - 1].disposal == GifDisposeToBackground) comparable = false;
    if (comparable) {
      Bytes theirs(frames + i * frame_bytes, frames + (i + 1) * frame_bytes);
      Difference d = Compare(gif.frames[i].rgba, theirs);
      EXPECT_EQ(d.opacity_mismatches, 0);
      for (int c = 0; c < 3; c++) EXPECT_EQ(d.mad[c], 0.0) << "channel " << c;
    }
    EXPECT_EQ(stb_delays[i], gif.frames[i].delay_cs * 10);
  }
  stbi_image_free(frames);
  free(stb_delays);
#endif
}

INSTANTIATE_TEST_SUITE_P(Samples, ConvertSample,
                         testing::Combine(testing::ValuesIn(Inputs()),
                                          testing::Values(std::string(), "--dither none",
                                                          "--dither sierra")),
                         [](const testing::TestParamInfo<Conversion>& param) {
                           std::string name = std::get<0>(param.param).stem().string();
                           const std::string& options = std::get<1>(param.param);
                           name += options.empty() ? "_default" : "_" + options.substr(9);
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The writing side runs on a thread of its own unless told not to; nothing
// it does may feed back into what the deciding side decides, so one thread
// writes the very bytes two write.
TEST(Webp2Gif, OneThreadWritesWhatTwoWrite) {
  for (const fs::path& in : Inputs()) {
    SCOPED_TRACE(in.string());
    std::vector<Bytes> outputs;
    for (const char* threads : {"1", "2"}) {
      const fs::path out =
          fs::path(testing::TempDir()) / (in.stem().string() + "_threads" + threads + ".gif");
      std::string log;
      ASSERT_EQ(RunTool(std::string("webp2gif -f --threads ") + threads + " " +
                            Quote(in.string()) + " " + Quote(out.string()),
                        &log),
                0)
          << log;
      outputs.push_back(ReadFileBytes(out));
      fs::remove(out);
    }
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[0] == outputs[1]);
  }
}

}  // namespace
