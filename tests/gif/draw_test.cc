// Drawing: glyph bits, clipping at every edge and near the int limits, and
// the geometry of boxed labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "gif_codec.h"

namespace {

constexpr GifByte kPaper = 0;

// A raster with a saved image over it.
struct Canvas {
  int width, height;
  std::vector<GifByte> pixels;
  GifSavedImage image{};
  Canvas(int w, int h, GifByte fill = kPaper)
      : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {
    image.Descriptor.Width = w;
    image.Descriptor.Height = h;
    image.Pixels = pixels.data();
  }
  GifByte At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Plain per-pixel reference: sets (x, y) when it lies inside.
  void Set(int64_t x, int64_t y, GifByte color) {
    if (x >= 0 && x < width && y >= 0 && y < height) pixels[y * width + x] = color;
  }
  // Reference text: every set glyph bit, pixel by pixel.
  void Text(int64_t x, int64_t y, const std::string& text, GifByte color) {
    for (size_t n = 0; n < text.size(); ++n) {
      const auto code = static_cast<unsigned char>(text[n]);
      if (code >= 128) continue;
      for (int r = 0; r < 8; ++r) {
        for (int j = 0; j < 8; ++j) {
          if (GifAsciiTable8x8[code][r] & (0x80 >> j)) Set(x + 8 * static_cast<int64_t>(n) + j, y + r, color);
        }
      }
    }
  }
  // The outline's sides walk only the offsets that can land inside, so a
  // side of 2^31 pixels costs no more than one across the raster.
  void Outline(int64_t x, int64_t y, int64_t dx, int64_t dy, GifByte color) {
    for (int64_t j = std::max<int64_t>(0, -x); j <= std::min<int64_t>(dx, width - 1 - x); ++j) {
      Set(x + j, y, color);
      Set(x + j, y + dy, color);
    }
    for (int64_t k = std::max<int64_t>(0, -y); k <= std::min<int64_t>(dy, height - 1 - y); ++k) {
      Set(x, y + k, color);
      Set(x + dx, y + k, color);
    }
  }
  void Fill(int64_t x, int64_t y, int64_t w, int64_t h, GifByte color) {
    for (int64_t k = std::max<int64_t>(0, -y); k < std::min<int64_t>(h, height - y); ++k) {
      for (int64_t j = std::max<int64_t>(0, -x); j < std::min<int64_t>(w, width - x); ++j) {
        Set(x + j, y + k, color);
      }
    }
  }
  int Count(GifByte color) const {
    int n = 0;
    for (GifByte p : pixels) n += p == color;
    return n;
  }
};

TEST(GifDrawText8x8, LetterAMatchesItsRows) {
  Canvas c(16, 16);
  GifDrawText8x8(&c.image, 0, 0, "A", 0x107);  // only the low 8 bits are stored
  const GifByte rows[8] = {0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0x00};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool set = y < 8 && x < 8 && (rows[y] & (0x80 >> x)) != 0;
      EXPECT_EQ(c.At(x, y), set ? 7 : kPaper) << x << "," << y;
    }
  }
}

// Text at and across every edge, and at positions whose columns or rows
// would leave the int range, against the per-pixel reference.
TEST(GifDrawText8x8, ClipsAtEveryEdge) {
  struct Case {
    int x, y;
    const char* text;
  };
  const Case cases[] = {
      {-3, -2, "A"},           {0, 0, "A\xC9" "B"},  {-8, 0, "AB"},         {-9, 3, "ABC"},
      {14, 13, "YA"},          {20, 0, "A"},         {0, 20, "A"},          {0, -8, "A"},
      {-20, 5, "0123456789"},  {3, 3, "\t\n\r_"},    {INT_MAX - 3, 0, "AB"}, {INT_MIN, 0, "AAAA"},
      {0, INT_MAX - 2, "A"},   {5, INT_MIN, "A"},    {INT_MIN + 3, INT_MIN, "Y"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y << " " << t.text);
    Canvas got(20, 16), want(20, 16);
    GifDrawText8x8(&got.image, t.x, t.y, t.text, 9);
    want.Text(t.x, t.y, t.text, 9);
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

TEST(GifDrawText8x8, HighBytesKeepTheirCell) {
  Canvas c(24, 8);
  GifDrawText8x8(&c.image, 0, 0, "A\xC9" "B", 1);
  int middle = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 8; x < 16; ++x) middle += c.At(x, y);
  }
  EXPECT_EQ(middle, 0);
  // B's top row (FC in this font's bold style) begins at column 16.
  Canvas b(8, 8);
  GifDrawText8x8(&b.image, 0, 0, "B", 1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(c.At(16 + x, y), b.At(x, y));
  }
}

