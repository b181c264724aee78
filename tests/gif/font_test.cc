// The built-in font: the fixed rows, which codes are blank, and a rendered
// sheet of every glyph plus a boxed label, written with the library's own
// writer as font8x8.gif in the working directory for a person to look at,
// then read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gif_codec.h"

namespace {

TEST(GifAsciiTable8x8, FixedRows) {
  struct Case {
    int code;
    GifByte rows[8];
  };
  const Case cases[] = {
      {0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x09, {0x00, 0x3C, 0x42, 0x81, 0x81, 0x42, 0x3C, 0x00}},
      {0x20, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0x21, {0x30, 0x30, 0x30, 0x30, 0x30, 0x00, 0x30, 0x00}},
      {0x30, {0x7C, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0x7C, 0x00}},
      {0x41, {0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0x00}},
      {0x59, {0xC3, 0xC3, 0x66, 0x3C, 0x18, 0x18, 0x18, 0x00}},
      {0x5F, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
      {0x61, {0x00, 0x00, 0x7C, 0x06, 0x7E, 0xC6, 0x7E, 0x00}},
      {0x7F, {0x00, 0x00, 0x18, 0x3C, 0x66, 0xFF, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(memcmp(GifAsciiTable8x8[c.code], c.rows, 8), 0);
  }
}

TEST(GifAsciiTable8x8, OnlyNulAndSpaceAreBlank) {
  for (int code = 0; code < 128; ++code) {
    int bits = 0;
    for (int r = 0; r < 8; ++r) bits |= GifAsciiTable8x8[code][r];
    EXPECT_EQ(bits == 0, code == 0 || code == 32) << code;
  }
  // Line feed is the ring of the tab, inverted.
  for (int r = 0; r < 8; ++r) EXPECT_EQ(GifAsciiTable8x8[10][r], GifByte(~GifAsciiTable8x8[9][r]));
}

// Every printable glyph differs from every other, so no two characters can
// be mistaken for each other on screen.
TEST(GifAsciiTable8x8, GlyphsAreDistinct) {
  for (int a = 1; a < 128; ++a) {
    for (int b = a + 1; b < 128; ++b) {
      if (b == 32 || a == 32) continue;
      EXPECT_NE(memcmp(GifAsciiTable8x8[a], GifAsciiTable8x8[b], 8), 0) << a << " " << b;
    }
  }
}

enum : GifByte { kPaper = 0, kInk = 1, kCell = 2, kFrame = 3, kLabel = 4 };

constexpr int kPitch = 10;  // glyph cell plus a gap
constexpr int kMargin = 4;
constexpr int kSheetWidth = 2 * kMargin + 16 * kPitch;
constexpr int kSheetHeight = 2 * kMargin + 8 * kPitch + 40;

// The sheet: 8 rows of 16 glyphs on light cells, codes in order, then a
// boxed label with a centred second line.
void DrawSheet(GifSavedImage* image) {
  GifDrawRectangle(image, 0, 0, kSheetWidth, kSheetHeight, kPaper);
  for (int code = 0; code < 128; ++code) {
    const int x = kMargin + (code % 16) * kPitch;
    const int y = kMargin + (code / 16) * kPitch;
    GifDrawRectangle(image, x, y, 8, 8, kCell);
    // Code 0 would end the string: its cell stays empty, as the glyph is.
    const char text[2] = {static_cast<char>(code), '\0'};
    GifDrawText8x8(image, x, y, text, kInk);
  }
  GifDrawBox(image, 0, 0, kSheetWidth - 1, kSheetHeight - 1, kFrame);
  GifDrawBoxedText8x8(image, kMargin + 8, kMargin + 8 * kPitch + 6,
                      "All 128 glyphs\n\tQuick fox!", 3, kLabel, kFrame);
}

struct Sheet {
  std::vector<GifByte> pixels = std::vector<GifByte>(kSheetWidth * kSheetHeight, 0xEE);
  GifSavedImage image{};
  Sheet() {
    image.Descriptor.Width = kSheetWidth;
    image.Descriptor.Height = kSheetHeight;
    image.Pixels = pixels.data();
    DrawSheet(&image);
  }
};

TEST(FontSheet, WritesAndReadsBack) {
  const Sheet sheet;
  const GifRgb colors[8] = {{255, 255, 255}, {0, 0, 0},     {214, 226, 255}, {24, 48, 140},
                            {255, 236, 160}, {0, 0, 0},     {0, 0, 0},       {0, 0, 0}};
  const char* path = "font8x8.gif";
  int error = 0;
  GifFile* out = EGifOpenFileName(path, false, &error);
  ASSERT_NE(out, nullptr) << GifErrorString(error);
  out->ScreenWidth = kSheetWidth;
  out->ScreenHeight = kSheetHeight;
  out->ColorResolution = 8;
  out->BackgroundIndex = 0;
  out->GlobalColorMap = GifMakeMapObject(8, colors);
  ASSERT_NE(out->GlobalColorMap, nullptr);
  GifSavedImage* image = GifMakeSavedImage(out, nullptr);
  ASSERT_NE(image, nullptr);
  image->Descriptor.Width = kSheetWidth;
  image->Descriptor.Height = kSheetHeight;
  image->Pixels = static_cast<GifByte*>(malloc(sheet.pixels.size()));
  ASSERT_NE(image->Pixels, nullptr);
  memcpy(image->Pixels, sheet.pixels.data(), sheet.pixels.size());
  ASSERT_EQ(EGifSpew(out, &error), GifOk) << GifErrorString(error);

  GifFile* in = DGifOpenFileName(path, &error);
  ASSERT_NE(in, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(in), GifOk) << GifErrorString(in->ErrorCode);
  ASSERT_EQ(in->ImageTotal, 1);
  ASSERT_EQ(in->Images[0].Descriptor.Width, kSheetWidth);
  ASSERT_EQ(in->Images[0].Descriptor.Height, kSheetHeight);
  EXPECT_EQ(memcmp(in->Images[0].Pixels, sheet.pixels.data(), sheet.pixels.size()), 0);
  DGifCloseFile(in, &error);
}

TEST(FontSheet, EveryGlyphLandsInItsCell) {
  const Sheet sheet;
  for (int code = 0; code < 128; ++code) {
    const int x0 = kMargin + (code % 16) * kPitch;
    const int y0 = kMargin + (code / 16) * kPitch;
    for (int r = 0; r < 8; ++r) {
      for (int j = 0; j < 8; ++j) {
        const bool ink = code != 0 && (GifAsciiTable8x8[code][r] & (0x80 >> j)) != 0;
        ASSERT_EQ(sheet.pixels[(y0 + r) * kSheetWidth + x0 + j], ink ? kInk : kCell)
            << "code " << code << " row " << r << " column " << j;
      }
    }
  }
}

}  // namespace
