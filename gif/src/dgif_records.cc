// Decoder records: record introducers, image descriptors and extensions.
#include <cstdlib>

#include "dgif_internal.h"
#include "gif_codec.h"
#include "gif_state.h"
#include "model_internal.h"

using quillet::DecFail;
using quillet::IsReadHandle;
using quillet::PullExact;
using quillet::PullWord;

namespace {

// Status for a handle that is null, stateless or opened for writing.
int NotReadable(GifFile* gif) {
  // Only a handle with state can carry a status; a null or stateless handle just gets GifFail with
  // nothing stored.
  if (gif == nullptr || gif->Internal == nullptr) return GifFail;
  return DecFail(gif, GifDecNotReadable);
}

}  // namespace

extern "C" int DGifGetRecordType(GifFile* gif, GifRecordType* type) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  GifByte introducer;
  // A short read here, including a stream that ends before its trailer, fails with
  // GifDecReadFailed and leaves *type unchanged.
  if (!PullExact(gif, &introducer, 1)) return DecFail(gif, GifDecReadFailed);
  switch (introducer) {
    case 0x2C: *type = GifRecordImageDesc; return GifOk;
    case 0x21: *type = GifRecordExtension; return GifOk;
    case 0x3B: *type = GifRecordTerminate; return GifOk;
    default:
      // No resynchronisation: one unknown introducer ends the reading.
      *type = GifRecordUndefined;
      return DecFail(gif, GifDecWrongRecord);
  }
}

extern "C" int DGifGetImageHeader(GifFile* gif) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  GifCodecState* s = gif->Internal;
  GifImageDescriptor& image = gif->CurrentImage;
  // The four 16-bit fields are read in stream order (left, top, width, height), each
  // little-endian.
  int* const fields[4] = {&image.LeftPosition, &image.TopPosition, &image.Width,
                          &image.Height};
  for (int* field : fields) {
    if (!PullWord(gif, field)) return DecFail(gif, GifDecReadFailed);
  }
  // The limits are counted before the packed byte or any map is read, so once accepted here the
  // image stays counted even if a later read in this call fails.
  if (!quillet::AcceptImage(s->Decoder, image.Width, image.Height)) {
    return DecFail(gif, GifDecLimitExceeded);
  }
  GifByte packed;
  const bool have_packed = PullExact(gif, &packed, 1);
  // The previous descriptor's local map is released whether or not the packed byte arrived, so
  // CurrentImage never keeps a map from an earlier image.
  GifFreeMapObject(image.LocalColorMap);
  image.LocalColorMap = nullptr;
  if (!have_packed) return DecFail(gif, GifDecReadFailed);
  image.Interlaced = (packed & 0x40) != 0;
  // The low three bits give a map of 2^(n+1) entries; for example, 5 reads 64 colours.
  if ((packed & 0x80) != 0) {
    // The local sort flag is not carried: local maps read are never sorted.
    const int status = quillet::ReadColorMap(gif, packed & 7, &image.LocalColorMap);
    if (status != GifSucceeded) return DecFail(gif, status);
  }
  // This is the number of pixels still to decode for this image; for example, width 10 and height
  // 20 give 200.
  s->PixelsLeft = static_cast<uint64_t>(image.Width) * static_cast<uint64_t>(image.Height);
  GifByte depth;
  if (!PullExact(gif, &depth, 1)) return DecFail(gif, GifDecReadFailed);
  // Code sizes outside 2..8 cannot index a byte-sized pixel table.
  if (depth < 2 || depth > 8) return DecFail(gif, GifDecReadFailed);
  quillet::ResetLzwDecoder(s, depth);
  return GifOk;
}

extern "C" int DGifGetImageDesc(GifFile* gif) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  if (DGifGetImageHeader(gif) == GifFail) return GifFail;
  // The new slot is counted only at the end, so a failed map copy leaves ImageTotal unchanged.
  GifSavedImage* slot = quillet::GrowByOne(&gif->Images, &gif->ImageTotal);
  if (slot == nullptr) return DecFail(gif, GifDecOutOfMemory);
  GifSavedImage& saved = *slot;
  saved.Descriptor = gif->CurrentImage;
  // The copied descriptor would otherwise share CurrentImage's map pointer, which the next header
  // frees.
  saved.Descriptor.LocalColorMap = nullptr;
  saved.Pixels = nullptr;
  saved.ExtensionCount = 0;
  saved.Extensions = nullptr;
  const GifColorMap* local = gif->CurrentImage.LocalColorMap;
  if (local != nullptr) {
    // The saved image keeps its own copy: the next descriptor replaces
    // CurrentImage's map.
    saved.Descriptor.LocalColorMap = GifMakeMapObject(local->EntryCount, local->Entries);
    if (saved.Descriptor.LocalColorMap == nullptr) return DecFail(gif, GifDecOutOfMemory);
  }
  ++gif->ImageTotal;
  return GifOk;
}

extern "C" int DGifGetExtension(GifFile* gif, int* function_code, GifByte** block) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  GifByte label;
  if (!PullExact(gif, &label, 1)) return DecFail(gif, GifDecReadFailed);
  *function_code = label;
  return DGifGetExtensionNext(gif, block);
}

extern "C" int DGifGetExtensionNext(GifFile* gif, GifByte** block) {
  if (gif == nullptr || gif->Internal == nullptr) return GifFail;
  // The returned block points into the handle's own buffer (byte 0 the length, then the data), and
  // the next sub-block read overwrites it.
  GifByte* buffer = gif->Internal->Buffer;
  switch (quillet::ReadSubBlock(gif, buffer)) {
    case quillet::SubBlock::Data:
      *block = buffer;
      return GifOk;
    case quillet::SubBlock::End:
      *block = nullptr;
      return GifOk;
    case quillet::SubBlock::ReadFailed:
      break;
  }
  return GifFail;
}

extern "C" int DGifExtensionToGCB(uint64_t length, const GifByte* data,
                                  GifGraphicsControl* gcb) {
  // The body is packed flags, delay low, delay high, transparent index; for example, {0x09, 0x0A,
  // 0x00, 0x03} gives disposal 2, no wait, delay 10 and transparent index 3.
  if (length != 4 || data == nullptr || gcb == nullptr) return GifFail;
  gcb->Disposal = (data[0] >> 2) & 7;
  gcb->WaitForInput = (data[0] & 0x02) != 0;
  gcb->DelayCentiseconds = data[1] | (data[2] << 8);
  gcb->TransparentIndex = (data[0] & 0x01) != 0 ? data[3] : GifNoTransparentIndex;
  return GifOk;
}

extern "C" int DGifSetLimits(GifFile* gif, const GifLimits* limits) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  // A null pointer resets every limit to zero, which AcceptImage treats as no limit; the images
  // and pixels already accepted stay counted.
  gif->Internal->Decoder->Limits = limits != nullptr ? *limits : GifLimits{};
  return GifOk;
}
