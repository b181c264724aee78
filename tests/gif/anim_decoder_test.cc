// The animation decoder against a plain model of the compositing rules
// (written here over the whole-file reader's model, one pixel at a time) on
// every sample, in every layout and across resets; small streams built
// here pin each rule and each choice made for damaged input; damaged
// samples fail exactly where the whole-file read fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fail_alloc.h"
#include "gif_codec.h"
#include "gif_expect.h"
#include "stream_builder.h"

namespace {

using gifbuild::Bytes;

constexpr int kLayouts[] = {GifAnimRgba, GifAnimBgra, GifAnimRgbaPremultiplied,
                            GifAnimBgraPremultiplied};

const std::string kGifDir = std::string(TEST_DATA_DIR) + "/gif/";
const std::string kDamagedDir = std::string(TEST_DATA_DIR) + "/gif-damaged/";

// ---- The model ---------------------------------------------------------

// A graphic control as the rules read it: the last 4-byte one before the
// image, decoded here from its bytes.
struct Control {
  int disposal = 0;
  int delay = 0;
  int transparent = -1;
};

Control LastControl(const GifSavedImage& image) {
  Control c;
  for (int k = 0; k < image.ExtensionCount; ++k) {
    const GifExtensionBlock& b = image.Extensions[k];
    if (b.FunctionCode != GifExtGraphicsControl || b.Length != 4) continue;
    c.disposal = (b.Data[0] >> 2) & 7;
    c.delay = b.Data[1] | (b.Data[2] << 8);
    c.transparent = (b.Data[0] & 1) ? b.Data[3] : -1;
  }
  return c;
}

// The first loop count in stream order: an application block naming the
// looping extension, then one of its sub-blocks with id 1.
int FirstLoopCount(const GifFile* gif) {
  std::vector<const GifExtensionBlock*> blocks;
  for (int i = 0; i < gif->ImageTotal; ++i) {
    for (int k = 0; k < gif->Images[i].ExtensionCount; ++k) {
      blocks.push_back(&gif->Images[i].Extensions[k]);
    }
  }
  for (int k = 0; k < gif->TrailingExtensionCount; ++k)
    blocks.push_back(&gif->TrailingExtensions[k]);
  for (size_t k = 0; k < blocks.size(); ++k) {
    const GifExtensionBlock& b = *blocks[k];
    if (b.FunctionCode != GifExtApplication || b.Length != 11) continue;
    const std::string id(reinterpret_cast<const char*>(b.Data), 11);
    if (id != "NETSCAPE2.0" && id != "ANIMEXTS1.0") continue;
    for (size_t n = k + 1; n < blocks.size() && blocks[n]->FunctionCode == 0; ++n) {
      const GifExtensionBlock& sub = *blocks[n];
      if (sub.Length >= 3 && sub.Data[0] == 1) return sub.Data[1] | (sub.Data[2] << 8);
    }
  }
  return -1;
}

// Straight RGBA to the layout asked for: colours premultiplied with
// (c * a + 127) / 255 for 7 and 8, red and blue swapped for 3 and 8.
Bytes ToLayout(const Bytes& rgba, int layout) {
  Bytes out = rgba;
  const bool premultiplied =
      layout == GifAnimRgbaPremultiplied || layout == GifAnimBgraPremultiplied;
  const bool swap = layout == GifAnimBgra || layout == GifAnimBgraPremultiplied;
  for (size_t o = 0; o < out.size(); o += 4) {
    if (premultiplied) {
      for (int c = 0; c < 3; ++c)
        out[o + c] = static_cast<uint8_t>((out[o + c] * out[o + 3] + 127) / 255);
    }
    if (swap) std::swap(out[o], out[o + 2]);
  }
  return out;
}

// Plays a slurped file by the rules, one canvas per image.
class Model {
 public:
  explicit Model(const Bytes& file) : reader_{file, 0} {
    gif_ = gifbuild::Open(&reader_);
    if (gif_ != nullptr && DGifSlurp(gif_) == GifOk) {
      ok_ = true;
      canvas_.assign(static_cast<size_t>(gif_->ScreenWidth) * gif_->ScreenHeight * 4, 0);
    }
  }
  ~Model() { DGifCloseFile(gif_, nullptr); }

  bool ok() const { return ok_; }
  int frames() const { return ok_ ? gif_->ImageTotal : 0; }
  int width() const { return gif_->ScreenWidth; }
  int height() const { return gif_->ScreenHeight; }
  int loop_count() const { return FirstLoopCount(gif_); }

