// Colour-map union and pixel translation, and appending saved images to a
// handle (empty or as deep copies).
#include <cstdlib>
#include <cstring>

#include "gif_codec.h"
#include "model_internal.h"

namespace quillet {
namespace {

constexpr int kMaxMergedColors = 256;

bool SameColor(const GifRgb& a, const GifRgb& b) {
  return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
}

bool IsBlack(const GifRgb& c) { return c.Red == 0 && c.Green == 0 && c.Blue == 0; }

// A map we can index: entries present and a count GifMakeMapObject could
// have made (hand-built maps are checked further by the working size).
bool Usable(const GifColorMap* map) {
  return map != nullptr && map->Entries != nullptr && map->EntryCount > 0 &&
         map->EntryCount <= 512;
}

// Owns a block until released to the caller.
struct MapGuard {
  GifColorMap* map;
  ~MapGuard() { GifFreeMapObject(map); }
  GifColorMap* Release() {
    GifColorMap* m = map;
    map = nullptr;
    return m;
  }
};

// Copies the blocks of `src` into the zero-filled array `dst`; false when a
// data buffer cannot be allocated (the blocks copied so far own theirs).
bool CopyBlocks(const GifExtensionBlock* src, int count, GifExtensionBlock* dst) {
  for (int i = 0; i < count; ++i) {
    dst[i].FunctionCode = src[i].FunctionCode;
    dst[i].Length = src[i].Length;
    if (src[i].Length <= 0) continue;
    // A counted block whose buffer was never obtained has nothing to copy
    // from; the copy is refused rather than left with the same hole.
    if (src[i].Data == nullptr) return false;
    dst[i].Data = static_cast<GifByte*>(malloc(static_cast<size_t>(src[i].Length)));
    if (dst[i].Data == nullptr) return false;
    memcpy(dst[i].Data, src[i].Data, static_cast<size_t>(src[i].Length));
  }
  return true;
}

// Fills `record` (already counted in the handle) from `source`; false on any
// allocation failure, leaving only what the record itself owns.
bool CopySavedImage(const GifSavedImage& source, GifSavedImage* record) {
  const GifImageDescriptor& from = source.Descriptor;
  *record = GifSavedImage{};
  record->Descriptor.LeftPosition = from.LeftPosition;
  record->Descriptor.TopPosition = from.TopPosition;
  record->Descriptor.Width = from.Width;
  record->Descriptor.Height = from.Height;
  record->Descriptor.Interlaced = from.Interlaced;

  if (from.LocalColorMap != nullptr) {
    record->Descriptor.LocalColorMap =
        GifMakeMapObject(from.LocalColorMap->EntryCount, from.LocalColorMap->Entries);
    if (record->Descriptor.LocalColorMap == nullptr) return false;
  }

  // A zero area allocates nothing and so is not copied; negative sizes and
  // a missing raster describe no raster at all and are refused the same way.
  if (from.Width <= 0 || from.Height <= 0 || source.Pixels == nullptr) return false;
  const uint64_t area = static_cast<uint64_t>(from.Width) * static_cast<uint64_t>(from.Height);
  record->Pixels = static_cast<GifByte*>(openbsd_reallocarray(nullptr, area, 1));
  if (record->Pixels == nullptr) return false;
  memcpy(record->Pixels, source.Pixels, area);

  if (source.Extensions != nullptr && source.ExtensionCount > 0) {
    record->Extensions = static_cast<GifExtensionBlock*>(
        calloc(static_cast<size_t>(source.ExtensionCount), sizeof(GifExtensionBlock)));
    if (record->Extensions == nullptr) return false;
    // Counted at once: the blocks not reached yet hold no data, so an undo
    // frees exactly what was copied.
    record->ExtensionCount = source.ExtensionCount;
    if (!CopyBlocks(source.Extensions, source.ExtensionCount, record->Extensions)) return false;
  }
  return true;
}

}  // namespace
}  // namespace quillet

