// The record-level reading loop: every way of consuming image data, with
// the way and the row lengths chosen by the last input bytes.
#include "fuzz_common.h"

namespace {

// Caps the pixels decoded across all images of one input; an image bigger than what is left of the
// budget is read as raw sub-blocks instead.
constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 22;

// Consumes the current image's data in one of four ways. Only the two ways that yield pixels,
// lines and single pixels, draw on the budget, and only when they reach the end.
void ReadImage(GifFile* gif, uint8_t mode, uint8_t row_option, uint64_t* budget) {
  const uint64_t pixels =
      static_cast<uint64_t>(gif->CurrentImage.Width) * gif->CurrentImage.Height;
  const bool decode = pixels <= *budget;
  // Over budget forces case 2, so an image declared as, say, 65535x65535 is still consumed without
  // decoding any of it.
  switch (decode ? mode % 4 : 2) {
    case 0: {  // lines of a varying length
      static GifByte line[65536];
      uint64_t left = pixels;
      int length = 1 + row_option;
      while (left > 0) {
        const int n = static_cast<int>(left < static_cast<uint64_t>(length) ? left : length);
        if (DGifGetLine(gif, line, n) == GifFail) return;
        left -= static_cast<uint64_t>(n);
        // Lengths stay within 1..700 after the first (at most 256), so the 65536-byte buffer
        // always fits; row_option 0 gives 1, 11, 81, 571 and so on.
        length = 1 + (length * 7 + 3) % 700;
      }
      *budget -= pixels;
      return;
    }
    case 1: {  // pixel by pixel
      for (uint64_t i = 0; i < pixels; ++i) {
        GifByte pixel;
        if (DGifGetPixel(gif, &pixel) == GifFail) return;
      }
      *budget -= pixels;
      return;
    }
    case 2: {  // raw sub-blocks
      int code_size = 0;
      GifByte* block = nullptr;
      if (DGifGetCode(gif, &code_size, &block) == GifFail) return;
      while (block != nullptr) {
        // Each sub-block handed back starts with its length byte, which the check requires to be
        // non-zero.
        FUZZ_CHECK(block[0] > 0);
        if (DGifGetCodeNext(gif, &block) == GifFail) return;
      }
      return;
    }
    default: {  // bare LZW codes
      for (;;) {
        int code = 0;
        if (DGifGetLZCodes(gif, &code) == GifFail) return;
        // A code of -1 marks the end of this image's codes.
        if (code == -1) return;
        FUZZ_CHECK(code >= 0 && code <= LzwMaxCode);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const uint8_t mode = in.TakeOption();
  const uint8_t row_option = in.TakeOption();
  fuzz::MemoryReader reader{in.data, in.size, 0, 0};
  int error = 0;
  GifFile* gif = DGifOpen(&reader, fuzz::ReadFromMemory, &error);
  if (gif == nullptr) return 0;
  uint64_t budget = kMaxDecodedPixels;
  // Every record consumes at least one byte, so the input bounds the loop.
  for (size_t records = 0; records <= in.size; ++records) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GifFail) break;
    if (type == GifRecordTerminate) break;
    if (type == GifRecordImageDesc) {
      // Bit 4 of mode picks the header-only reader; bit 5 below takes the image back off the count
      // once one is counted.
      const int ok = (mode & 0x10) ? DGifGetImageHeader(gif) : DGifGetImageDesc(gif);
      if (ok == GifFail) break;
      ReadImage(gif, mode, row_option, &budget);
      if (gif->ImageTotal > 0 && (mode & 0x20)) DGifDecreaseImageCounter(gif);
    } else if (type == GifRecordExtension) {
      int function = 0;
      GifByte* block = nullptr;
      if (DGifGetExtension(gif, &function, &block) == GifFail) break;
      bool failed = false;
      while (block != nullptr) {
        // The first byte of a graphics control block is its length, passed apart from the data
        // after it.
        if (function == GifExtGraphicsControl) {
          GifGraphicsControl gcb;
          (void)DGifExtensionToGCB(block[0], block + 1, &gcb);
        }
        if (DGifGetExtensionNext(gif, &block) == GifFail) {
          failed = true;
          break;
        }
      }
      if (failed) break;
    }
  }
  (void)DGifGetGifVersion(gif);
  (void)DGifCloseFile(gif, &error);
  return 0;
}
