// Drawing into a saved image's raster: filled rectangles, outlines, text in
// the built-in 8x8 font and boxed text labels.
//
// Coordinates are formed in 64 bits and clipped to the raster before any
// write, so positions near the int limits neither wrap nor reach outside.
// Each drawing clips whole runs up front: the cost follows the visible part
// (rows of a rectangle, glyph rows of text), not the requested size.
#include <climits>
#include <cstring>

#include "gif_codec.h"

namespace quillet {
namespace {

constexpr int kGlyphSize = 8;
// Characters from this index on would start beyond the int range.
constexpr uint64_t kMaxTextIndex = uint64_t{1} << 28;
// Lines from this index on would start beyond the int range.
constexpr uint64_t kMaxLineIndex = uint64_t{1} << 28;
// A centring difference above this would shift past the int range.
constexpr uint64_t kMaxShiftChars = 536870911;

// The raster of a drawable image, or an empty view.
struct Canvas {
  GifByte* pixels = nullptr;
  int64_t width = 0;
  int64_t height = 0;

  explicit Canvas(GifSavedImage* image) {
    if (image == nullptr || image->Pixels == nullptr || image->Descriptor.Width <= 0 ||
        image->Descriptor.Height <= 0) {
      return;
    }
    pixels = image->Pixels;
    width = image->Descriptor.Width;
    height = image->Descriptor.Height;
  }
  bool Empty() const { return pixels == nullptr; }
  bool RowInside(int64_t y) const { return y >= 0 && y < height; }
  GifByte* Row(int64_t y) const { return pixels + y * width; }
};

// Sets columns [x0, x1) of row y, clipped to the raster.
void HorizontalRun(const Canvas& c, int64_t x0, int64_t x1, int64_t y, GifByte color) {
  if (!c.RowInside(y)) return;
  if (x0 < 0) x0 = 0;
  if (x1 > c.width) x1 = c.width;
  if (x0 >= x1) return;
  memset(c.Row(y) + x0, color, static_cast<size_t>(x1 - x0));
}

// Sets rows [y0, y1) of column x, clipped to the raster.
void VerticalRun(const Canvas& c, int64_t x, int64_t y0, int64_t y1, GifByte color) {
  if (x < 0 || x >= c.width) return;
  if (y0 < 0) y0 = 0;
  if (y1 > c.height) y1 = c.height;
  for (int64_t y = y0; y < y1; ++y) c.Row(y)[x] = color;
}

void FillRectangle(const Canvas& c, int64_t x, int64_t y, int64_t width, int64_t height,
                   GifByte color) {
  if (c.Empty() || width <= 0 || height <= 0) return;
  int64_t y0 = y < 0 ? 0 : y;
  int64_t y1 = y + height > c.height ? c.height : y + height;
  for (int64_t row = y0; row < y1; ++row) HorizontalRun(c, x, x + width, row, color);
}

void OutlineBox(const Canvas& c, int64_t x, int64_t y, int64_t dx, int64_t dy, GifByte color) {
  if (c.Empty() || dx < 0 || dy < 0) return;
  HorizontalRun(c, x, x + dx + 1, y, color);
  HorizontalRun(c, x, x + dx + 1, y + dy, color);
  VerticalRun(c, x, y, y + dy + 1, color);
  VerticalRun(c, x + dx, y, y + dy + 1, color);
}

// One line of `length` bytes from column x, row y: per glyph row, only the
// characters whose cell meets the raster are looked at.
void DrawLine(const Canvas& c, int64_t x, int64_t y, const char* text, uint64_t length,
              GifByte color) {
  if (c.Empty() || length == 0) return;
  if (length > kMaxTextIndex) length = kMaxTextIndex;
  // First character whose cell reaches column 0, and one past the last that
  // starts left of the right edge.
  uint64_t first = 0;
  if (x + kGlyphSize <= 0) first = static_cast<uint64_t>((-x - 1) / kGlyphSize);
  if (x >= c.width) return;
  uint64_t end = static_cast<uint64_t>((c.width - x + kGlyphSize - 1) / kGlyphSize);
  if (end > length) end = length;
  for (int r = 0; r < kGlyphSize; ++r) {
    if (!c.RowInside(y + r)) continue;
    GifByte* row = c.Row(y + r);
    for (uint64_t n = first; n < end; ++n) {
      const auto code = static_cast<unsigned char>(text[n]);
      // Codes past 127 have no glyph but keep their cell.
      if (code >= 128) continue;
      const GifByte bits = GifAsciiTable8x8[code][r];
      if (bits == 0) continue;
      const int64_t left = x + static_cast<int64_t>(n) * kGlyphSize;
      for (int j = 0; j < kGlyphSize; ++j) {
        const int64_t px = left + j;
        if ((bits & (0x80 >> j)) != 0 && px >= 0 && px < c.width) row[px] = color;
      }
    }
  }
}

bool IsBreak(char ch) { return ch == '\r' || ch == '\n'; }

struct TextSize {
  uint64_t lines = 1;  // one more than the break bytes: CR and LF each count
  uint64_t width = 0;  // widest line in characters, tabs not counted
};

TextSize Measure(const char* text) {
  TextSize size;
  uint64_t current = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (IsBreak(*p)) {
      ++size.lines;
      current = 0;
    } else if (*p != '\t') {
      if (++current > size.width) size.width = current;
    }
  }
  return size;
}

int64_t ClampToInt(uint64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int64_t>(v); }

}  // namespace
}  // namespace quillet

