// GIF encoder record layer: opens, signature, screen and image descriptors,
// extensions, comments, graphic-control packing and close.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "egif_internal.h"
#include "gif_codec.h"
#include "gif_state.h"

namespace quillet {
namespace {

constexpr GifByte kExtensionIntroducer = 0x21;
constexpr GifByte kImageSeparator = 0x2C;
constexpr GifByte kTrailer = 0x3B;
constexpr uint64_t kImageStillActive = 0xFFFF0000u;

void Report(int* error, int status) {
  if (error != nullptr) *error = status;
}

int Fail(GifFile* gif, int status) {
  gif->ErrorCode = status;
  return GifFail;
}

// Unchecked writes: the operations that use them do not look at the result.
void PushByte(GifFile* gif, GifByte b) { GifPushBytes(gif, &b, 1); }

void PushWord(GifFile* gif, int value) {
  const GifByte bytes[2] = {static_cast<GifByte>(value & 0xFF),
                            static_cast<GifByte>((value >> 8) & 0xFF)};
  GifPushBytes(gif, bytes, 2);
}

// One checked write per entry, as the table is written entry by entry.
bool PushColorTable(GifFile* gif, const GifColorMap* map) {
  for (int i = 0; i < map->EntryCount; ++i) {
    const GifByte rgb[3] = {map->Entries[i].Red, map->Entries[i].Green,
                            map->Entries[i].Blue};
    if (GifPushBytes(gif, rgb, 3) != 3) return false;
  }
  return true;
}

// Maps deeper than 8 bits (GifMakeMapObject accepts 512 entries while two
// maps are merged) cannot be carried by the packed bytes nor by the pixel
// masks of the compressor, so the encoder refuses them up front.
bool MapTooDeep(const GifColorMap* map) {
  return map != nullptr &&
         (map->EntryCount > (1 << kMaxEncodeDepth) || map->Depth > kMaxEncodeDepth);
}

// The shared state and the encoder's part in one block, freed as one
// through gif->Internal (the shared state comes first).
struct WriteState {
  GifCodecState shared;
  GifEncoderState encoder;
};

// Record, state, hash table and the compressor's own dictionary, in that
// order; nothing half-made survives.
GifFile* NewWriteHandle(int* error) {
  GifFile* gif = static_cast<GifFile*>(calloc(1, sizeof(GifFile)));
  WriteState* state =
      gif != nullptr ? static_cast<WriteState*>(calloc(1, sizeof(WriteState))) : nullptr;
  GifCodeHashTable* table = state != nullptr ? _InitHashTable() : nullptr;
  GifStringTable* strings = table != nullptr ? NewStringTable() : nullptr;
  if (strings == nullptr) {
    free(table);
    free(state);
    free(gif);
    Report(error, GifEncOutOfMemory);
    return nullptr;
  }
  state->encoder.CodeTable = table;
  state->encoder.Strings = strings;
  state->shared.Encoder = &state->encoder;
  state->shared.Flags = GifStateWrite;
  gif->Internal = &state->shared;
  return gif;
}

// Frees the private state with the encoder's dictionaries, when it has
// them (a read handle handed to the encoder's close has none).
void FreeState(GifCodecState* s) {
  if (s->Encoder != nullptr) {
    FreeStringTable(s->Encoder->Strings);
    free(s->Encoder->CodeTable);
  }
  free(s);
}

void ReleaseWriteHandle(GifFile* gif) {
  FreeState(gif->Internal);
  free(gif);
}

bool IsGif89Code(int code) {
  return code == GifExtPlainText || code == GifExtGraphicsControl ||
         code == GifExtComment || code == GifExtApplication;
}

bool ListNeeds89a(const GifExtensionBlock* blocks, int count) {
  if (blocks == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (IsGif89Code(blocks[i].FunctionCode)) return true;
  }
  return false;
}

// A zero-length data sub-block would be read as the block terminator, so
// the encoder never writes one on its own: an extension without data is its
// label followed directly by the terminator.
bool ExtensionLengthOk(int length, const void* data) {
  return length >= 0 && length <= 255 && (length == 0 || data != nullptr);
}

}  // namespace
}  // namespace quillet

using namespace quillet;

extern "C" GifFile* EGifOpenFileName(const char* file_name, bool exclusive,
                                     int* error) {
  if (file_name == nullptr) {
    Report(error, GifEncOpenFailed);
    return nullptr;
  }
  const int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = open(file_name, flags, S_IRUSR | S_IWUSR);
  if (fd == -1) {
    Report(error, GifEncOpenFailed);
    return nullptr;
  }
  GifFile* gif = EGifOpenFileHandle(fd, error);
  if (gif == nullptr) close(fd);
  return gif;
}

