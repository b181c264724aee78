// ALPH chunk payloads: a header byte, then raw or lossless-coded alpha
// values, spatially filtered.
#include <cstring>

#include "bit_reader.h"
#include "decoder_internal.h"
#include "vp8l_decoder.h"

namespace dovrin {
namespace {

enum AlphaFilter { kFilterNone = 0, kFilterHorizontal = 1, kFilterVertical = 2, kFilterGradient = 3 };

inline uint8_t ClipByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Undoes the filter of one row in place. `above` is the previous row,
// already unfiltered, or null for the top row. Every filter but none
// predicts the top row from the left and the left column from above.
void UnfilterRow(int filter, const uint8_t* above, uint8_t* row, int width) {
  if (filter == kFilterNone) return;
  if (above == nullptr) {
    for (int x = 1; x < width; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
    return;
  }
  row[0] = static_cast<uint8_t>(row[0] + above[0]);
  switch (filter) {
    case kFilterHorizontal:
      for (int x = 1; x < width; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
      break;
    case kFilterVertical:
      for (int x = 1; x < width; ++x) row[x] = static_cast<uint8_t>(row[x] + above[x]);
      break;
    default:
      for (int x = 1; x < width; ++x) {
        row[x] = static_cast<uint8_t>(row[x] + ClipByte(row[x - 1] + above[x] - above[x - 1]));
      }
      break;
  }
}

struct PlaneWriter {
  uint8_t* plane;
  size_t stride;
  int filter;
};

// The alpha value of a lossless-coded pixel is its green channel.
Status WriteAlphaRow(void* context, int y, const uint32_t* argb, int width) {
  const auto* w = static_cast<const PlaneWriter*>(context);
  uint8_t* row = w->plane + static_cast<size_t>(y) * w->stride;
  for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(argb[x] >> 8);
  UnfilterRow(w->filter, y == 0 ? nullptr : row - w->stride, row, width);
  return BitstreamOk;
}

}  // namespace

Status DecodeAlphaPlane(Bytes data, int width, int height, uint8_t* plane, size_t stride) {
  // Frames are at most 16384 pixels a side; the limit also keeps every
  // size computation below far from overflowing.
  constexpr int kMaxSide = 16384;
  if (plane == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      stride < static_cast<size_t>(width)) {
    return BitstreamBadArgument;
  }
  if (data.empty()) return BitstreamCorrupt;
  // The pre-processing bits only tell how the encoder prepared the values;
  // they change nothing in decoding.
  const AlphHeader header = ReadAlphHeader(data[0]);
  const int compression = header.compression;
  const int filter = header.filter;
  const Bytes payload = data.subspan(1);
  if (compression == 0) {
    const size_t w = static_cast<size_t>(width);
    if (payload.size() / w < static_cast<size_t>(height)) return BitstreamTruncated;
    for (int y = 0; y < height; ++y) {
      uint8_t* row = plane + static_cast<size_t>(y) * stride;
      memcpy(row, payload.data() + static_cast<size_t>(y) * w, w);
      UnfilterRow(filter, y == 0 ? nullptr : row - stride, row, width);
    }
    return BitstreamOk;
  }
  if (compression != 1) return BitstreamCorrupt;
  BitReader br(payload.data(), payload.size());
  PlaneWriter writer{plane, stride, filter};
  return DecodeImageStream(br, width, height, WriteAlphaRow, &writer);
}

}  // namespace dovrin
