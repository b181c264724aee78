// webpify end to end: every GIF sample that the GIF animation decoder reads
// converts, and the WebP animation decoder then shows exactly the canvases
// the GIF animation decoder shows, at the same end times, with the GIF's
// loop count. Canvases wider or taller than a lossless frame are refused
// with a message that says so.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anim_canvases.h"
#include "gif_codec.h"
#include "webp_container.h"

namespace {

namespace fs = std::filesystem;
using anim_canvases::Animation;
using anim_canvases::Bytes;
using anim_canvases::Shown;

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs webpify from the build tree; returns its exit status, with its
// standard output and error in *out. The log is the process's own: CTest
// runs the tests of this file in parallel processes.
int RunWebpify(const std::string& args, std::string* out) {
  const fs::path log =
      fs::path(testing::TempDir()) / ("webpify_output_" + std::to_string(getpid()) + ".txt");
  const std::string cmd = Quote(std::string(TOOLS_BIN_DIR) + "/webpify") + " " + args + " >" +
                          Quote(log.string()) + " 2>&1";
  const int status = std::system(cmd.c_str());
  const Bytes b = ReadBytes(log);
  out->assign(b.begin(), b.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every canvas of a GIF as its animation decoder shows it.
Animation DecodeGif(const Bytes& file) {
  Animation a;
  int err = 0;
  GifAnimDecoder* dec = GifAnimDecoderNew(file.data(), file.size(), GifAnimRgba, &err);
  if (dec == nullptr) {
    a.error = std::string("GifAnimDecoderNew: ") + GifErrorString(err);
    return a;
  }
  GifAnimInfo info;
  GifAnimDecoderGetInfo(dec, &info);
  a.width = static_cast<uint32_t>(info.CanvasWidth);
  a.height = static_cast<uint32_t>(info.CanvasHeight);
  a.loops = info.LoopCount;
  const size_t bytes = size_t{a.width} * a.height * 4;
  while (GifAnimDecoderHasMoreFrames(dec)) {
    GifByte* canvas = nullptr;
    int32_t end = 0;
    if (GifAnimDecoderGetNext(dec, &canvas, &end) != GifOk) {
      a.error = std::string("GifAnimDecoderGetNext: ") +
                GifErrorString(GifAnimDecoderGetError(dec));
      break;
    }
    a.frames.push_back({Bytes(canvas, canvas + bytes), end});
  }
  GifAnimDecoderDelete(dec);
  return a;
}

std::vector<fs::path> GifSamples() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(TEST_DATA_DIR) / "gif")) {
    if (e.path().extension() == ".gif") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ConvertGif : public testing::TestWithParam<fs::path> {};

TEST_P(ConvertGif, ShowsTheGifCanvasesAtTheGifTimes) {
  const fs::path in = GetParam();
  const Animation gif = DecodeGif(ReadBytes(in));
  if (!gif.error.empty()) GTEST_SKIP() << "the GIF animation decoder refuses it: " << gif.error;
  const fs::path out = fs::path(testing::TempDir()) / (in.stem().string() + ".webp");
  fs::remove(out);
  std::string log;
  const int status = RunWebpify(Quote(in.string()) + " " + Quote(out.string()), &log);
  if (gif.width > 16384 || gif.height > 16384) {
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("16384 pixels a side"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(out));
    return;
  }
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(log, "");

  const Animation webp = anim_canvases::DecodeWebP(ReadBytes(out));
  ASSERT_EQ(webp.error, "");
  EXPECT_EQ(webp.width, gif.width);
  EXPECT_EQ(webp.height, gif.height);
  std::vector<Shown> want = anim_canvases::MergeRepeats(gif.frames);
  if (want.size() == 1) {
    // A still file: no duration, no loop count.
    want[0].end_ms = 0;
    EXPECT_EQ(webp.loops, -1);
  } else {
    EXPECT_EQ(webp.loops, gif.loops >= 0 ? gif.loops : 1);
  }
  ASSERT_EQ(webp.frames.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    EXPECT_EQ(webp.frames[i].end_ms, want[i].end_ms);
    EXPECT_TRUE(webp.frames[i].rgba == want[i].rgba);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, ConvertGif, testing::ValuesIn(GifSamples()),
                         [](const testing::TestParamInfo<fs::path>& param) {
                           std::string name = param.param.stem().string();
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// --effort and --loop reach the file; every effort gives the same canvases;
// -v prints a line per stored frame and a summary.
TEST(Webpify, EffortLoopAndVerboseOptions) {
  const fs::path in = fs::path(TEST_DATA_DIR) / "gif" / "gs-assembled-12f-96x72.gif";
  const Animation gif = DecodeGif(ReadBytes(in));
  ASSERT_EQ(gif.error, "");
  const fs::path out = fs::path(testing::TempDir()) / "options.webp";
  struct Case {
    const char* args;
    int32_t loops;
    bool verbose;
  };
  const Case cases[] = {
      {"--effort 0 --loop 7", 7, false},
      {"--effort=9 --loop=0", 0, false},
      {"-v --effort 3", gif.loops, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string log;
    ASSERT_EQ(RunWebpify(std::string("-f ") + c.args + " " + Quote(in.string()) + " " +
                             Quote(out.string()),
                         &log),
              0)
        << log;
    const Animation webp = anim_canvases::DecodeWebP(ReadBytes(out));
    ASSERT_EQ(webp.error, "");
    EXPECT_EQ(webp.loops, c.loops);
    EXPECT_TRUE(webp.frames == anim_canvases::MergeRepeats(gif.frames));
    const long lines = std::count(log.begin(), log.end(), '\n');
    EXPECT_EQ(lines, c.verbose ? static_cast<long>(webp.frames.size()) + 1 : 0) << log;
  }
}

}  // namespace