extern "C" GifFile* EGifOpenFileHandle(int fd, int* error) {
  GifFile* gif = NewWriteHandle(error);
  if (gif == nullptr) return nullptr;
  // A descriptor that cannot carry a "wb" stream (closed, read-only) would
  // leave a handle with nowhere to write: refuse it here instead.
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    ReleaseWriteHandle(gif);
    Report(error, GifEncOpenFailed);
    return nullptr;
  }
  gif->Internal->FileDescriptor = fd;
  gif->Internal->Stream = stream;
  return gif;
}

extern "C" GifFile* EGifOpen(void* user_data, GifWriteFn write_fn, int* error) {
  // Without a callback the handle would have neither a callback nor a stream.
  if (write_fn == nullptr) {
    Report(error, GifEncOpenFailed);
    return nullptr;
  }
  GifFile* gif = NewWriteHandle(error);
  if (gif == nullptr) return nullptr;
  gif->Internal->WriteFn = write_fn;
  gif->UserContext = user_data;
  return gif;
}

extern "C" const char* EGifGetGifVersion(GifFile* gif) {
  if (!HasState(gif)) return "GIF87a";
  GifCodecState* s = gif->Internal;
  if (gif->Images != nullptr) {
    for (int i = 0; i < gif->ImageTotal; ++i) {
      const GifSavedImage& image = gif->Images[i];
      if (ListNeeds89a(image.Extensions, image.ExtensionCount)) s->Is89a = true;
    }
  }
  if (ListNeeds89a(gif->TrailingExtensions, gif->TrailingExtensionCount)) {
    s->Is89a = true;
  }
  return s->Is89a ? "GIF89a" : "GIF87a";
}

extern "C" void EGifSetGifVersion(GifFile* gif, bool gif89) {
  if (HasState(gif)) gif->Internal->Is89a = gif89;
}

extern "C" int EGifPutScreenDesc(GifFile* gif, int width, int height,
                                 int color_resolution, int background_index,
                                 const GifColorMap* color_map) {
  if (!HasState(gif)) return GifFail;
  GifCodecState* s = gif->Internal;
  if (s->Flags & GifStateScreen) return Fail(gif, GifEncHasScreenDesc);
  if (!IsWritable(gif)) return Fail(gif, GifEncNotWritable);
  if (MapTooDeep(color_map)) return Fail(gif, GifEncOutOfMemory);
  if (!FitsWord(width) || !FitsWord(height)) return Fail(gif, GifEncDataTooBig);

  const GifColorMap* held = gif->GlobalColorMap;
  const char* signature = EGifGetGifVersion(gif);
  if (GifPushBytes(gif, reinterpret_cast<const GifByte*>(signature), 6) != 6) {
    return Fail(gif, GifEncWriteFailed);
  }
  gif->ScreenWidth = width;
  gif->ScreenHeight = height;
  gif->ColorResolution = color_resolution;
  gif->BackgroundIndex = background_index;

  if (color_map == nullptr) {
    GifFreeMapObject(gif->GlobalColorMap);
    gif->GlobalColorMap = nullptr;
  } else if (color_map != held) {
    GifFreeMapObject(gif->GlobalColorMap);
    gif->GlobalColorMap = GifMakeMapObject(color_map->EntryCount, color_map->Entries);
    if (gif->GlobalColorMap == nullptr) return Fail(gif, GifEncOutOfMemory);
  }

  // Color resolution minus one in bits 4-6, masked to them: a value
  // outside 1..8 (0 on a handle whose caller never set it) must not reach
  // the global-table flag or the table-size bits, or the byte would
  // announce a table that never follows.
  unsigned packed = ((static_cast<unsigned>(color_resolution) - 1u) & 0x07u) << 4;
  if (color_map != nullptr) {
    packed |= 0x80u | (color_map->Sorted ? 0x08u : 0u) |
              (static_cast<unsigned>(color_map->Depth) - 1u);
  } else {
    packed |= 0x07u;
  }
  PushWord(gif, width);
  PushWord(gif, height);
  const GifByte tail[3] = {static_cast<GifByte>(packed),
                           static_cast<GifByte>(background_index), gif->PixelAspect};
  GifPushBytes(gif, tail, 3);

  if (color_map != nullptr && !PushColorTable(gif, color_map)) {
    return Fail(gif, GifEncWriteFailed);
  }
  s->Flags |= GifStateScreen;
  return GifOk;
}