  // The canvas shown for the next image, straight RGBA, valid until the
  // next call.
  const Bytes& Next(int32_t* timestamp) {
    // What the previous image left, once it has been shown.
    if (previous_ != nullptr) {
      const GifImageDescriptor& p = previous_->Descriptor;
      const int disposal = LastControl(*previous_).disposal;
      if (disposal == GifDisposeToPrevious) canvas_ = before_;
      for (int y = p.TopPosition;
           disposal == GifDisposeToBackground && y < p.TopPosition + p.Height; ++y) {
        for (int x = p.LeftPosition; x < p.LeftPosition + p.Width; ++x) {
          if (x < width() && y < height())
            memset(&canvas_[(static_cast<size_t>(y) * width() + x) * 4], 0, 4);
        }
      }
    }
    const GifSavedImage& image = gif_->Images[next_++];
    const GifImageDescriptor& d = image.Descriptor;
    const Control control = LastControl(image);
    if (control.disposal == GifDisposeToPrevious) before_ = canvas_;
    const GifColorMap* map = d.LocalColorMap != nullptr ? d.LocalColorMap : gif_->GlobalColorMap;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.LeftPosition + x, cy = d.TopPosition + y;
        if (cx >= width() || cy >= height()) continue;
        const int index = image.Pixels[static_cast<size_t>(y) * d.Width + x];
        if (index == control.transparent || map == nullptr || index >= map->EntryCount) continue;
        uint8_t* p = &canvas_[(static_cast<size_t>(cy) * width() + cx) * 4];
        p[0] = map->Entries[index].Red;
        p[1] = map->Entries[index].Green;
        p[2] = map->Entries[index].Blue;
        p[3] = 255;
      }
    }
    previous_ = &image;
    elapsed_ += control.delay * 10;
    *timestamp = static_cast<int32_t>(std::min<int64_t>(elapsed_, INT32_MAX));
    return canvas_;
  }

 private:
  gifbuild::Reader reader_;
  GifFile* gif_ = nullptr;
  bool ok_ = false;
  Bytes canvas_;
  Bytes before_;  // the canvas before an image that restores to previous
  const GifSavedImage* previous_ = nullptr;
  int next_ = 0;
  int64_t elapsed_ = 0;
};

// ---- Driving the decoder ------------------------------------------------

struct Decoder {
  GifAnimDecoder* dec = nullptr;
  int error = -1;  // what New stored, -1 when untouched
  Decoder(const Bytes& file, int layout) {
    dec = GifAnimDecoderNew(file.data(), file.size(), layout, &error);
  }
  ~Decoder() { GifAnimDecoderDelete(dec); }
  GifAnimInfo Info() const {
    GifAnimInfo info{};
    EXPECT_EQ(GifAnimDecoderGetInfo(dec, &info), GifOk);
    return info;
  }
  size_t CanvasBytes() const {
    const GifAnimInfo info = Info();
    return static_cast<size_t>(info.CanvasWidth) * info.CanvasHeight * 4;
  }
  // The next canvas, or an empty vector when GetNext fails.
  Bytes Next(int32_t* timestamp = nullptr) {
    GifByte* canvas = nullptr;
    int32_t ts = -1;
    if (GifAnimDecoderGetNext(dec, &canvas, &ts) != GifOk) return {};
    if (timestamp != nullptr) *timestamp = ts;
    return Bytes(canvas, canvas + CanvasBytes());
  }
};

// A decoder played beside the model, with the canvas and timestamp of its
// first frame kept.
struct Player {
  Decoder* decoder;
  int layout;
  Bytes first;
  int32_t first_timestamp = -1;
};

// Plays the whole file through the model and each decoder side by side:
// "" when every canvas and timestamp agrees, else the first difference.
std::string CompareWithModel(Model* model, std::vector<Player>* players) {
  for (int i = 0; i < model->frames(); ++i) {
    int32_t want_ts = 0;
    const Bytes& rgba = model->Next(&want_ts);
    for (Player& player : *players) {
      const std::string at =
          "layout " + std::to_string(player.layout) + ", frame " + std::to_string(i);
      GifAnimDecoder* dec = player.decoder->dec;
      if (!GifAnimDecoderHasMoreFrames(dec)) return at + ": no more frames";
      GifByte* got = nullptr;
      int32_t got_ts = -1;
      if (GifAnimDecoderGetNext(dec, &got, &got_ts) != GifOk) {
        return at + ": GetNext failed with " + std::to_string(GifAnimDecoderGetError(dec));
      }
      if (got_ts != want_ts) return at + ": timestamp " + std::to_string(got_ts);
      const Bytes want = player.layout == GifAnimRgba ? rgba : ToLayout(rgba, player.layout);
      if (i == 0) {
        player.first = want;
        player.first_timestamp = want_ts;
      }
      if (memcmp(want.data(), got, want.size()) == 0) continue;
      for (size_t p = 0; p < want.size(); p += 4) {
        if (memcmp(&want[p], &got[p], 4) != 0)
          return at + ": pixel " + std::to_string(p / 4) + " differs";
      }
    }
  }
  for (const Player& player : *players) {
    if (GifAnimDecoderHasMoreFrames(player.decoder->dec)) return "more frames than images";
  }
  return "";
}

std::string CompareWithModel(Model* model, Decoder* decoder) {
  std::vector<Player> players = {{decoder, GifAnimRgba, {}}};
  return CompareWithModel(model, &players);
}

// ---- Samples ------------------------------------------------------------

class Samples : public testing::TestWithParam<std::string> {};