extern "C" GifColorMap* GifUnionColorMap(const GifColorMap* first, const GifColorMap* second,
                                         GifByte* translation) {
  using namespace quillet;
  if (!Usable(first) || !Usable(second) || translation == nullptr) return nullptr;
  const int larger = first->EntryCount > second->EntryCount ? first->EntryCount : second->EntryCount;
  // Room for every colour of both maps; rejected (as for a hand-built map of
  // 3 entries) when twice the larger count is no map size.
  MapGuard work{GifMakeMapObject(2 * larger, nullptr)};
  if (work.map == nullptr) return nullptr;
  GifRgb* merged = work.map->Entries;
  memcpy(merged, first->Entries, static_cast<size_t>(first->EntryCount) * sizeof(GifRgb));

  // Trailing black entries of the first map are padding: their slots are
  // free for the second map's new colours.
  int kept = first->EntryCount;
  while (kept > 0 && IsBlack(first->Entries[kept - 1])) --kept;

  int next_free = kept;
  // Black that only the dropped padding held gets one slot of its own, the
  // first time it is needed, and every later such black shares it: the
  // padding slots may be taken by new colours or lie past the final size, so
  // pointing into them would lose the colour, and a slot per entry would let
  // a black-padded second map overflow. Without padding, black is a new
  // colour like any other.
  const bool black_dropped = kept < first->EntryCount;
  int black_slot = -1;
  for (int i = 0; i < second->EntryCount; ++i) {
    const GifRgb color = second->Entries[i];
    int found = -1;
    for (int j = 0; j < kept; ++j) {
      if (SameColor(first->Entries[j], color)) {
        found = j;
        break;
      }
    }
    if (found < 0 && IsBlack(color) && black_slot >= 0) found = black_slot;
    if (found >= 0) {
      translation[i] = static_cast<GifByte>(found);
      continue;
    }
    merged[next_free] = color;
    translation[i] = static_cast<GifByte>(next_free);
    if (black_dropped && IsBlack(color)) black_slot = next_free;
    if (++next_free > kMaxMergedColors) break;
  }
  if (next_free > kMaxMergedColors) return nullptr;

  const int bits = GifBitSize(next_free);
  const int size = 1 << bits;
  if (size < work.map->EntryCount) {
    auto* shrunk = static_cast<GifRgb*>(
        openbsd_reallocarray(work.map->Entries, static_cast<uint64_t>(size), sizeof(GifRgb)));
    if (shrunk == nullptr) return nullptr;
    work.map->Entries = shrunk;
  }
  work.map->EntryCount = size;
  work.map->Depth = bits;
  return work.Release();
}

extern "C" void GifApplyTranslation(GifSavedImage* image, const GifByte* translation) {
  if (image == nullptr || translation == nullptr || image->Pixels == nullptr) return;
  const int width = image->Descriptor.Width;
  const int height = image->Descriptor.Height;
  if (width <= 0 || height <= 0) return;
  const uint64_t area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  GifByte* pixels = image->Pixels;
  for (uint64_t i = 0; i < area; ++i) pixels[i] = translation[pixels[i]];
}

extern "C" GifSavedImage* GifMakeSavedImage(GifFile* gif, const GifSavedImage* source) {
  if (gif == nullptr || gif->ImageTotal < 0 || gif->ImageTotal == 0x7FFFFFFF) return nullptr;
  // The source may be a record of this very array, which the growth below
  // may move: work from a copy of the record. What it points to does not
  // move.
  GifSavedImage from{};
  if (source != nullptr) from = *source;

  GifSavedImage* record = quillet::GrowByOne(&gif->Images, &gif->ImageTotal);
  if (record == nullptr) return nullptr;
  ++gif->ImageTotal;
  *record = GifSavedImage{};
  if (source == nullptr) return record;

  if (!quillet::CopySavedImage(from, record)) {
    FreeLastSavedImage(gif);
    return nullptr;
  }
  return record;
}