extern "C" void GifDrawText8x8(GifSavedImage* image, int x, int y, const char* text, int color) {
  if (text == nullptr) return;
  const quillet::Canvas canvas(image);
  quillet::DrawLine(canvas, x, y, text, strlen(text), static_cast<GifByte>(color));
}

extern "C" void GifDrawBox(GifSavedImage* image, int x, int y, int dx, int dy, int color) {
  quillet::OutlineBox(quillet::Canvas(image), x, y, dx, dy, static_cast<GifByte>(color));
}

extern "C" void GifDrawRectangle(GifSavedImage* image, int x, int y, int width, int height,
                                 int color) {
  quillet::FillRectangle(quillet::Canvas(image), x, y, width, height,
                         static_cast<GifByte>(color));
}

extern "C" void GifDrawBoxedText8x8(GifSavedImage* image, int x, int y, const char* text,
                                    int border, int background, int foreground) {
  using namespace quillet;
  if (text == nullptr || border < 0) return;
  const Canvas canvas(image);
  if (canvas.Empty()) return;
  const TextSize size = Measure(text);

  // The sizes may exceed int for huge texts or borders: the box is clamped
  // to the int range, and so is the fill, one pixel smaller.
  const uint64_t raw_width = 2 * static_cast<uint64_t>(border) + kGlyphSize * size.width;
  const uint64_t raw_height = 2 * static_cast<uint64_t>(border) + kGlyphSize * size.lines;
  const int64_t box_width = ClampToInt(raw_width);
  const int64_t box_height = ClampToInt(raw_height);
  const int64_t fill_width = raw_width == 0 ? 0 : ClampToInt(raw_width - 1);
  const int64_t fill_height = ClampToInt(raw_height - 1);
  FillRectangle(canvas, int64_t{x} + 1, int64_t{y} + 1, fill_width, fill_height,
                static_cast<GifByte>(background));

  // Lines end at CR or LF; a CR LF or LF CR pair is one break, so such a
  // label draws fewer lines than it was sized for.
  const int64_t left = int64_t{x} + border;
  const char* p = text;
  for (uint64_t k = 0;; ++k) {
    const char* line = p;
    while (*p != '\0' && !IsBreak(*p)) ++p;
    const char* line_end = p;
    if (k < kMaxLineIndex && line_end > line) {
      // A leading tab asks for the line to be centred on the widest one, to
      // within half a character.
      int64_t column = left;
      if (*line == '\t') {
        ++line;
        const auto length = static_cast<uint64_t>(line_end - line);
        if (length < size.width) {
          const uint64_t diff = size.width - length;
          const int64_t shift = static_cast<int64_t>(diff / 2) * kGlyphSize;
          if (diff <= kMaxShiftChars && left + shift <= INT_MAX) column += shift;
        }
      }
      const int64_t row = int64_t{y} + border + static_cast<int64_t>(k) * kGlyphSize;
      if (column <= INT_MAX && row <= INT_MAX) {
        DrawLine(canvas, column, row, line, static_cast<uint64_t>(line_end - line),
                 static_cast<GifByte>(foreground));
      }
    }
    if (*p == '\0') break;
    const char first_break = *p++;
    if (IsBreak(*p) && *p != first_break) ++p;
  }

  OutlineBox(canvas, x, y, box_width, box_height, static_cast<GifByte>(foreground));
}