TEST_P(Samples, CanvasesFollowTheRulesInEveryLayoutAndAfterReset) {
  const Bytes file = testutil::ReadFileBytes(kGifDir + GetParam());
  ASSERT_FALSE(file.empty());
  Model model(file);
  ASSERT_TRUE(model.ok());
  std::vector<std::unique_ptr<Decoder>> decoders;
  std::vector<Player> players;
  for (int layout : kLayouts) {
    decoders.push_back(std::make_unique<Decoder>(file, layout));
    Decoder& decoder = *decoders.back();
    ASSERT_NE(decoder.dec, nullptr) << "New failed with " << decoder.error;
    EXPECT_EQ(decoder.error, -1) << "New must not touch *error on success";
    const GifAnimInfo info = decoder.Info();
    EXPECT_EQ(info.CanvasWidth, model.width());
    EXPECT_EQ(info.CanvasHeight, model.height());
    EXPECT_EQ(info.FrameCount, model.frames());
    EXPECT_EQ(info.LoopCount, model.loop_count());
    players.push_back({&decoder, layout, {}});
  }
  EXPECT_EQ(CompareWithModel(&model, &players), "");
  // A reset replays from frame 1 on a transparent canvas.
  for (const Player& player : players) {
    SCOPED_TRACE("layout " + std::to_string(player.layout));
    EXPECT_EQ(GifAnimDecoderGetError(player.decoder->dec), GifSucceeded);
    GifAnimDecoderReset(player.decoder->dec);
    int32_t ts = -1;
    EXPECT_TRUE(player.decoder->Next(&ts) == player.first) << "frame 1 after a reset";
    EXPECT_EQ(ts, player.first_timestamp);
  }
}

INSTANTIATE_TEST_SUITE_P(AllGif, Samples, testing::ValuesIn(testutil::SampleNames(kGifDir)),
                         [](const testing::TestParamInfo<std::string>& p) {
                           return testutil::SampleTestName(p.param);
                         });

// A reset in the middle of an animation that restores and clears replays
// it whole, identical.
TEST(Reset, MidwayReplaysTheWholeAnimation) {
  const Bytes file = testutil::ReadFileBytes(kGifDir + "gs-assembled-12f-96x72.gif");
  Decoder decoder(file, GifAnimRgba);
  ASSERT_NE(decoder.dec, nullptr);
  for (int i = 0; i < 7; ++i) ASSERT_FALSE(decoder.Next().empty());
  GifAnimDecoderReset(decoder.dec);
  Model model(file);
  EXPECT_EQ(CompareWithModel(&model, &decoder), "");
}

// ---- The rules on small streams -----------------------------------------

// One image and the graphic control before it.
struct Frame {
  int left, top, width, height;
  std::vector<int> pixels;
  int disposal = 0;
  int transparent = -1;
  int delay = 0;
  uint8_t packed = 0;  // image descriptor's packed byte (local map, interlace)
};

Bytes Control4(int disposal, int transparent, int delay) {
  return Bytes{static_cast<uint8_t>((disposal << 2) | (transparent >= 0 ? 1 : 0)),
               static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
               static_cast<uint8_t>(transparent >= 0 ? transparent : 0)};
}

void PutFrame(Bytes* b, const Frame& f) {
  gifbuild::Extension(b, GifExtGraphicsControl, {Control4(f.disposal, f.transparent, f.delay)});
  gifbuild::Image(b, f.left, f.top, f.width, f.height, f.packed, f.pixels, 3);
}

// A stream of `frames` on a w x h screen; `screen_packed` 0x82 gives the
// global map of 8 entries (entry i is i, i+1, i+2).
Bytes Stream(int w, int h, uint8_t screen_packed, const std::vector<Frame>& frames) {
  Bytes b = gifbuild::Screen(w, h, screen_packed);
  for (const Frame& f : frames) PutFrame(&b, f);
  gifbuild::Trailer(&b);
  return b;
}

// Canvas pictures: one character a pixel, rows split by '|'; '.' is
// transparent, a digit the global entry of that index, a letter the local
// entry (a = 0) of a map built by gifbuild::Image (bytes 255, 254, ...).
Bytes Picture(const std::string& text) {
  Bytes out;
  for (char c : text) {
    if (c == '|') continue;
    if (c == '.') {
      out.insert(out.end(), {0, 0, 0, 0});
    } else if (c >= '0' && c <= '9') {
      const uint8_t i = static_cast<uint8_t>(c - '0');
      out.insert(out.end(), {i, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 2), 255});
    } else {
      const int k = 3 * (c - 'a');
      out.insert(out.end(), {static_cast<uint8_t>(255 - k), static_cast<uint8_t>(254 - k),
                             static_cast<uint8_t>(253 - k), 255});
    }
  }
  return out;
}

std::string Show(const Bytes& canvas, int width) {
  std::string s;
  for (size_t p = 0; p < canvas.size(); p += 4) {
    if (p > 0 && (p / 4) % static_cast<size_t>(width) == 0) s += '|';
    if (canvas[p + 3] == 0) {
      s += '.';
    } else if (canvas[p] < 10) {
      s += static_cast<char>('0' + canvas[p]);
    } else {
      s += static_cast<char>('a' + (255 - canvas[p]) / 3);
    }
  }
  return s;
}

std::vector<int> Fill(int count, int index) {
  return std::vector<int>(static_cast<size_t>(count), index);
}

struct RuleCase {
  const char* rule;
  int width, height;
  uint8_t screen_packed;
  std::vector<Frame> frames;
  std::vector<std::string> canvases;  // after each frame
  bool model_reads_it = true;         // false where the whole-file read refuses
};

