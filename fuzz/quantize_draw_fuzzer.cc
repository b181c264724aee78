// The quantizer and the drawing operations on planes, coordinates and text
// taken from the input.
#include "fuzz_common.h"

namespace {

// Takes four option bytes from the end, the first taken becoming the highest byte: trailing bytes
// 01 02 03 04 give 0x04030201. Once the input is used up, the missing bytes are 0. A value with
// the top bit set turns negative, so coordinates reach negative and extreme values.
int TakeInt(fuzz::Input* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | in->TakeOption();
  return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const uint8_t op = in.TakeOption();
  if (op & 1) {
    // Quantizer: the rest is the three planes, one third each.
    int wanted = in.TakeOption() + ((op & 2) ? 1 : 0);  // 0..256
    // The rest of the input is split into three equal planes; one or two leftover bytes are
    // ignored.
    const size_t pixels = in.size / 3;
    if (pixels == 0) return 0;
    GifByte* raster = static_cast<GifByte*>(std::malloc(pixels));
    GifRgb palette[256];
    const int asked = wanted;
    if (GifQuantizeBuffer(static_cast<unsigned>(pixels), 1, &wanted, in.data,
                          in.data + pixels, in.data + 2 * pixels, raster,
                          palette) == GifOk) {
      // Asking for 0 or 1 colours still makes one colour, hence the floor of 1 on the upper bound.
      FUZZ_CHECK(wanted >= 1 && wanted <= (asked < 1 ? 1 : asked));
      // Every index must name one of the colours made.
      for (size_t i = 0; i < pixels; ++i) FUZZ_CHECK(raster[i] < wanted);
    }
    std::free(raster);
    return 0;
  }
  // Drawing into a small raster with guard bytes after it.
  const int width = 1 + in.TakeOption() % 200;
  const int height = 1 + in.TakeOption() % 200;
  const int x = TakeInt(&in), y = TakeInt(&in), a = TakeInt(&in), b = TakeInt(&in);
  const int color = in.TakeOption();
  const size_t bytes = static_cast<size_t>(width) * height;
  // calloc zeroes the 64 guard bytes after the raster; any write past the raster shows up as a
  // nonzero byte.
  GifByte* pixels = static_cast<GifByte*>(std::calloc(bytes + 64, 1));
  GifSavedImage image{};
  image.Descriptor.Width = width;
  image.Descriptor.Height = height;
  image.Pixels = pixels;
  char text[256];
  // The text is cut to 255 bytes so the terminating zero always fits.
  const size_t n = in.size < sizeof text - 1 ? in.size : sizeof text - 1;
  std::memcpy(text, in.data, n);
  text[n] = '\0';
  // Bits 1 and 2 of op pick the operation. For boxed text, the low bytes of a and b serve as
  // border and background, and color is the foreground.
  switch ((op >> 1) % 4) {
    case 0: GifDrawText8x8(&image, x, y, text, color); break;
    case 1: GifDrawBox(&image, x, y, a, b, color); break;
    case 2: GifDrawRectangle(&image, x, y, a, b, color); break;
    default: GifDrawBoxedText8x8(&image, x, y, text, a & 0xFF, b & 0xFF, color); break;
  }
  for (size_t i = bytes; i < bytes + 64; ++i) FUZZ_CHECK(pixels[i] == 0);
  std::free(pixels);
  return 0;
}
