// Helpers shared by the encoder tests: an in-memory output callback that
// records every write and can be told to start failing, a small model
// builder, and an independent reader of the LZW data the encoder writes.
#ifndef CODECS_TESTS_EGIF_TEST_UTIL_H_
#define CODECS_TESTS_EGIF_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gif_codec.h"

namespace egif_test {

using Bytes = std::vector<uint8_t>;

// Output callback target. With `budget` >= 0 the sink accepts that many
// bytes in total and then answers every write short (one byte less than
// asked, or 0 once nothing is left).
struct Sink {
  Bytes bytes;
  std::vector<int> writes;  // size of every write, in order
  long budget = -1;
};

inline int SinkWrite(GifFile* gif, const GifByte* src, int count) {
  Sink* sink = static_cast<Sink*>(gif->UserContext);
  sink->writes.push_back(count);
  int take = count;
  if (sink->budget >= 0) {
    if (sink->budget < count) take = static_cast<int>(sink->budget);
    sink->budget -= take;
  }
  if (take > 0) sink->bytes.insert(sink->bytes.end(), src, src + take);
  return take;
}

inline GifFile* OpenSink(Sink* sink) {
  int error = -1;
  GifFile* gif = EGifOpen(sink, SinkWrite, &error);
  return gif;
}

inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// A heap colour map owned by the test (GifFreeMapObject releases it).
inline GifColorMap* MakeMap(std::initializer_list<uint32_t> rgb) {
  std::vector<GifRgb> entries;
  for (uint32_t c : rgb) {
    entries.push_back(GifRgb{static_cast<GifByte>(c >> 16), static_cast<GifByte>(c >> 8),
                             static_cast<GifByte>(c)});
  }
  return GifMakeMapObject(static_cast<int>(entries.size()), entries.data());
}

inline GifColorMap* GrayMap(int count) {
  std::vector<GifRgb> entries(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const GifByte v = static_cast<GifByte>(i * 255 / (count > 1 ? count - 1 : 1));
    entries[static_cast<size_t>(i)] = GifRgb{v, v, v};
  }
  return GifMakeMapObject(count, entries.data());
}

// Appends a saved image with a heap raster copied from `pixels`.
inline GifSavedImage* AddImage(GifFile* gif, int width, int height, const Bytes& pixels,
                               bool interlaced = false, GifColorMap* local = nullptr) {
  void* grown = openbsd_reallocarray(gif->Images, static_cast<uint64_t>(gif->ImageTotal) + 1,
                                     sizeof(GifSavedImage));
  if (grown == nullptr) return nullptr;
  gif->Images = static_cast<GifSavedImage*>(grown);
  GifSavedImage* image = &gif->Images[gif->ImageTotal++];
  memset(image, 0, sizeof(*image));
  image->Descriptor.Width = width;
  image->Descriptor.Height = height;
  image->Descriptor.Interlaced = interlaced;
  image->Descriptor.LocalColorMap = local;
  if (!pixels.empty()) {
    image->Pixels = static_cast<GifByte*>(malloc(pixels.size()));
    memcpy(image->Pixels, pixels.data(), pixels.size());
  }
  return image;
}

// The image data of one image as read back from its sub-blocks: the code
// size, the payload of every data sub-block and whether a terminator ended
// them. `end` is the offset just past the terminator.
struct ImageData {
  int code_size = 0;
  std::vector<Bytes> blocks;
  bool terminated = false;
  size_t end = 0;
};

inline ImageData ReadImageData(const Bytes& stream, size_t offset) {
  ImageData data;
  if (offset >= stream.size()) return data;
  data.code_size = stream[offset++];
  while (offset < stream.size()) {
    const size_t length = stream[offset++];
    if (length == 0) {
      data.terminated = true;
      break;
    }
    if (offset + length > stream.size()) break;
    data.blocks.emplace_back(stream.begin() + static_cast<long>(offset),
                             stream.begin() + static_cast<long>(offset + length));
    offset += length;
  }
  data.end = offset;
  return data;
}

// What a plain LZW reader sees in the code stream: the pixels, and the
// facts about the codes that the format's 12-bit limit depends on.
struct CodeStreamFacts {
  Bytes pixels;
  bool ok = false;             // ended by the end code, every code valid
  int max_width = 0;           // widest code read
  int max_data_code = -1;      // largest code other than clear and end
  int clears = 0;              // clear codes, the first one included
  bool clear_when_full = true; // a clear always followed a full table
  std::vector<int> codes;      // every code read, clear and end included
};

// An LZW reader written from the format's rules, separately from the
// library's decoder: codes lowest bit first, the width grows once the next
// free code reaches 2^width, at most 12 bits.
inline CodeStreamFacts DecodeCodes(const ImageData& data) {
  CodeStreamFacts facts;
  Bytes payload;
  for (const Bytes& b : data.blocks) payload.insert(payload.end(), b.begin(), b.end());
  const int clear = 1 << data.code_size;
  const int end = clear + 1;
  std::vector<int> prefix(4096, -1);
  std::vector<uint8_t> suffix(4096, 0);
  for (int i = 0; i < clear; ++i) {
    suffix[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  }
  int width = data.code_size + 1;
  int next = clear + 2;
  int previous = -1;
  bool table_full = false;
  uint64_t bits = 0;
  int count = 0;
  size_t pos = 0;
  std::vector<uint8_t> string;
  for (;;) {
    while (count < width && pos < payload.size()) {
      bits |= static_cast<uint64_t>(payload[pos++]) << count;
      count += 8;
    }
    if (count < width) return facts;  // ran out before the end code
    const int code = static_cast<int>(bits & ((1u << width) - 1));
    bits >>= width;
    count -= width;
    facts.codes.push_back(code);
    if (width > facts.max_width) facts.max_width = width;
    if (code == clear) {
      ++facts.clears;
      width = data.code_size + 1;
      next = clear + 2;
      previous = -1;
      table_full = false;
      continue;
    }
    if (table_full) facts.clear_when_full = false;
    if (code == end) {
      facts.ok = true;
      return facts;
    }
    if (code > facts.max_data_code) facts.max_data_code = code;
    if (previous < 0) {
      if (code >= clear) return facts;
      facts.pixels.push_back(static_cast<uint8_t>(code));
      previous = code;
      continue;
    }
    if (code > next || next > 4095) return facts;
    const int known = code < next ? code : previous;
    string.clear();
    for (int c = known; c >= 0; c = prefix[static_cast<size_t>(c)]) {
      string.push_back(suffix[static_cast<size_t>(c)]);
    }
    const uint8_t head = string.back();
    facts.pixels.insert(facts.pixels.end(), string.rbegin(), string.rend());
    if (code == next) facts.pixels.push_back(head);
    prefix[static_cast<size_t>(next)] = previous;
    suffix[static_cast<size_t>(next)] = head;
    ++next;
    if (next == 4095) table_full = true;
    if (next >= (1 << width) && width < 12) ++width;
    previous = code;
  }
}

// ---- Reading back and rewriting whole files -------------------------------

// Input callback over bytes held in memory.
struct MemoryInput {
  const Bytes* bytes = nullptr;
  size_t at = 0;
};

inline int ReadMemory(GifFile* gif, GifByte* dest, int count) {
  MemoryInput* in = static_cast<MemoryInput*>(gif->UserContext);
  const size_t n = std::min(in->bytes->size() - in->at, static_cast<size_t>(count));
  memcpy(dest, in->bytes->data() + in->at, n);
  in->at += n;
  return static_cast<int>(n);
}

// The whole-file read of `bytes`; null when it fails. `in` must outlive the
// handle.
inline GifFile* SlurpMemory(const Bytes& bytes, MemoryInput* in) {
  *in = MemoryInput{&bytes, 0};
  GifFile* gif = DGifOpen(in, ReadMemory, nullptr);
  if (gif == nullptr) return nullptr;
  if (DGifSlurp(gif) != GifOk) {
    DGifCloseFile(gif, nullptr);
    return nullptr;
  }
  return gif;
}

// Moves a read model onto a fresh write handle, which takes ownership; the
// read handle is left empty for its close.
inline void MoveModel(GifFile* from, GifFile* to) {
  to->ScreenWidth = from->ScreenWidth;
  to->ScreenHeight = from->ScreenHeight;
  to->ColorResolution = from->ColorResolution;
  to->BackgroundIndex = from->BackgroundIndex;
  to->PixelAspect = from->PixelAspect;
  std::swap(to->GlobalColorMap, from->GlobalColorMap);
  std::swap(to->ImageTotal, from->ImageTotal);
  std::swap(to->Images, from->Images);
  std::swap(to->TrailingExtensionCount, from->TrailingExtensionCount);
  std::swap(to->TrailingExtensions, from->TrailingExtensions);
}

// Reads `bytes` and writes the model back with EGifSpew through a callback;
// the output, empty when the read or the write fails.
inline Bytes Rewrite(const Bytes& bytes) {
  MemoryInput in;
  GifFile* read = SlurpMemory(bytes, &in);
  if (read == nullptr) return {};
  Sink sink;
  GifFile* write = OpenSink(&sink);
  MoveModel(read, write);
  DGifCloseFile(read, nullptr);
  if (EGifSpew(write, nullptr) != GifOk) return {};
  return sink.bytes;
}

}  // namespace egif_test

#endif  // CODECS_TESTS_EGIF_TEST_UTIL_H_
