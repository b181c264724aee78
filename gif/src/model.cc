// Heap objects of the in-memory GIF model: colour maps, extension lists and
// saved images. None of these touch a stream or a handle's ErrorCode.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gif_codec.h"
#include "model_internal.h"

namespace quillet {
namespace {

// Releases what one saved image owns; the record itself stays in the array.
void ReleaseSavedImage(GifSavedImage* image) {
  if (image->Descriptor.LocalColorMap != nullptr) {
    GifFreeMapObject(image->Descriptor.LocalColorMap);
    image->Descriptor.LocalColorMap = nullptr;
  }
  if (image->Pixels != nullptr) {
    free(image->Pixels);
    image->Pixels = nullptr;
  }
  GifFreeExtensions(&image->ExtensionCount, &image->Extensions);
}

}  // namespace
}  // namespace quillet

extern "C" int GifBitSize(int n) {
  int bits = 1;
  while (bits < 9 && n > (1 << bits)) ++bits;
  return bits;
}

extern "C" GifColorMap* GifMakeMapObject(int count, const GifRgb* colors) {
  // Only powers of two from 2 to 512 pass: 512 is the working size while
  // two maps are merged.
  if (count != (1 << GifBitSize(count))) return nullptr;
  auto* map = static_cast<GifColorMap*>(malloc(sizeof(GifColorMap)));
  if (map == nullptr) return nullptr;
  map->Entries = static_cast<GifRgb*>(calloc(static_cast<size_t>(count), sizeof(GifRgb)));
  if (map->Entries == nullptr) {
    free(map);
    return nullptr;
  }
  map->EntryCount = count;
  map->Depth = GifBitSize(count);
  map->Sorted = false;
  if (colors != nullptr) {
    memcpy(map->Entries, colors, static_cast<size_t>(count) * sizeof(GifRgb));
  }
  return map;
}

extern "C" void GifFreeMapObject(GifColorMap* map) {
  if (map == nullptr) return;
  free(map->Entries);
  free(map);
}

extern "C" int GifAddExtensionBlock(int* count, GifExtensionBlock** blocks,
                                    int function_code, unsigned int length,
                                    const GifByte* data) {
  // Length is a signed field: a block it cannot describe is refused before
  // the list changes. A count at its maximum cannot grow either.
  if (length > static_cast<unsigned int>(INT_MAX)) return GifFail;
  GifExtensionBlock* block = quillet::GrowByOne(blocks, count);
  if (block == nullptr) return GifFail;
  ++*count;
  block->FunctionCode = function_code;
  block->Length = static_cast<int>(length);
  // malloc(0) may give null; a block of no bytes is still valid, so ask for
  // at least one byte to tell exhaustion from emptiness.
  block->Data = static_cast<GifByte*>(malloc(length == 0 ? 1 : length));
  if (block->Data == nullptr) return GifFail;
  if (data != nullptr && length > 0) memcpy(block->Data, data, length);
  return GifOk;
}

extern "C" void GifFreeExtensions(int* count, GifExtensionBlock** blocks) {
  if (count == nullptr || blocks == nullptr || *blocks == nullptr) return;
  for (int i = 0; i < *count; ++i) free((*blocks)[i].Data);
  free(*blocks);
  *blocks = nullptr;
  *count = 0;
}

extern "C" void FreeLastSavedImage(GifFile* gif) {
  // With no counted image (a failed first append) there is nothing to free
  // and no record may be touched.
  if (gif == nullptr || gif->Images == nullptr || gif->ImageTotal <= 0) return;
  --gif->ImageTotal;
  quillet::ReleaseSavedImage(&gif->Images[gif->ImageTotal]);
}

extern "C" void GifFreeSavedImages(GifFile* gif) {
  if (gif == nullptr || gif->Images == nullptr) return;
  for (int i = 0; i < gif->ImageTotal; ++i) {
    quillet::ReleaseSavedImage(&gif->Images[i]);
  }
  free(gif->Images);
  gif->Images = nullptr;
  gif->ImageTotal = 0;
}