TEST(GifDrawBox, OutlineClipsAndRefusesNegativeSizes) {
  Canvas c(8, 6);
  GifDrawBox(&c.image, 1, 1, 3, 2, 5);
  EXPECT_EQ(c.Count(5), 10);
  EXPECT_EQ(c.At(2, 2), kPaper);
  EXPECT_EQ(c.At(3, 2), kPaper);
  EXPECT_EQ(c.At(4, 3), 5);
  EXPECT_EQ(c.At(5, 3), kPaper);

  struct Case {
    int x, y, dx, dy;
  };
  const Case cases[] = {{-1, 0, 3, 2},        {0, 0, 0, 0},          {-2, -2, 12, 9},
                        {6, 4, 5, 5},         {0, 0, -1, 3},         {0, 0, 3, -1},
                        {INT_MAX - 1, 0, 5, 5}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                        {-3, 2, INT_MAX, 1},  {2, -5, 3, INT_MAX}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y << " " << t.dx << "x" << t.dy);
    Canvas got(8, 6), want(8, 6);
    GifDrawBox(&got.image, t.x, t.y, t.dx, t.dy, 3);
    if (t.dx >= 0 && t.dy >= 0) want.Outline(t.x, t.y, t.dx, t.dy, 3);
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

TEST(GifDrawRectangle, FillsTheClippedPart) {
  struct Case {
    int x, y, width, height;
  };
  const Case cases[] = {{-5, 0, 10, 1},       {-5, 2, 0, 3},        {20, 0, 3, 3},
                        {3, 2, 4, -1},        {-10, -10, INT_MAX, INT_MAX},
                        {INT_MAX, 0, INT_MAX, 2}, {INT_MIN, 0, INT_MAX, 4}, {18, 7, 9, 9},
                        {0, INT_MIN, 5, INT_MAX}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y << " " << t.width << "x" << t.height);
    Canvas got(20, 8), want(20, 8);
    GifDrawRectangle(&got.image, t.x, t.y, t.width, t.height, 4);
    want.Fill(t.x, t.y, t.width, t.height, 4);
    EXPECT_EQ(got.pixels, want.pixels);
  }
  Canvas c(20, 1);
  GifDrawRectangle(&c.image, -5, 0, 10, 1, 4);
  EXPECT_EQ(c.Count(4), 5);
  EXPECT_EQ(c.At(4, 0), 4);
  EXPECT_EQ(c.At(5, 0), kPaper);
}

// A label: fill one pixel inside the outline, text `border` pixels in, and
// the outline `box` pixels wide and high.
struct Label {
  int x, y;
  std::string text;
  int border;
  int box_width, box_height;
  std::vector<std::pair<std::string, std::pair<int, int>>> lines;  // text at (column, row)
};

