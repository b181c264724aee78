// What the encoder writes is read by an independent GIF decoder (stb_image,
// package libstb-dev): every sample, read with our reader and written with
// EGifSpew, decodes there with the right frame count, and single images
// give exactly the colours our index rasters look up in their maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "egif_test_util.h"
#include "gif_codec.h"
#include "gif_expect.h"

#if __has_include(<stb/stb_image.h>)
#define HAVE_STB_IMAGE 1
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#else
#define HAVE_STB_IMAGE 0
#endif

namespace {

using egif_test::Bytes;

#if HAVE_STB_IMAGE
// Every frame the independent decoder composes, each a full RGBA canvas.
// Its own whole-animation wrapper hands the frame decoder a wrong "frame
// before last" (read when a frame restores to the previous canvas), so the
// frames are walked here with the correct one.
struct StbFrames {
  int width = 0, height = 0;
  std::vector<Bytes> canvases;
  bool ok = false;
};

StbFrames DecodeWithStb(const Bytes& data) {
  StbFrames result;
  stbi__context context;
  stbi__start_mem(&context, data.data(), static_cast<int>(data.size()));
  if (!stbi__gif_test(&context)) return result;
  stbi__gif g;
  memset(&g, 0, sizeof(g));
  int comp = 0;
  for (;;) {
    stbi_uc* two_back =
        result.canvases.size() >= 2 ? result.canvases[result.canvases.size() - 2].data() : nullptr;
    stbi_uc* frame = stbi__gif_load_next(&context, &g, &comp, 4, two_back);
    if (frame == reinterpret_cast<stbi_uc*>(&context)) {
      result.ok = true;  // the trailer
      break;
    }
    if (frame == nullptr) break;
    result.width = g.w;
    result.height = g.h;
    result.canvases.emplace_back(frame, frame + static_cast<size_t>(g.w) * g.h * 4);
  }
  STBI_FREE(g.out);
  STBI_FREE(g.history);
  STBI_FREE(g.background);
  return result;
}
#endif

// Samples the independent decoder refuses on purpose, whoever wrote them:
// extension labels it does not know (we carry them through unchanged).
bool RefusedByDesign(const std::string& name) {
  return name == "gs-extension-unknown.gif" || name == "hand-unknown-extension.gif";
}

TEST(IndependentDecoder, ReadsEverythingWeWrite) {
#if !HAVE_STB_IMAGE
  GTEST_SKIP() << "stb_image (libstb-dev) is not installed";
#else
  const std::vector<std::string> names = testutil::SampleNames(std::string(TEST_DATA_DIR) + "/gif");
  ASSERT_GE(names.size(), 70u);
  int compared = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (RefusedByDesign(name)) continue;
    const Bytes original = testutil::ReadFileBytes(std::string(TEST_DATA_DIR) + "/gif/" + name);
    const Bytes written = egif_test::Rewrite(original);
    ASSERT_FALSE(written.empty());

    // The reference: the model we handed to the encoder.
    egif_test::MemoryInput in;
    GifFile* model = egif_test::SlurpMemory(original, &in);
    ASSERT_NE(model, nullptr);

    const StbFrames stb = DecodeWithStb(written);
    ASSERT_TRUE(stb.ok) << stbi_failure_reason();
    const int width = stb.width, height = stb.height;
    ASSERT_EQ(static_cast<int>(stb.canvases.size()), model->ImageTotal);
    EXPECT_EQ(width, model->ScreenWidth);
    EXPECT_EQ(height, model->ScreenHeight);
    const stbi_uc* rgba = stb.canvases.empty() ? nullptr : stb.canvases[0].data();

    if (model->ImageTotal == 1 && width == model->ScreenWidth && height == model->ScreenHeight) {
      const GifSavedImage& image = model->Images[0];
      const GifImageDescriptor& d = image.Descriptor;
      const GifColorMap* map = d.LocalColorMap != nullptr ? d.LocalColorMap : model->GlobalColorMap;
      ASSERT_NE(map, nullptr);
      GifGraphicsControl gcb{};
      const int transparent =
          DGifSavedExtensionToGCB(model, 0, &gcb) == GifOk ? gcb.TransparentIndex : -1;
      // The encoder keeps the bits of each index that the code size holds.
      const int mask = (1 << std::max(2, map->Depth)) - 1;
      int mismatches = 0;
      for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
          const int sx = d.LeftPosition + x, sy = d.TopPosition + y;
          if (sx >= width || sy >= height) continue;
          const int index = image.Pixels[static_cast<size_t>(y) * static_cast<size_t>(d.Width) +
                                         static_cast<size_t>(x)] &
                            mask;
          const stbi_uc* px = rgba + (static_cast<size_t>(sy) * static_cast<size_t>(width) +
                                      static_cast<size_t>(sx)) * 4;
          if (index == transparent) {
            mismatches += px[3] != 0;
            continue;
          }
          ASSERT_LT(index, map->EntryCount);
          const GifRgb& c = map->Entries[index];
          mismatches += px[0] != c.Red || px[1] != c.Green || px[2] != c.Blue || px[3] != 255;
        }
      }
      EXPECT_EQ(mismatches, 0);
      ++compared;
    }
    DGifCloseFile(model, nullptr);
  }
  EXPECT_GE(compared, 40);
#endif
}

}  // namespace
