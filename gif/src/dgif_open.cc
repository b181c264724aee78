// Decoder handles: the three opens, the screen descriptor and the close.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dgif_internal.h"
#include "gif_codec.h"
#include "gif_state.h"

namespace quillet {
namespace {

void StoreError(int* error, int status) {
  if (error != nullptr) *error = status;
}

// The shared state and the decoder's part in one block, freed as one
// through gif->Internal (the shared state comes first).
struct ReadState {
  GifCodecState shared;
  GifDecoderState decoder;
};

// The handle and its state, both zero-filled, or null with nothing held.
GifFile* NewReadHandle() {
  auto* gif = static_cast<GifFile*>(calloc(1, sizeof(GifFile)));
  if (gif == nullptr) return nullptr;
  auto* state = static_cast<ReadState*>(calloc(1, sizeof(ReadState)));
  if (state == nullptr) {
    free(gif);
    return nullptr;
  }
  state->shared.Decoder = &state->decoder;
  // The zero-filled table is not yet in the undefined state.
  state->decoder.DefinedBelow = LzwMaxCode + 1;
  state->shared.Flags = GifStateRead;
  gif->Internal = &state->shared;
  return gif;
}

// Frees a handle whose open failed: the screen read may have left a map.
void FreeFailedHandle(GifFile* gif) {
  GifFreeMapObject(gif->GlobalColorMap);
  free(gif->Internal);
  free(gif);
}

// Reads and checks the 6-byte header. Only the signature is checked; the
// version matters only for its middle digit.
int ReadHeader(GifFile* gif) {
  GifByte header[6];
  if (!PullExact(gif, header, 6)) return GifDecReadFailed;
  if (header[0] != 'G' || header[1] != 'I' || header[2] != 'F') return GifDecNotGif;
  gif->Internal->Is89a = header[4] == '9';
  return GifSucceeded;
}

}  // namespace

int ReadColorMap(GifFile* gif, int size_field, GifColorMap** out) {
  GifColorMap* map = GifMakeMapObject(1 << ((size_field & 7) + 1), nullptr);
  if (map == nullptr) return GifDecOutOfMemory;
  for (int i = 0; i < map->EntryCount; ++i) {
    GifByte rgb[3];
    if (!PullExact(gif, rgb, 3)) {
      GifFreeMapObject(map);
      return GifDecReadFailed;
    }
    map->Entries[i] = GifRgb{rgb[0], rgb[1], rgb[2]};
  }
  *out = map;
  return GifSucceeded;
}

SubBlock ReadSubBlock(GifFile* gif, GifByte* buffer) {
  GifByte length;
  if (!PullExact(gif, &length, 1)) {
    DecFail(gif, GifDecReadFailed);
    return SubBlock::ReadFailed;
  }
  if (length == 0) return SubBlock::End;
  buffer[0] = length;
  if (!PullExact(gif, buffer + 1, length)) {
    DecFail(gif, GifDecReadFailed);
    return SubBlock::ReadFailed;
  }
  return SubBlock::Data;
}

}  // namespace quillet

using quillet::DecFail;
using quillet::IsReadHandle;
using quillet::PullExact;
using quillet::PullWord;

extern "C" GifFile* DGifOpenFileName(const char* file_name, int* error) {
  const int fd = file_name == nullptr ? -1 : open(file_name, O_RDONLY);
  if (fd < 0) {
    quillet::StoreError(error, GifDecOpenFailed);
    return nullptr;
  }
  return DGifOpenFileHandle(fd, error);
}

extern "C" GifFile* DGifOpenFileHandle(int fd, int* error) {
  GifFile* gif = quillet::NewReadHandle();
  if (gif == nullptr) {
    quillet::StoreError(error, GifDecOutOfMemory);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  GifCodecState* s = gif->Internal;
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    // Without a stream nothing can be read; the descriptor still belongs
    // to the library and is closed like on every other failure.
    quillet::StoreError(error, GifDecOpenFailed);
    if (fd >= 0) close(fd);
    quillet::FreeFailedHandle(gif);
    return nullptr;
  }
  s->FileDescriptor = fd;
  s->Stream = stream;
  s->ReadFn = nullptr;
  gif->UserContext = nullptr;
  int status = quillet::ReadHeader(gif);
  // A screen descriptor that cannot be read is reported as such, the same
  // way as by the callback open.
  if (status == GifSucceeded && DGifGetScreenDesc(gif) == GifFail) status = GifDecNoScreenDesc;
  if (status != GifSucceeded) {
    quillet::StoreError(error, status);
    fclose(stream);
    quillet::FreeFailedHandle(gif);
    return nullptr;
  }
  gif->ErrorCode = GifSucceeded;
  return gif;
}

