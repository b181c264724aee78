// Whole-file reading into the in-memory model.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dgif_internal.h"
#include "gif_codec.h"
#include "gif_state.h"

namespace quillet {
namespace {

// Where display row `row` of an interlaced image of `height` rows is
// stored: rows of pass 0 first (every 8th from 0), then pass 1 (every 8th
// from 4), pass 2 (every 4th from 2), pass 3 (every 2nd from 1).
int StoredRow(int row, int height) {
  int before = 0;
  for (int pass = 0; pass < 4; ++pass) {
    const int offset = InterlacedOffset[pass];
    const int jump = InterlacedJumps[pass];
    if (row >= offset && (row - offset) % jump == 0) return before + (row - offset) / jump;
    if (height > offset) before += (height - offset + jump - 1) / jump;
  }
  return row;  // not reached: every row belongs to one pass
}

// Moves the rows of an interlaced raster, decoded in stored order, to their
// display positions in place. Each cycle of the row permutation is followed
// once per slice of columns, with one slice of a row held aside, so the
// memory used stays fixed whatever the image size.
void Deinterlace(GifByte* pixels, int width, int height) {
  constexpr int kSlice = 4096;
  constexpr int kMaxRows = 65536;  // heights are 16-bit
  GifByte aside[kSlice];
  uint64_t done[kMaxRows / 64];
  const size_t stride = static_cast<size_t>(width);
  for (int column = 0; column < width; column += kSlice) {
    const size_t span = static_cast<size_t>(width - column < kSlice ? width - column : kSlice);
    memset(done, 0, sizeof done);
    for (int start = 0; start < height; ++start) {
      if ((done[start >> 6] >> (start & 63)) & 1) continue;
      // Display row `start` receives stored row StoredRow(start), which
      // receives its own, and so on around the cycle.
      GifByte* first = pixels + static_cast<size_t>(start) * stride + static_cast<size_t>(column);
      memcpy(aside, first, span);
      int row = start;
      for (;;) {
        done[row >> 6] |= uint64_t{1} << (row & 63);
        const int from = StoredRow(row, height);
        GifByte* to = pixels + static_cast<size_t>(row) * stride + static_cast<size_t>(column);
        if (from == start) {
          memcpy(to, aside, span);
          break;
        }
        memcpy(to, pixels + static_cast<size_t>(from) * stride + static_cast<size_t>(column), span);
        row = from;
      }
    }
  }
}

// Reads the raster of the image just described into its saved entry. An
// interlaced image is decoded in one read, like any other, and its rows are
// then put in display order: the decoded pixels, statuses and stream
// position are those of reading it row by row, pass by pass.
int ReadRaster(GifFile* gif, GifSavedImage* image) {
  const int width = image->Descriptor.Width;
  const int height = image->Descriptor.Height;
  if (width <= 0 || height <= 0 || width > INT_MAX / height) return GifFail;
  image->Pixels = static_cast<GifByte*>(
      openbsd_reallocarray(nullptr, static_cast<uint64_t>(width) * height, 1));
  if (image->Pixels == nullptr) return GifFail;
  if (DGifGetLine(gif, image->Pixels, width * height) == GifFail) return GifFail;
  if (image->Descriptor.Interlaced && height > 1) Deinterlace(image->Pixels, width, height);
  return GifOk;
}

// Appends an extension's sub-blocks to the list gathered for the next
// image: the first carries the label, the rest are continuations.
int ReadExtension(GifFile* gif) {
  int label = 0;
  GifByte* block = nullptr;
  if (DGifGetExtension(gif, &label, &block) == GifFail) return GifFail;
  int function_code = label;
  while (block != nullptr) {
    if (GifAddExtensionBlock(&gif->TrailingExtensionCount, &gif->TrailingExtensions,
                             function_code, block[0], block + 1) == GifFail) {
      return GifFail;
    }
    function_code = GifExtContinuation;
    if (DGifGetExtensionNext(gif, &block) == GifFail) return GifFail;
  }
  return GifOk;
}

}  // namespace
}  // namespace quillet

extern "C" int DGifSlurp(GifFile* gif) {
  if (gif == nullptr || gif->Internal == nullptr) return GifFail;
  // A list left by an earlier read is released, not dropped: the gathered
  // list starts empty and the handle still owns everything it points to.
  GifFreeExtensions(&gif->TrailingExtensionCount, &gif->TrailingExtensions);
  gif->TrailingExtensions = nullptr;
  gif->TrailingExtensionCount = 0;
  for (;;) {
    GifRecordType type = GifRecordUndefined;
    if (DGifGetRecordType(gif, &type) == GifFail) return GifFail;
    if (type == GifRecordTerminate) break;
    if (type == GifRecordExtension) {
      if (quillet::ReadExtension(gif) == GifFail) return GifFail;
      continue;
    }
    // Only the three known introducers pass the record read.
    if (DGifGetImageDesc(gif) == GifFail) return GifFail;
    GifSavedImage* image = &gif->Images[gif->ImageTotal - 1];
    if (quillet::ReadRaster(gif, image) == GifFail) {
      DGifDecreaseImageCounter(gif);
      return GifFail;
    }
    // Extensions belong to the image that follows them.
    if (gif->TrailingExtensions != nullptr) {
      image->Extensions = gif->TrailingExtensions;
      image->ExtensionCount = gif->TrailingExtensionCount;
      gif->TrailingExtensions = nullptr;
      gif->TrailingExtensionCount = 0;
    }
  }
  if (gif->ImageTotal == 0) {
    gif->ErrorCode = GifDecNoImageDesc;
    return GifFail;
  }
  return GifOk;
}

extern "C" void DGifDecreaseImageCounter(GifFile* gif) {
  // With no counted entry there is nothing to take back.
  if (gif == nullptr || gif->Images == nullptr || gif->ImageTotal <= 0) return;
  --gif->ImageTotal;
  GifSavedImage& removed = gif->Images[gif->ImageTotal];
  free(removed.Pixels);
  removed.Pixels = nullptr;
  GifFreeMapObject(removed.Descriptor.LocalColorMap);
  removed.Descriptor.LocalColorMap = nullptr;
  // The entry's extension blocks go with it, so nothing is left unowned.
  GifFreeExtensions(&removed.ExtensionCount, &removed.Extensions);
  if (gif->ImageTotal == 0) {
    free(gif->Images);
    gif->Images = nullptr;
    return;
  }
  void* shrunk = openbsd_reallocarray(gif->Images, static_cast<uint64_t>(gif->ImageTotal),
                                      sizeof(GifSavedImage));
  if (shrunk != nullptr) gif->Images = static_cast<GifSavedImage*>(shrunk);
}

extern "C" int DGifSavedExtensionToGCB(GifFile* gif, int image_index, GifGraphicsControl* gcb) {
  if (gif == nullptr || gcb == nullptr || gif->Images == nullptr || image_index < 0 ||
      image_index >= gif->ImageTotal) {
    return GifFail;
  }
  gcb->Disposal = GifDisposeUnspecified;
  gcb->WaitForInput = false;
  gcb->DelayCentiseconds = 0;
  gcb->TransparentIndex = GifNoTransparentIndex;
  const GifSavedImage& image = gif->Images[image_index];
  for (int i = 0; i < image.ExtensionCount && image.Extensions != nullptr; ++i) {
    const GifExtensionBlock& block = image.Extensions[i];
    if (block.FunctionCode == GifExtGraphicsControl) {
      return DGifExtensionToGCB(static_cast<uint64_t>(block.Length), block.Data, gcb);
    }
  }
  return GifFail;
}
