// Damaged files: every VP8L and ALPH payload found in them (cut, bit-flipped
// or mis-sized) goes through the decoders, which must return a status
// without crashing, hanging, leaking or reading outside the payload. Run
// under the sanitizer build to check the last three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoder_internal.h"
#include "vp8l_test_util.h"

namespace dovrin {
namespace {

using vp8l_test::ByteVec;

struct Payload {
  std::string fourcc;
  ByteVec bytes;   // copied, so that an overread is a heap overflow
  int width = 0;   // of the enclosing frame or canvas, 0 when unknown
  int height = 0;
};

uint32_t Le24(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }

// Collects the image chunks of a RIFF file, one level into ANMF frames.
// Chunk sizes are clamped to the bytes present.
void CollectPayloads(const uint8_t* data, size_t size, size_t pos, int width, int height,
                     int depth, std::vector<Payload>* out) {
  while (pos + 8 <= size) {
    const uint8_t* h = data + pos;
    const size_t declared = h[4] | h[5] << 8 | h[6] << 16 | static_cast<size_t>(h[7]) << 24;
    const size_t avail = std::min(declared, size - pos - 8);
    const uint8_t* body = h + 8;
    const std::string fourcc(reinterpret_cast<const char*>(h), 4);
    if (fourcc == "VP8X" && avail >= 10) {
      width = static_cast<int>(Le24(body + 4)) + 1;
      height = static_cast<int>(Le24(body + 7)) + 1;
    } else if (fourcc == "ANMF" && avail >= 16 && depth == 0) {
      const int fw = static_cast<int>(Le24(body + 6)) + 1;
      const int fh = static_cast<int>(Le24(body + 9)) + 1;
      CollectPayloads(data, pos + 8 + avail, pos + 8 + 16, fw, fh, 1, out);
    } else if (fourcc == "VP8L" || fourcc == "ALPH") {
      out->push_back(Payload{fourcc, ByteVec(body, body + avail), width, height});
    }
    if (declared > size - pos - 8) break;
    pos += 8 + declared + (declared & 1);
  }
}

TEST(Vp8lDamaged, DecodersFailCleanlyOnDamagedPayloads) {
  const std::string dir = std::string(TEST_DATA_DIR) + "/webp-damaged/";
  const ByteVec list = vp8l_test::ReadFile(dir + "EXPECT.tsv");
  std::string text(list.begin(), list.end());
  size_t lossless = 0, alpha = 0;
  size_t line_start = text.find('\n') + 1;
  while (line_start < text.size()) {
    const size_t tab = text.find('\t', line_start);
    const size_t end = text.find('\n', line_start);
    if (tab == std::string::npos) break;
    const std::string name = text.substr(line_start, tab - line_start);
    line_start = end == std::string::npos ? text.size() : end + 1;
    SCOPED_TRACE(name);
    const ByteVec file = vp8l_test::ReadFile(dir + name);
    ASSERT_FALSE(file.empty());
    std::vector<Payload> payloads;
    if (file.size() >= 12 && memcmp(file.data(), "RIFF", 4) == 0) {
      CollectPayloads(file.data(), file.size(), 12, 0, 0, 0, &payloads);
    }
    for (const Payload& p : payloads) {
      if (p.fourcc == "VP8L") {
        ++lossless;
        ImageHeader header;
        if (ReadVp8lHeader(p.bytes, &header) != BitstreamOk) continue;
        ByteVec pixels(static_cast<size_t>(header.width) * header.height * 4);
        const OutputTarget out{RedFirstStraight, pixels.data(), int64_t{header.width} * 4,
                               pixels.size(), false};
        (void)DecodeVp8l(p.bytes, header, out);
      } else {
        ++alpha;
        const int w = p.width > 0 ? p.width : 16, h = p.height > 0 ? p.height : 16;
        ByteVec plane(static_cast<size_t>(w) * h);
        (void)DecodeAlphaPlane(p.bytes, w, h, plane.data(), static_cast<size_t>(w));
      }
    }
  }
  // The folder holds both kinds of payload; make sure the walk found them.
  EXPECT_GT(lossless, 10u);
  EXPECT_GT(alpha, 10u);
}

}  // namespace
}  // namespace dovrin