extern "C" int EGifPutImageDesc(GifFile* gif, int left, int top, int width,
                                int height, bool interlaced,
                                const GifColorMap* color_map) {
  if (!HasState(gif)) return GifFail;
  GifCodecState* s = gif->Internal;
  // Only an absurd number of pixels outstanding blocks the next descriptor;
  // sizes are 16-bit, so no image written through this layer reaches it.
  if ((s->Flags & GifStateImage) && s->PixelsLeft > kImageStillActive) {
    return Fail(gif, GifEncHasImageDesc);
  }
  if (!IsWritable(gif)) return Fail(gif, GifEncNotWritable);
  if (MapTooDeep(color_map != nullptr ? color_map : gif->GlobalColorMap)) {
    return Fail(gif, GifEncOutOfMemory);
  }
  if (!FitsWord(left) || !FitsWord(top) || !FitsWord(width) || !FitsWord(height)) {
    return Fail(gif, GifEncDataTooBig);
  }

  GifImageDescriptor& current = gif->CurrentImage;
  current.LeftPosition = left;
  current.TopPosition = top;
  current.Width = width;
  current.Height = height;
  current.Interlaced = interlaced;
  if (color_map != current.LocalColorMap) {
    GifFreeMapObject(current.LocalColorMap);
    current.LocalColorMap = nullptr;
    if (color_map != nullptr) {
      current.LocalColorMap = GifMakeMapObject(color_map->EntryCount, color_map->Entries);
      if (current.LocalColorMap == nullptr) return Fail(gif, GifEncOutOfMemory);
    }
  }

  PushByte(gif, kImageSeparator);
  PushWord(gif, left);
  PushWord(gif, top);
  PushWord(gif, width);
  PushWord(gif, height);
  unsigned packed = interlaced ? 0x40u : 0u;
  if (color_map != nullptr) {
    packed |= 0x80u | (static_cast<unsigned>(color_map->Depth) - 1u);
  }
  PushByte(gif, static_cast<GifByte>(packed));
  if (color_map != nullptr && !PushColorTable(gif, color_map)) {
    return Fail(gif, GifEncWriteFailed);
  }

  const GifColorMap* used =
      current.LocalColorMap != nullptr ? current.LocalColorMap : gif->GlobalColorMap;
  if (used == nullptr) return Fail(gif, GifEncNoColorMap);
  s->Flags |= GifStateImage;
  s->PixelsLeft = static_cast<uint64_t>(static_cast<int64_t>(width) * height);
  return EGifBeginImageData(gif, used->Depth);
}

extern "C" int EGifPutExtensionLeader(GifFile* gif, int function_code) {
  if (!HasState(gif)) return GifFail;
  if (!IsWritable(gif)) return Fail(gif, GifEncNotWritable);
  const GifByte leader[2] = {kExtensionIntroducer, static_cast<GifByte>(function_code)};
  GifPushBytes(gif, leader, 2);
  return GifOk;
}

extern "C" int EGifPutExtensionBlock(GifFile* gif, int length, const void* data) {
  if (!HasState(gif)) return GifFail;
  if (!IsWritable(gif)) return Fail(gif, GifEncNotWritable);
  // The length byte carries 0 to 255; anything else is never a byte count.
  if (!ExtensionLengthOk(length, data)) return Fail(gif, GifEncWriteFailed);
  PushByte(gif, static_cast<GifByte>(length));
  if (length > 0) GifPushBytes(gif, static_cast<const GifByte*>(data), length);
  return GifOk;
}

extern "C" int EGifPutExtensionTrailer(GifFile* gif) {
  if (!HasState(gif)) return GifFail;
  if (!IsWritable(gif)) return Fail(gif, GifEncNotWritable);
  PushByte(gif, 0x00);
  return GifOk;
}

extern "C" int EGifPutExtension(GifFile* gif, int function_code, int length,
                                const void* data) {
  if (!HasState(gif)) return GifFail;
  if (!IsWritable(gif)) return Fail(gif, GifEncNotWritable);
  if (!ExtensionLengthOk(length, data)) return Fail(gif, GifEncWriteFailed);
  if (length == 0) {
    if (function_code != GifExtContinuation) {
      const GifByte leader[2] = {kExtensionIntroducer,
                                 static_cast<GifByte>(function_code)};
      GifPushBytes(gif, leader, 2);
    }
  } else if (function_code == GifExtContinuation) {
    PushByte(gif, static_cast<GifByte>(length));
    GifPushBytes(gif, static_cast<const GifByte*>(data), length);
  } else {
    const GifByte head[3] = {kExtensionIntroducer, static_cast<GifByte>(function_code),
                             static_cast<GifByte>(length)};
    GifPushBytes(gif, head, 3);
    GifPushBytes(gif, static_cast<const GifByte*>(data), length);
  }
  PushByte(gif, 0x00);
  return GifOk;
}

