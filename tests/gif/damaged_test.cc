// Every damaged sample behaves as EXPECT.tsv says: a whole-file read that
// must fail fails (with the recorded status where the read stores one), and
// none of them crashes, hangs or leaks (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif_codec.h"
#include "gif_expect.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/gif-damaged/";

struct Damaged {
  std::string file;
  bool must_fail = false;
  bool open_fails = false;  // the reason says the open itself fails
  int status = -1;          // status after a failed whole-file read, -1 unknown
  int images = -1;          // images of a read the reading rules complete
};

std::vector<Damaged> LoadTable() {
  std::vector<Damaged> rows;
  for (const testutil::DamagedRow& row : testutil::LoadDamagedTable(kDir)) {
    Damaged d;
    const std::string& reason = row.reason;
    d.file = row.file;
    d.must_fail = row.expect == "fail";
    d.open_fails = reason.find("the open fails") != std::string::npos;
    const size_t at = reason.find("(status ");
    if (at != std::string::npos) {
      d.status = std::stoi(reason.substr(at + 8));
    } else if (reason.find("no status stored") != std::string::npos) {
      d.status = GifSucceeded;  // ErrorCode keeps the value the open left
    }
    // "any" rows say when the reading rules still read the file, and how
    // many images that gives; this reader follows those rules.
    const size_t ok_at = reason.find("still succeeds (");
    if (ok_at != std::string::npos) d.images = std::stoi(reason.substr(ok_at + 16));
    rows.push_back(d);
  }
  return rows;
}

TEST(DamagedGif, TableCoversFolder) { EXPECT_GT(LoadTable().size(), 250u); }

TEST(DamagedGif, EachBehavesAsRecorded) {
  for (const Damaged& d : LoadTable()) {
    SCOPED_TRACE(d.file);
    int error = -1;
    GifFile* gif = DGifOpenFileName((kDir + d.file).c_str(), &error);
    if (gif == nullptr) {
      EXPECT_TRUE(d.must_fail);
      EXPECT_TRUE(d.open_fails || !d.must_fail) << "open failed with " << error;
      EXPECT_NE(GifErrorString(error), nullptr);
      continue;
    }
    EXPECT_FALSE(d.open_fails) << "the open should have failed";
    const int images_before_failure = gif->ImageTotal;
    EXPECT_EQ(images_before_failure, 0);
    const int result = DGifSlurp(gif);
    if (d.must_fail) {
      EXPECT_EQ(result, GifFail);
      if (d.status >= 0) {
        EXPECT_EQ(gif->ErrorCode, d.status);
      }
    } else if (d.images >= 0) {
      EXPECT_EQ(result, GifOk) << GifErrorString(gif->ErrorCode);
      EXPECT_EQ(gif->ImageTotal, d.images);
    }
    // Whatever happened, the model holds only whole images.
    for (int i = 0; i < gif->ImageTotal; ++i) {
      const GifSavedImage& image = gif->Images[i];
      EXPECT_NE(image.Pixels, nullptr);
      EXPECT_GT(image.Descriptor.Width, 0);
      EXPECT_GT(image.Descriptor.Height, 0);
    }
    EXPECT_EQ(DGifCloseFile(gif, &error), GifOk);
  }
}

// A stream cut inside a later image keeps the images read before it, and
// the extensions gathered since the last whole image stay trailing.
TEST(DamagedGif, TruncationKeepsWholeImages) {
  const std::string source = std::string(TEST_DATA_DIR) + "/gif/go-anim-tiny-120f.gif";
  const std::vector<uint8_t> bytes = testutil::ReadFileBytes(source);
  ASSERT_FALSE(bytes.empty());
  testutil::GifExpect want;
  std::string error;
  ASSERT_TRUE(testutil::LoadGifExpect(source + ".expect", &want, &error)) << error;
  struct Cursor {
    const std::vector<uint8_t>* bytes;
    size_t pos, end;
  };
  auto read = [](GifFile* gif, GifByte* dest, int count) {
    auto* c = static_cast<Cursor*>(gif->UserContext);
    const size_t n = std::min<size_t>(static_cast<size_t>(count), c->end - c->pos);
    memcpy(dest, c->bytes->data() + c->pos, n);
    c->pos += n;
    return static_cast<int>(n);
  };
  int last_total = 0;
  for (size_t end = 13 + 12; end < bytes.size(); end += 37) {
    Cursor c{&bytes, 0, end};
    GifFile* gif = DGifOpen(&c, read, nullptr);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GifFail);
    EXPECT_GE(gif->ImageTotal, last_total) << "cut at " << end;
    last_total = gif->ImageTotal;
    for (int i = 0; i < gif->ImageTotal; ++i) {
      ASSERT_EQ(testutil::RasterSha256(gif->Images[i]), want.images[static_cast<size_t>(i)].raster_sha256);
    }
    DGifCloseFile(gif, nullptr);
  }
  EXPECT_GT(last_total, 100);
}

}  // namespace
