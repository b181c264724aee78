// GIF whole-file writer: the in-memory model out through one write handle.
#include <cstdint>

#include "egif_internal.h"
#include "gif_codec.h"
#include "gif_state.h"

namespace quillet {

// Each block is one sub-block; a block with a label opens a record, blocks
// with GifExtContinuation continue the open one, and the record closes before
// the next label or at the end of the list.
int EGifWriteExtensions(GifFile* gif, const GifExtensionBlock* blocks, int count) {
  if (blocks == nullptr) return GifOk;
  for (int i = 0; i < count; ++i) {
    const GifExtensionBlock& block = blocks[i];
    // A list that starts with a continuation block has no record to continue:
    // it is how a record with label 0 reads back, so it is written as one
    // (a bare sub-block there would make the stream unreadable).
    const bool opens = block.FunctionCode != GifExtContinuation || i == 0;
    if (opens && EGifPutExtensionLeader(gif, block.FunctionCode) == GifFail) {
      return GifFail;
    }
    // An empty block would come out as a zero length byte, which a reader
    // takes for the terminator: the rest of the record would then be read
    // as records of their own. It holds no data, so it is left out.
    if (block.Length != 0 &&
        EGifPutExtensionBlock(gif, block.Length, block.Data) == GifFail) {
      return GifFail;
    }
    const bool last = i == count - 1 || blocks[i + 1].FunctionCode != GifExtContinuation;
    if (last && EGifPutExtensionTrailer(gif) == GifFail) return GifFail;
  }
  return GifOk;
}

namespace {

// Rows in stored order: top to bottom, or the four interlace passes.
int PutRows(GifFile* gif, const GifSavedImage& image) {
  const int width = image.Descriptor.Width;
  const int height = image.Descriptor.Height;
  GifByte* const pixels = image.Pixels;
  auto put_row = [&](int row) {
    return EGifPutLine(gif, pixels + static_cast<int64_t>(row) * width, width);
  };
  if (!image.Descriptor.Interlaced) {
    for (int row = 0; row < height; ++row) {
      if (put_row(row) == GifFail) return GifFail;
    }
    return GifOk;
  }
  for (int pass = 0; pass < 4; ++pass) {
    for (int row = InterlacedOffset[pass]; row < height; row += InterlacedJumps[pass]) {
      if (put_row(row) == GifFail) return GifFail;
    }
  }
  return GifOk;
}

int PutModel(GifFile* gif) {
  if (EGifPutScreenDesc(gif, gif->ScreenWidth, gif->ScreenHeight, gif->ColorResolution,
                        gif->BackgroundIndex, gif->GlobalColorMap) == GifFail) {
    return GifFail;
  }
  for (int i = 0; gif->Images != nullptr && i < gif->ImageTotal; ++i) {
    const GifSavedImage& image = gif->Images[i];
    if (image.Pixels == nullptr) continue;
    const GifImageDescriptor& d = image.Descriptor;
    // A size or position the stream's 16-bit fields cannot hold is refused
    // before the image's extensions, so nothing of the image is written.
    if (!FitsWord(d.LeftPosition) || !FitsWord(d.TopPosition) || !FitsWord(d.Width) ||
        !FitsWord(d.Height)) {
      gif->ErrorCode = GifEncDataTooBig;
      return GifFail;
    }
    if (EGifWriteExtensions(gif, image.Extensions, image.ExtensionCount) == GifFail ||
        EGifPutImageDesc(gif, d.LeftPosition, d.TopPosition, d.Width, d.Height,
                         d.Interlaced, d.LocalColorMap) == GifFail ||
        PutRows(gif, image) == GifFail) {
      return GifFail;
    }
  }
  return EGifWriteExtensions(gif, gif->TrailingExtensions, gif->TrailingExtensionCount);
}

}  // namespace
}  // namespace quillet

using namespace quillet;

extern "C" int EGifSpew(GifFile* gif, int* error) {
  // Without the state of an open there is no output to write to and no way
  // to tell who owns the model: nothing is written or released.
  if (!HasState(gif)) {
    if (error != nullptr) *error = GifEncNotWritable;
    return GifFail;
  }
  const bool written = PutModel(gif) == GifOk;
  const int failure = written ? GifSucceeded : gif->ErrorCode;

  GifFreeSavedImages(gif);
  GifFreeExtensions(&gif->TrailingExtensionCount, &gif->TrailingExtensions);
  int close_status = GifSucceeded;
  const bool closed = EGifCloseFile(gif, &close_status) == GifOk;

  int status = failure;
  if (status == GifSucceeded && !closed) status = close_status;
  if (error != nullptr) *error = status;
  return written && closed ? GifOk : GifFail;
}
