// Read a file, write its model back through a write callback, read the
// result again: the second model must equal the first (pixel indices as the
// encoder masks them to the image's code size).
#include "fuzz_common.h"

namespace {

// Bound on the pixels of all images of one file together: 2^22 = 4,194,304, checked on the
// declared sizes before the read and on the images actually read after it.
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

// Returns a fully read model or nullptr, with every failure path closing the handle it opened.
GifFile* Slurp(const uint8_t* data, size_t size) {
  fuzz::MemoryReader reader{data, size, 0, 0};
  int error = 0;
  GifFile* gif = DGifOpen(&reader, fuzz::ReadFromMemory, &error);
  if (gif == nullptr) return nullptr;
  uint64_t total = 0;
  // The && short-circuits, so DGifSlurp runs only when the record walk declared at most
  // kMaxPixels. It never has to allocate rasters for a small file that declares huge images.
  bool ok = fuzz::DeclaredGifPixels(data, size) <= kMaxPixels && DGifSlurp(gif) == GifOk;
  for (int i = 0; ok && i < gif->ImageTotal; ++i) {
    total += static_cast<uint64_t>(gif->Images[i].Descriptor.Width) *
             gif->Images[i].Descriptor.Height;
  }
  // Summing the images read rechecks the bound on what DGifSlurp actually kept.
  if (!ok || total > kMaxPixels) {
    DGifCloseFile(gif, &error);
    return nullptr;
  }
  // The reader is a local of this function, so the handle must not keep a pointer to it after the
  // return.
  gif->UserContext = nullptr;
  return gif;
}

// Two absent maps are equal and one absent map is a difference; otherwise entry counts and the raw
// RGB bytes are compared.
bool SameMap(const GifColorMap* a, const GifColorMap* b) {
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  return a->EntryCount == b->EntryCount &&
         std::memcmp(a->Entries, b->Entries, sizeof(GifRgb) * a->EntryCount) == 0;
}

// Blocks are compared in order, so a reordered list counts as a difference.
bool SameBlocks(int count_a, const GifExtensionBlock* a, int count_b,
                const GifExtensionBlock* b) {
  if (count_a != count_b) return false;
  for (int i = 0; i < count_a; ++i) {
    if (a[i].FunctionCode != b[i].FunctionCode || a[i].Length != b[i].Length ||
        std::memcmp(a[i].Data, b[i].Data, a[i].Length) != 0) {
      return false;
    }
  }
  return true;
}

// The mask the encoder applies to each index: the depth of the map that applies, raised to at
// least 2 bits. For example, a 2-entry map of depth 1 gives (1 << 2) - 1 = 3, and a 256-entry map
// gives 255.
int CodeMask(const GifFile* gif, const GifSavedImage& image) {
  const GifColorMap* map = image.Descriptor.LocalColorMap
                               ? image.Descriptor.LocalColorMap
                               : gif->GlobalColorMap;
  const int depth = map->Depth < 2 ? 2 : map->Depth;
  return (1 << depth) - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GifFile* original = Slurp(data, size);
  if (original == nullptr) return 0;
  // A second copy is needed because EGifSpew releases the model it writes, while the first copy
  // stays for the comparison.
  GifFile* model = Slurp(data, size);  // consumed by the writer
  FUZZ_CHECK(model != nullptr);

  fuzz::MemoryWriter out;
  int error = 0;
  GifFile* writer = EGifOpen(&out, fuzz::WriteToMemory, &error);
  FUZZ_CHECK(writer != nullptr);
  writer->ScreenWidth = model->ScreenWidth;
  writer->ScreenHeight = model->ScreenHeight;
  writer->ColorResolution = model->ColorResolution;
  writer->BackgroundIndex = model->BackgroundIndex;
  writer->PixelAspect = model->PixelAspect;
  writer->GlobalColorMap = model->GlobalColorMap;
  writer->ImageTotal = model->ImageTotal;
  writer->Images = model->Images;
  writer->TrailingExtensionCount = model->TrailingExtensionCount;
  writer->TrailingExtensions = model->TrailingExtensions;
  // Clearing the moved pointers keeps DGifCloseFile from freeing lists that the writer now owns;
  // without it they would be freed twice.
  model->GlobalColorMap = nullptr;
  model->ImageTotal = 0;
  model->Images = nullptr;
  model->TrailingExtensionCount = 0;
  model->TrailingExtensions = nullptr;
  DGifCloseFile(model, &error);

  // The model and the writer are released whatever the result, so only a successful write is read
  // back.
  if (EGifSpew(writer, &error) == GifOk) {
    // The output is read back with the same pixel bound; MemoryWriter refuses to grow past 64 MiB.
    GifFile* again = Slurp(out.data, out.size);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->ScreenWidth == original->ScreenWidth);
    FUZZ_CHECK(again->ScreenHeight == original->ScreenHeight);
    FUZZ_CHECK(again->BackgroundIndex == original->BackgroundIndex);
    FUZZ_CHECK(SameMap(again->GlobalColorMap, original->GlobalColorMap));
    FUZZ_CHECK(again->ImageTotal == original->ImageTotal);
    for (int i = 0; i < original->ImageTotal; ++i) {
      const GifSavedImage& a = original->Images[i];
      const GifSavedImage& b = again->Images[i];
      FUZZ_CHECK(a.Descriptor.LeftPosition == b.Descriptor.LeftPosition);
      FUZZ_CHECK(a.Descriptor.TopPosition == b.Descriptor.TopPosition);
      FUZZ_CHECK(a.Descriptor.Width == b.Descriptor.Width);
      FUZZ_CHECK(a.Descriptor.Height == b.Descriptor.Height);
      FUZZ_CHECK(a.Descriptor.Interlaced == b.Descriptor.Interlaced);
      FUZZ_CHECK(SameMap(a.Descriptor.LocalColorMap, b.Descriptor.LocalColorMap));
      FUZZ_CHECK(SameBlocks(a.ExtensionCount, a.Extensions, b.ExtensionCount, b.Extensions));
      const int mask = CodeMask(original, a);
      const uint64_t pixels = static_cast<uint64_t>(a.Descriptor.Width) * a.Descriptor.Height;
      for (uint64_t p = 0; p < pixels; ++p) {
        // Written indices come back masked. For example, index 7 under mask 3 must read back as 3.
        FUZZ_CHECK((a.Pixels[p] & mask) == b.Pixels[p]);
      }
    }
    FUZZ_CHECK(SameBlocks(original->TrailingExtensionCount, original->TrailingExtensions,
                          again->TrailingExtensionCount, again->TrailingExtensions));
    DGifCloseFile(again, &error);
  }
  DGifCloseFile(original, &error);
  return 0;
}