extern "C" int EGifPutComment(GifFile* gif, const char* text) {
  if (!HasState(gif)) return GifFail;
  if (!IsWritable(gif)) return Fail(gif, GifEncNotWritable);
  if (text == nullptr) return Fail(gif, GifEncWriteFailed);
  size_t left = strlen(text);
  if (left <= 255) {
    return EGifPutExtension(gif, GifExtComment, static_cast<int>(left), text);
  }
  if (EGifPutExtensionLeader(gif, GifExtComment) == GifFail) return GifFail;
  while (left > 255) {
    if (EGifPutExtensionBlock(gif, 255, text) == GifFail) return GifFail;
    text += 255;
    left -= 255;
  }
  if (EGifPutExtensionBlock(gif, static_cast<int>(left), text) == GifFail) return GifFail;
  return EGifPutExtensionTrailer(gif);
}

extern "C" size_t EGifGCBToExtension(const GifGraphicsControl* gcb,
                                     GifByte* extension) {
  if (gcb == nullptr || extension == nullptr) return 0;
  extension[0] = 0;
  extension[0] |= static_cast<GifByte>((gcb->Disposal & 0x07) << 2);
  if (gcb->WaitForInput) extension[0] |= 0x02;
  if (gcb->TransparentIndex != GifNoTransparentIndex) extension[0] |= 0x01;
  extension[1] = static_cast<GifByte>(gcb->DelayCentiseconds & 0xFF);
  extension[2] = static_cast<GifByte>((gcb->DelayCentiseconds >> 8) & 0xFF);
  extension[3] = static_cast<GifByte>(gcb->TransparentIndex);
  return 4;
}

extern "C" int EGifGCBToSavedExtension(const GifGraphicsControl* gcb,
                                       GifFile* gif, int image_index) {
  if (gcb == nullptr || gif == nullptr || gif->Images == nullptr) return GifFail;
  if (image_index < 0 || image_index >= gif->ImageTotal) return GifFail;
  GifSavedImage& image = gif->Images[image_index];
  if (image.Extensions != nullptr) {
    for (int i = 0; i < image.ExtensionCount; ++i) {
      GifExtensionBlock& block = image.Extensions[i];
      if (block.FunctionCode != GifExtGraphicsControl) continue;
      if (block.Length <= 3 || block.Data == nullptr) return GifFail;
      EGifGCBToExtension(gcb, block.Data);
      return GifOk;
    }
  }
  GifByte packed[4];
  EGifGCBToExtension(gcb, packed);
  const int before = image.ExtensionCount;
  if (GifAddExtensionBlock(&image.ExtensionCount, &image.Extensions,
                           GifExtGraphicsControl, 4, packed) == GifFail) {
    // The block may already be counted without its data: take it back so
    // the model is as it was.
    if (image.ExtensionCount > before) image.ExtensionCount = before;
    return GifFail;
  }
  return GifOk;
}

// A handle that was not opened for writing still gets released whole:
// its stream, maps and state, and for a read handle also the model that
// the reader's close would have freed, so nothing leaks.
static void ReleaseForeignHandle(GifFile* gif) {
  GifCodecState* s = gif->Internal;
  if (s->Flags & GifStateRead) {
    GifFreeSavedImages(gif);
    GifFreeExtensions(&gif->TrailingExtensionCount, &gif->TrailingExtensions);
  }
  if (s->Stream != nullptr) fclose(s->Stream);
  GifFreeMapObject(gif->GlobalColorMap);
  GifFreeMapObject(gif->CurrentImage.LocalColorMap);
  FreeState(s);
  free(gif);
}

extern "C" int EGifCloseFile(GifFile* gif, int* error) {
  if (!HasState(gif)) return GifFail;
  if (!IsWritable(gif)) {
    ReleaseForeignHandle(gif);
    Report(error, GifEncNotWritable);
    return GifFail;
  }
  PushByte(gif, kTrailer);

  GifCodecState* s = gif->Internal;
  FILE* stream = s->Stream;
  GifFreeMapObject(gif->CurrentImage.LocalColorMap);
  gif->CurrentImage.LocalColorMap = nullptr;
  GifFreeMapObject(gif->GlobalColorMap);
  gif->GlobalColorMap = nullptr;
  FreeState(s);
  gif->Internal = nullptr;

  // fclose also closes the descriptor underneath.
  const bool closed = stream == nullptr || fclose(stream) == 0;
  free(gif);
  if (!closed) {
    Report(error, GifEncCloseFailed);
    return GifFail;
  }
  Report(error, GifSucceeded);
  return GifOk;
}
