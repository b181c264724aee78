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

// Collects the image chunks between `begin` and `end` of a RIFF file, one
// level into ANMF frames. Payloads are cut to the bytes present.
void CollectPayloads(Bytes file, uint64_t begin, uint64_t end, int width, int height, int depth,
                     std::vector<Payload>* out) {
  const Bytes present = file.first(end);
  ChunkWalker chunks(present, begin, end);
  ChunkHeader c;
  while (chunks.Next(&c)) {
    const Bytes body = PayloadOf(present, c);
    if (c.Is(kTagVp8x) && body.size() >= kVp8xPayloadSize) {
      const Vp8xFields vp8x = ReadVp8x(body.data());
      width = static_cast<int>(vp8x.canvas_width);
      height = static_cast<int>(vp8x.canvas_height);
    } else if (c.Is(kTagAnmf) && body.size() >= kAnmfHeaderSize && depth == 0) {
      const AnmfFields frame = ReadAnmf(body.data());
      CollectPayloads(file, c.PayloadAt() + kAnmfHeaderSize, c.PayloadAt() + body.size(),
                      static_cast<int>(frame.width), static_cast<int>(frame.height), 1, out);
    } else if (c.Is(kTagVp8l) || c.Is(kTagAlph)) {
      out->push_back(Payload{c.Is(kTagVp8l) ? "VP8L" : "ALPH", ByteVec(body.begin(), body.end()),
                             width, height});
    }
    if (body.size() < c.size) break;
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
    RiffHeader riff;
    const RiffForm form = ReadRiffHeader(file, &riff);
    if (form != RiffForm::kNone && form != RiffForm::kPrefix) {
      CollectPayloads(file, kRiffHeaderSize, file.size(), 0, 0, 0, &payloads);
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