TEST(GifDrawBoxedText8x8, Geometry) {
  const Label labels[] = {
      {0, 0, "AB", 2, 20, 12, {{"AB", {2, 2}}}},
      // The second line is centred on the widest one: shifted one cell.
      {1, 1, "ABCD\n\tEF", 1, 34, 18, {{"ABCD", {2, 2}}, {"EF", {10, 10}}}},
      // CR LF is one break when drawing but two when sizing.
      {0, 0, "AB\r\nCD", 0, 16, 24, {{"AB", {0, 0}}, {"CD", {0, 8}}}},
      // LF CR likewise; CR CR gives an empty line.
      {0, 0, "A\n\rB\r\rC", 0, 8, 40, {{"A", {0, 0}}, {"B", {0, 8}}, {"C", {0, 24}}}},
      // A tab inside a line is not counted but drawn as its ring.
      {2, 0, "A\tB", 1, 18, 10, {{"A\tB", {3, 1}}}},
      {3, 2, "", 3, 6, 14, {}},
      // A shift of less than a cell rounds down to none; a lone tab is
      // dropped and draws nothing.
      {0, 0, "ABC\n\tAB\n\t", 0, 24, 24, {{"ABC", {0, 0}}, {"AB", {0, 8}}}},
      {-10, -6, "XYZ\nabc", 4, 32, 24, {{"XYZ", {-6, -2}}, {"abc", {-6, 6}}}},
  };
  for (const Label& l : labels) {
    SCOPED_TRACE(testing::Message() << '"' << l.text << '"');
    Canvas got(48, 48, 9), want(48, 48, 9);
    GifDrawBoxedText8x8(&got.image, l.x, l.y, l.text.c_str(), l.border, 1, 2);
    want.Fill(l.x + 1, l.y + 1, l.box_width - 1, l.box_height - 1, 1);
    for (const auto& [text, at] : l.lines) want.Text(at.first, at.second, text, 2);
    want.Outline(l.x, l.y, l.box_width, l.box_height, 2);
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

TEST(GifDrawBoxedText8x8, NearTheIntLimits) {
  struct Case {
    int x, y, border;
    const char* text;
  };
  const Case cases[] = {{INT_MAX, INT_MAX, 0, "A"},     {INT_MAX - 5, 0, 3, "\tA\nBCDEFG"},
                        {0, 0, INT_MAX, "A"},           {INT_MIN, INT_MIN, INT_MAX, "AB\nC"},
                        {-INT_MAX, 2, INT_MAX, "\tA\nBCD"}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y << " border " << t.border);
    Canvas c(16, 16, 9);
    GifDrawBoxedText8x8(&c.image, t.x, t.y, t.text, t.border, 1, 2);
    // Whatever falls inside, nothing outside was written (the sanitizer
    // build checks) and no sum wrapped around into the raster.
    if (t.x > 16) {
      EXPECT_EQ(c.Count(9), 256);
    }
  }
  // A border that reaches past the int range still fills from (x+1, y+1).
  Canvas c(16, 16, 9);
  GifDrawBoxedText8x8(&c.image, -3, -3, "A", INT_MAX, 1, 2);
  EXPECT_EQ(c.Count(1), 256);
}

TEST(Drawing, NothingHappensWithoutARaster) {
  GifByte pixels[4] = {0, 0, 0, 0};
  GifSavedImage empty{};
  GifSavedImage no_width{};
  no_width.Descriptor.Height = 2;
  no_width.Pixels = pixels;
  for (GifSavedImage* image : {static_cast<GifSavedImage*>(nullptr), &empty, &no_width}) {
    GifDrawText8x8(image, 0, 0, "A", 1);
    GifDrawBox(image, 0, 0, 1, 1, 1);
    GifDrawRectangle(image, 0, 0, 2, 2, 1);
    GifDrawBoxedText8x8(image, 0, 0, "A", 1, 1, 1);
  }
  Canvas c(4, 4);
  GifDrawText8x8(&c.image, 0, 0, nullptr, 1);
  GifDrawBoxedText8x8(&c.image, 0, 0, nullptr, 1, 1, 1);
  GifDrawBoxedText8x8(&c.image, 0, 0, "A", -1, 1, 1);
  EXPECT_EQ(c.Count(kPaper), 16);
  EXPECT_EQ(std::vector<GifByte>(pixels, pixels + 4), std::vector<GifByte>(4, 0));
}

}  // namespace