// One case per paragraph reads better than one field a line.
// clang-format off
const std::vector<RuleCase>& RuleCases() {
  static const std::vector<RuleCase> cases = {
      {"a transparent index keeps what lies under it", 4, 2, 0x82,
       {{0, 0, 4, 2, Fill(8, 1)}, {0, 0, 4, 2, {2, 0, 2, 0, 0, 3, 0, 3}, 0, 0}},
       {"1111|1111", "2121|1313"}},
      {"disposal 2 clears the rectangle once it was shown", 4, 2, 0x82,
       {{0, 0, 4, 2, Fill(8, 1)}, {1, 0, 2, 1, Fill(2, 2), 2}, {0, 1, 1, 1, {3}}},
       {"1111|1111", "1221|1111", "1..1|3111"}},
      {"disposal 3 restores what the image covered", 4, 2, 0x82,
       {{0, 0, 4, 2, Fill(8, 1)}, {1, 0, 2, 2, Fill(4, 2), 3}, {3, 1, 1, 1, {3}}},
       {"1111|1111", "1221|1221", "1111|1113"}},
      {"disposal 3 on the first image restores transparency", 4, 2, 0x82,
       {{0, 0, 2, 1, Fill(2, 1), 3}, {2, 1, 1, 1, {2}}},
       {"11..|....", "....|..2."}},
      {"consecutive restores each keep their own rectangle", 4, 2, 0x82,
       {{0, 0, 4, 2, Fill(8, 1)}, {0, 0, 2, 1, Fill(2, 2), 3}, {1, 0, 2, 1, Fill(2, 3), 3},
        {0, 1, 1, 1, {0}}},
       {"1111|1111", "2211|1111", "1331|1111", "1111|0111"}},
      {"disposals 4 to 7 keep the image", 4, 1, 0x82,
       {{0, 0, 1, 1, {1}, 4}, {1, 0, 1, 1, {2}, 7}, {2, 0, 1, 1, {3}, 5}, {3, 0, 1, 1, {4}, 6},
        {0, 0, 1, 1, {5}}},
       {"1...", "12..", "123.", "1234", "5234"}},
      {"disposal 2 clears only the part on the screen", 4, 2, 0x82,
       {{0, 0, 4, 2, Fill(8, 1)}, {2, 1, 4, 4, Fill(16, 2), 2}, {0, 0, 1, 1, {3}}},
       {"1111|1111", "1111|1122", "3111|11.."}},
      {"an image wholly off the screen is an empty frame", 4, 2, 0x82,
       {{0, 0, 1, 1, {1}}, {10, 10, 2, 2, Fill(4, 2), 2}, {1, 0, 1, 1, {3}}},
       {"1...|....", "1...|....", "13..|...."}},
      {"an image larger than the screen is clipped", 4, 2, 0x82,
       {{0, 0, 6, 3, {0, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7}}},
       {"0123|1234"}},
      {"interlaced rows land at their display positions", 1, 5, 0x82,
       {{0, 0, 1, 5, {0, 4, 2, 1, 3}, 0, -1, 0, 0x40}},
       {"0|1|2|3|4"}},
      {"a local map replaces the global one for its image", 4, 1, 0x82,
       {{0, 0, 2, 1, {0, 1}, 0, -1, 0, 0x80}, {2, 0, 2, 1, {0, 1}}},
       {"ab..", "ab01"}},
      // A map of 2 entries with 3-bit codes: indices 2 to 7 have no colour.
      {"an index beyond the map is transparent", 4, 1, 0x80,
       {{0, 0, 4, 1, Fill(4, 1)}, {0, 0, 4, 1, {0, 2, 7, 0}}},
       {"1111", "0110"}},
      {"an image without any map draws nothing but is a frame", 2, 1, 0x00,
       {{0, 0, 2, 1, {0, 1}, 0, -1, 7}, {0, 0, 2, 1, {0, 1}, 0, -1, 0, 0x80}},
       {"..", "ab"}},
      {"zero-size images are empty frames that keep their place", 4, 1, 0x82,
       {{0, 0, 4, 1, Fill(4, 1)}, {1, 0, 0, 1, {}, 2}, {0, 0, 3, 0, {}, 3}, {3, 0, 1, 1, {2}}},
       {"1111", "1111", "1111", "1112"},
       false},
  };
  return cases;
}
// clang-format on

TEST(Rules, EachRuleOnASmallStream) {
  for (const RuleCase& c : RuleCases()) {
    SCOPED_TRACE(c.rule);
    const Bytes file = Stream(c.width, c.height, c.screen_packed, c.frames);
    Decoder decoder(file, GifAnimRgba);
    ASSERT_NE(decoder.dec, nullptr) << decoder.error;
    EXPECT_EQ(decoder.Info().FrameCount, static_cast<int>(c.frames.size()));
    for (const std::string& want : c.canvases) {
      const Bytes got = decoder.Next();
      ASSERT_FALSE(got.empty()) << GifAnimDecoderGetError(decoder.dec);
      EXPECT_EQ(Show(got, c.width), want);
      EXPECT_TRUE(got == Picture(want));
    }
    EXPECT_FALSE(GifAnimDecoderHasMoreFrames(decoder.dec));
    // The model written for the samples must agree with the pictures too.
    Model model(file);
    EXPECT_EQ(model.ok(), c.model_reads_it);
    for (size_t i = 0; model.ok() && i < c.canvases.size(); ++i) {
      int32_t ts = 0;
      EXPECT_EQ(Show(model.Next(&ts), c.width), c.canvases[i]) << "model, frame " << i;
    }
  }
}