extern "C" GifFile* DGifOpen(void* user_data, GifReadFn read_fn, int* error) {
  // With neither a read function nor a stream there is nothing to read.
  if (read_fn == nullptr) {
    quillet::StoreError(error, GifDecReadFailed);
    return nullptr;
  }
  GifFile* gif = quillet::NewReadHandle();
  if (gif == nullptr) {
    quillet::StoreError(error, GifDecOutOfMemory);
    return nullptr;
  }
  // Set before the first read so the read function can find its context.
  gif->Internal->ReadFn = read_fn;
  gif->UserContext = user_data;
  int status = quillet::ReadHeader(gif);
  if (status == GifSucceeded && DGifGetScreenDesc(gif) == GifFail) status = GifDecNoScreenDesc;
  if (status != GifSucceeded) {
    quillet::StoreError(error, status);
    quillet::FreeFailedHandle(gif);
    return nullptr;
  }
  gif->ErrorCode = GifSucceeded;
  return gif;
}

extern "C" int DGifGetScreenDesc(GifFile* gif) {
  if (gif == nullptr || gif->Internal == nullptr) return GifFail;
  if (!IsReadHandle(gif)) return DecFail(gif, GifDecNotReadable);
  int width = 0;
  int height = 0;
  if (!PullWord(gif, &width)) return DecFail(gif, GifDecReadFailed);
  gif->ScreenWidth = width;
  if (!PullWord(gif, &height)) return DecFail(gif, GifDecReadFailed);
  gif->ScreenHeight = height;
  // A map from an earlier call is released here rather than lost.
  GifFreeMapObject(gif->GlobalColorMap);
  gif->GlobalColorMap = nullptr;
  GifByte fields[3];  // packed fields, background index, aspect byte
  if (!PullExact(gif, fields, 3)) return DecFail(gif, GifDecReadFailed);
  gif->ColorResolution = ((fields[0] >> 4) & 7) + 1;
  gif->BackgroundIndex = fields[1];
  gif->PixelAspect = fields[2];
  if ((fields[0] & 0x80) == 0) return GifOk;
  GifColorMap* map = nullptr;
  const int status = quillet::ReadColorMap(gif, fields[0] & 7, &map);
  if (status != GifSucceeded) return DecFail(gif, status);
  map->Sorted = (fields[0] & 0x08) != 0;
  gif->GlobalColorMap = map;
  return GifOk;
}

extern "C" const char* DGifGetGifVersion(GifFile* gif) {
  if (gif != nullptr && gif->Internal != nullptr && gif->Internal->Is89a) return "GIF89a";
  return "GIF87a";
}

extern "C" int DGifCloseFile(GifFile* gif, int* error) {
  if (gif == nullptr || gif->Internal == nullptr) return GifFail;
  GifCodecState* s = gif->Internal;
  // A write handle is refused untouched: freeing it here would drop its
  // output stream and dictionary, which only the encoder's close releases.
  if (!quillet::IsReadHandle(gif)) {
    quillet::StoreError(error, GifDecNotReadable);
    return GifFail;
  }
  GifFreeMapObject(gif->CurrentImage.LocalColorMap);
  gif->CurrentImage.LocalColorMap = nullptr;
  GifFreeMapObject(gif->GlobalColorMap);
  gif->GlobalColorMap = nullptr;
  GifFreeSavedImages(gif);
  GifFreeExtensions(&gif->TrailingExtensionCount, &gif->TrailingExtensions);
  int status = GifSucceeded;
  if (s->Stream != nullptr && fclose(s->Stream) != 0) status = GifDecCloseFailed;
  free(s);
  free(gif);
  quillet::StoreError(error, status);
  return status == GifSucceeded ? GifOk : GifFail;
}
