// Whole-file reading through a read callback over the input.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryReader reader{data, size, 0, 0};
  int error = 0;
  GifFile* gif = DGifOpen(&reader, fuzz::ReadFromMemory, &error);
  if (gif == nullptr) {
    FUZZ_CHECK(GifErrorString(error) != nullptr);
    return 0;
  }
  // Keep runs fast through the caller's bounds: a tiny file may declare
  // images of 2 GiB each, which the reader must refuse before allocating.
  GifLimits limits{};
  limits.MaxTotalPixels = 1u << 24;
  FUZZ_CHECK(DGifSetLimits(gif, &limits) == GifOk);
  {
    if (DGifSlurp(gif) == GifOk) {
      FUZZ_CHECK(gif->ImageTotal > 0);
      for (int i = 0; i < gif->ImageTotal; ++i) {
        const GifSavedImage& image = gif->Images[i];
        const uint64_t pixels =
            static_cast<uint64_t>(image.Descriptor.Width) * image.Descriptor.Height;
        unsigned sum = 0;
        for (uint64_t p = 0; p < pixels; p += 97) sum += image.Pixels[p];
        (void)sum;
        GifGraphicsControl gcb;
        (void)DGifSavedExtensionToGCB(gif, i, &gcb);
      }
    }
    // A failed read need not store a status: a zero-sized image fails
    // without one.
  }
  (void)DGifCloseFile(gif, &error);
  return 0;
}