// Graphic controls: the last one before an image applies; one that is not
// 4 bytes long is ignored, leaving an earlier one in force.
TEST(Rules, WhichGraphicControlApplies) {
  struct Case {
    const char* what;
    std::vector<Bytes> controls;  // first sub-blocks, in stream order
    const char* canvas;
  };
  const Case cases[] = {
      {"none: every index opaque", {}, "123"},
      {"the last of two", {Control4(0, 1, 0), Control4(0, 2, 0)}, "1.3"},
      {"a 5-byte one is ignored", {Control4(0, 2, 0), Bytes{1, 0, 0, 1, 0}}, "1.3"},
      {"a 3-byte one is ignored", {Bytes{1, 0, 0}}, "123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = gifbuild::Screen(3, 1, 0x82);
    for (const Bytes& control : c.controls)
      gifbuild::Extension(&b, GifExtGraphicsControl, {control});
    gifbuild::Image(&b, 0, 0, 3, 1, 0, {1, 2, 3}, 3);
    gifbuild::Trailer(&b);
    Decoder decoder(b, GifAnimRgba);
    ASSERT_NE(decoder.dec, nullptr);
    EXPECT_EQ(Show(decoder.Next(), 3), c.canvas);
  }
}

// Timestamps are running sums of the stored delays, in milliseconds.
TEST(Rules, TimestampsSumTheDelaysAsStored) {
  const int delays[] = {0, 1, 10, 65535, 2};
  std::vector<Frame> frames;
  for (int delay : delays) frames.push_back({0, 0, 1, 1, {1}, 0, -1, delay});
  const Bytes file = Stream(1, 1, 0x82, frames);
  Decoder decoder(file, GifAnimRgba);
  ASSERT_NE(decoder.dec, nullptr);
  int32_t sum = 0;
  for (int delay : delays) {
    int32_t ts = -1;
    ASSERT_FALSE(decoder.Next(&ts).empty());
    sum += delay * 10;
    EXPECT_EQ(ts, sum);
  }
}

// Enough frames of the longest delay to pass INT32_MAX milliseconds: the
// timestamp stops there instead of wrapping.
TEST(Rules, ManyLongFramesHoldTheTimestampAtItsLimit) {
  const int frames = INT32_MAX / 655350 + 2;
  Bytes b = gifbuild::Screen(1, 1, 0x82);
  for (int i = 0; i < frames; ++i) PutFrame(&b, {0, 0, 1, 1, {i & 7}, 0, -1, 65535});
  gifbuild::Trailer(&b);
  Decoder decoder(b, GifAnimRgba);
  ASSERT_NE(decoder.dec, nullptr);
  EXPECT_EQ(decoder.Info().FrameCount, frames);
  int32_t ts = 0, previous = 0;
  for (int i = 0; i < frames; ++i) {
    ASSERT_FALSE(decoder.Next(&ts).empty()) << i;
    ASSERT_GE(ts, previous);
    previous = ts;
  }
  EXPECT_EQ(ts, INT32_MAX);
}

// The loop count comes from the first looping application extension, also
// one after the last image.
TEST(Info, LoopCount) {
  const Bytes first_id = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const Bytes second_id = {'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'};
  const Bytes other = {'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'};
  struct Case {
    const char* what;
    std::vector<std::vector<Bytes>> before;  // application extensions before the image
    std::vector<std::vector<Bytes>> after;   // and after it
    int loops;
  };
  const Case cases[] = {
      {"absent", {}, {}, -1},
      {"forever", {{first_id, {1, 0, 0}}}, {}, 0},
      {"little endian", {{first_id, {1, 0x34, 0x12}}}, {}, 0x1234},
      {"the other identifier", {{second_id, {1, 5, 0}}}, {}, 5},
      {"the first of two", {{first_id, {1, 3, 0}}, {first_id, {1, 4, 0}}}, {}, 3},
      {"after the last image", {}, {{first_id, {1, 9, 0}}}, 9},
      {"a longer sub-block", {{first_id, {1, 7, 0, 0, 0}}}, {}, 7},
      {"a later sub-block with id 1", {{first_id, {2, 0, 1, 0, 0}, {1, 6, 0}}}, {}, 6},
      {"another application", {{other, {1, 5, 0}}}, {}, -1},
      {"a sub-block too short", {{first_id, {1, 5}}}, {}, -1},
      {"an identifier of 10 bytes",
       {{Bytes(first_id.begin(), first_id.end() - 1), {1, 5, 0}}},
       {},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = gifbuild::Screen(1, 1, 0x82);
    auto put = [&b](const std::vector<Bytes>& blocks) {
      b.push_back(0x21);
      b.push_back(GifExtApplication);
      for (const Bytes& block : blocks) {
        b.push_back(static_cast<uint8_t>(block.size()));
        b.insert(b.end(), block.begin(), block.end());
      }
      b.push_back(0);
    };
    for (const auto& ext : c.before) put(ext);
    gifbuild::Image(&b, 0, 0, 1, 1, 0, {1}, 3);
    for (const auto& ext : c.after) put(ext);
    gifbuild::Trailer(&b);
    Decoder decoder(b, GifAnimRgba);
    ASSERT_NE(decoder.dec, nullptr);
    const GifAnimInfo info = decoder.Info();
    EXPECT_EQ(info.LoopCount, c.loops);
    EXPECT_EQ(info.CanvasWidth, 1);
    EXPECT_EQ(info.FrameCount, 1);
    for (uint32_t r : info.Reserved) EXPECT_EQ(r, 0u);
    Model model(b);
    EXPECT_EQ(model.loop_count(), c.loops) << "model";
  }
}

TEST(Info, EmptyScreenGivesAnEmptyCanvas) {
  const Bytes file = Stream(0, 0, 0x82, {{0, 0, 2, 2, Fill(4, 1)}});
  Decoder decoder(file, GifAnimRgba);
  ASSERT_NE(decoder.dec, nullptr);
  GifByte* canvas = nullptr;
  int32_t ts = -1;
  EXPECT_EQ(GifAnimDecoderGetNext(decoder.dec, &canvas, &ts), GifOk);
  EXPECT_NE(canvas, nullptr);
  EXPECT_EQ(ts, 0);
}

// ---- Failures -----------------------------------------------------------

// Two plain frames on a 3x2 screen, the last three bytes changeable.
Bytes TwoFrames() {
  return Stream(3, 2, 0x82, {{0, 0, 3, 2, Fill(6, 1)}, {0, 0, 3, 2, Fill(6, 2)}});
}

TEST(New, RefusesWhatCannotBeReadThroughTheTrailer) {
  const Bytes good = TwoFrames();
  Bytes not_gif = good;
  not_gif[2] = 'X';
  Bytes no_image = gifbuild::Screen(3, 2, 0x82);
  gifbuild::Trailer(&no_image);
  Bytes no_trailer(good.begin(), good.end() - 1);
  Bytes wrong_record = good;
  wrong_record.back() = 0x2D;
  Bytes code_size = gifbuild::Screen(3, 2, 0x82);
  gifbuild::Image(&code_size, 0, 0, 1, 1, 0, {1}, 3);
  // The code size byte, before a 2-byte sub-block and the terminator.
  code_size[code_size.size() - 5] = 9;
  gifbuild::Trailer(&code_size);
  struct Case {
    const char* what;
    const Bytes* file;
    const GifByte* data;  // overrides file->data() when set
    int layout;
    int error;
  };
  const Bytes five(good.begin(), good.begin() + 5);
  const Case cases[] = {
      {"NULL data", &good, nullptr, GifAnimRgba, GifDecOpenFailed},
      {"layout 0", &good, good.data(), 0, GifDecOpenFailed},
      {"layout 2", &good, good.data(), 2, GifDecOpenFailed},
      {"layout 4", &good, good.data(), 4, GifDecOpenFailed},
      {"layout 9", &good, good.data(), 9, GifDecOpenFailed},
      {"five bytes", &five, five.data(), GifAnimRgba, GifDecReadFailed},
      {"not GIF", &not_gif, not_gif.data(), GifAnimRgba, GifDecNotGif},
      {"no image", &no_image, no_image.data(), GifAnimRgba, GifDecNoImageDesc},
      {"no trailer", &no_trailer, no_trailer.data(), GifAnimRgba, GifDecReadFailed},
      {"unknown record", &wrong_record, wrong_record.data(), GifAnimRgba, GifDecWrongRecord},
      {"code size 9", &code_size, code_size.data(), GifAnimRgba, GifDecReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int error = -1;
    EXPECT_EQ(GifAnimDecoderNew(c.data, c.file->size(), c.layout, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  int error = -1;
  EXPECT_EQ(GifAnimDecoderNew(nullptr, 0, GifAnimRgba, &error), nullptr) << "no bytes at all";
  EXPECT_EQ(error, GifDecReadFailed);
  EXPECT_EQ(GifAnimDecoderNew(nullptr, 0, GifAnimRgba, nullptr), nullptr) << "NULL error";
}

// Every cut of a valid animation short of its end is refused, with a status.
TEST(New, EveryPrefixIsRefused) {
  const Bytes file = testutil::ReadFileBytes(kGifDir + "gs-assembled-12f-96x72.gif");
  ASSERT_FALSE(file.empty());
  for (size_t n = 0; n < file.size(); ++n) {
    int error = 0;
    GifAnimDecoder* dec = GifAnimDecoderNew(file.data(), n, GifAnimRgba, &error);
    EXPECT_EQ(dec, nullptr) << n;
    EXPECT_NE(GifErrorString(error), nullptr) << n;
    GifAnimDecoderDelete(dec);
  }
  Decoder whole(file, GifAnimRgba);
  EXPECT_NE(whole.dec, nullptr);
}

TEST(GetNext, DefectiveDataFailUntilAReset) {
  // Frame 2 of 3 ends after 4 of its 6 pixels (113), or traces an
  // undefined code right after a clear code (112).
  Bytes early = gifbuild::Screen(3, 2, 0x82);
  PutFrame(&early, {0, 0, 3, 2, Fill(6, 1), 0, -1, 5});
  PutFrame(&early, {0, 0, 3, 2, {2, 3, 4, 5}});
  PutFrame(&early, {0, 0, 1, 1, {7}});
  gifbuild::Trailer(&early);
  Bytes undefined = gifbuild::Screen(3, 2, 0x82);
  PutFrame(&undefined, {0, 0, 3, 2, Fill(6, 1), 0, -1, 5});
  gifbuild::Extension(&undefined, GifExtGraphicsControl, {Control4(0, -1, 0)});
  for (int v : {0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0, 3}) undefined.push_back(static_cast<uint8_t>(v));
  // Codes of 4 bits: the clear code 8, then 11, never defined.
  for (int v : {1, 0xB8, 0}) undefined.push_back(static_cast<uint8_t>(v));
  PutFrame(&undefined, {0, 0, 1, 1, {7}});
  gifbuild::Trailer(&undefined);

  struct Case {
    const char* what;
    const Bytes* file;
    int status;
    const char* partial;  // the canvas after the failed frame
  };
  const Case cases[] = {
      {"end code too soon", &early, GifDecEofTooSoon, "234|111"},
      {"undefined code", &undefined, GifDecImageDefect, "111|111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder decoder(*c.file, GifAnimRgba);
    ASSERT_NE(decoder.dec, nullptr) << decoder.error;
    EXPECT_EQ(decoder.Info().FrameCount, 3);
    int32_t ts = -1;
    const Bytes first = decoder.Next(&ts);
    ASSERT_EQ(Show(first, 3), "111|111");
    GifByte* canvas = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(GifAnimDecoderGetNext(decoder.dec, &canvas, &ts), GifFail);
      EXPECT_EQ(canvas, nullptr);
      EXPECT_EQ(GifAnimDecoderGetError(decoder.dec), c.status);
      EXPECT_FALSE(GifAnimDecoderHasMoreFrames(decoder.dec));
    }
    // The rows decoded before the fault stay drawn.
    GifAnimDecoderReset(decoder.dec);
    EXPECT_EQ(GifAnimDecoderGetError(decoder.dec), GifSucceeded);
    EXPECT_TRUE(GifAnimDecoderHasMoreFrames(decoder.dec));
    int32_t again = -1;
    EXPECT_TRUE(decoder.Next(&again) == first);
    EXPECT_EQ(again, 50);
    // Look at the canvas the failure left through the decoder's pointer.
    GifAnimDecoderReset(decoder.dec);
    ASSERT_EQ(GifAnimDecoderGetNext(decoder.dec, &canvas, &ts), GifOk);
    const GifByte* kept = canvas;
    EXPECT_EQ(GifAnimDecoderGetNext(decoder.dec, &canvas, &ts), GifFail);
    EXPECT_EQ(Show(Bytes(kept, kept + 3 * 2 * 4), 3), c.partial);
  }
}

TEST(Api, NullArgumentsAndTheEnd) {
  const Bytes file = TwoFrames();
  Decoder decoder(file, GifAnimBgra);
  ASSERT_NE(decoder.dec, nullptr);
  GifAnimInfo info;
  GifByte* canvas = nullptr;
  int32_t ts = -1;
  EXPECT_EQ(GifAnimDecoderGetInfo(nullptr, &info), GifFail);
  EXPECT_EQ(GifAnimDecoderGetInfo(decoder.dec, nullptr), GifFail);
  EXPECT_EQ(GifAnimDecoderGetNext(nullptr, &canvas, &ts), GifFail);
  EXPECT_EQ(GifAnimDecoderGetNext(decoder.dec, nullptr, &ts), GifFail);
  EXPECT_EQ(GifAnimDecoderGetNext(decoder.dec, &canvas, nullptr), GifFail);
  EXPECT_EQ(GifAnimDecoderHasMoreFrames(nullptr), 0);
  EXPECT_EQ(GifAnimDecoderGetError(nullptr), GifSucceeded);
  GifAnimDecoderReset(nullptr);
  GifAnimDecoderDelete(nullptr);
  // None of the refused calls used up a frame.
  EXPECT_EQ(Show(decoder.Next(), 3), "333|333") << "BGRA of entry 1 is 3, 2, 1";
  EXPECT_FALSE(decoder.Next().empty());
  EXPECT_EQ(GifAnimDecoderHasMoreFrames(decoder.dec), 0);
  EXPECT_EQ(GifAnimDecoderGetNext(decoder.dec, &canvas, &ts), GifFail);
  EXPECT_EQ(GifAnimDecoderGetError(decoder.dec), GifSucceeded) << "the end is no failure";
}

// New frees everything whichever allocation fails; GetNext allocates
// nothing at all.
TEST(Memory, FailedAllocationsLeakNothingAndFramesAllocateNothing) {
  if (!fail_alloc::kSupported) GTEST_SKIP() << "allocator owned by the sanitizer";
  const Bytes file = testutil::ReadFileBytes(kGifDir + "gs-assembled-12f-96x72.gif");
  ASSERT_FALSE(file.empty());
  GifAnimDecoder* dec = nullptr;
  int failures = 0;
  for (long n = 0; dec == nullptr && n < 1000; ++n) {
    const long before = fail_alloc::live;
    int error = 0;
    fail_alloc::FailAfter(n);
    dec = GifAnimDecoderNew(file.data(), file.size(), GifAnimRgba, &error);
    fail_alloc::Off();
    if (dec == nullptr) {
      ++failures;
      // The open reports a global map it could not allocate as a screen
      // descriptor it could not read.
      EXPECT_TRUE(error == GifDecOutOfMemory || error == GifDecNoScreenDesc) << n << ": " << error;
      EXPECT_EQ(fail_alloc::live, before) << n;
    }
  }
  ASSERT_NE(dec, nullptr);
  EXPECT_GE(failures, 4) << "handle, reader, canvas, row, saved rectangle";
  for (int pass = 0; pass < 2; ++pass) {
    while (GifAnimDecoderHasMoreFrames(dec)) {
      GifByte* canvas = nullptr;
      int32_t ts = 0;
      fail_alloc::FailAfter(0);
      const int result = GifAnimDecoderGetNext(dec, &canvas, &ts);
      fail_alloc::Off();
      ASSERT_EQ(result, GifOk);
    }
    GifAnimDecoderReset(dec);
  }
  GifAnimDecoderDelete(dec);
}

// The record reader allocates each local colour map: when that fails the
// frame fails with GifDecOutOfMemory, and a reset plays everything.
TEST(Memory, ALocalMapThatCannotBeAllocatedFailsItsFrame) {
  if (!fail_alloc::kSupported) GTEST_SKIP() << "allocator owned by the sanitizer";
  const Bytes file = testutil::ReadFileBytes(kGifDir + "go-anim-local-60f.gif");
  Decoder decoder(file, GifAnimRgba);
  ASSERT_NE(decoder.dec, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(decoder.Next().empty());
  fail_alloc::FailAfter(0);
  EXPECT_TRUE(decoder.Next().empty());
  fail_alloc::Off();
  EXPECT_EQ(GifAnimDecoderGetError(decoder.dec), GifDecOutOfMemory);
  GifAnimDecoderReset(decoder.dec);
  Model model(file);
  EXPECT_EQ(CompareWithModel(&model, &decoder), "");
}

// ---- Damaged samples ----------------------------------------------------

using testutil::DamagedRow;

// Plays every frame, twice with a reset between; returns the failing status
// of New or of a GetNext (the same on both passes), or GifSucceeded.
int PlayTwice(const Bytes& file, int* frames_shown) {
  Decoder decoder(file, GifAnimRgba);
  if (decoder.dec == nullptr) {
    EXPECT_NE(GifErrorString(decoder.error), nullptr);
    return decoder.error;
  }
  int status[2] = {GifSucceeded, GifSucceeded};
  int shown[2] = {0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    while (GifAnimDecoderHasMoreFrames(decoder.dec)) {
      if (decoder.Next().empty()) break;
      ++shown[pass];
    }
    status[pass] = GifAnimDecoderGetError(decoder.dec);
    GifAnimDecoderReset(decoder.dec);
  }
  EXPECT_EQ(status[0], status[1]);
  EXPECT_EQ(shown[0], shown[1]);
  if (status[0] != GifSucceeded) {
    EXPECT_NE(GifErrorString(status[0]), nullptr);
    EXPECT_LT(shown[0], decoder.Info().FrameCount);
  }
  *frames_shown = shown[0];
  return status[0];
}

// Each damaged file fails in the decoder exactly when the whole-file read
// fails, with one documented exception: images of zero width or height are
// empty frames here, where the whole-file read refuses them. When both
// read a file, the canvases agree.
class Damaged : public testing::TestWithParam<DamagedRow> {};

TEST_P(Damaged, FailsCleanlyWhereTheWholeFileReadFails) {
  const DamagedRow& c = GetParam();
  const Bytes file = testutil::ReadFileBytes(kDamagedDir + c.file);
  ASSERT_TRUE(!file.empty() || c.file == "bad-empty.gif");
  // A canvas of gigabytes costs the sanitizer most of a minute of shadow
  // memory; the plain build plays those files.
  const auto field = [&file](size_t at) { return uint64_t{file[at]} | uint64_t{file[at + 1]} << 8; };
  if (!fail_alloc::kSupported && file.size() >= 10 && field(6) * field(8) > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "screen too large for the sanitizer build";
  }
  Model model(file);
  if (c.expect == "fail") {
    EXPECT_FALSE(model.ok()) << "the model reader disagrees with EXPECT.tsv";
  }
  int shown = 0;
  const int status = PlayTwice(file, &shown);
  const bool zero_size = c.file.rfind("bad-zerosize-", 0) == 0;
  if (zero_size) {
    EXPECT_EQ(status, GifSucceeded) << "a zero-size image is an empty frame";
  } else {
    EXPECT_EQ(status != GifSucceeded, !model.ok()) << "status " << status;
  }
  if (model.ok() && status == GifSucceeded) {
    Decoder decoder(file, GifAnimRgba);
    EXPECT_EQ(CompareWithModel(&model, &decoder), "");
  }
}

INSTANTIATE_TEST_SUITE_P(AllDamaged, Damaged,
                         testing::ValuesIn(testutil::LoadDamagedTable(kDamagedDir)),
                         [](const testing::TestParamInfo<DamagedRow>& p) {
                           return testutil::SampleTestName(p.param.file);
                         });

}  // namespace
