// The writing side of the RIFF unit: what it writes reads back through the
// unit's own readers, and a write that does not fit or a field out of its
// range fails the writer instead of overrunning or being cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "riff_chunks.h"

namespace {

using dovrin::ChunkWriter;

// Fills a buffer sized to exactly the expected layout, then reads every field back through the
// unit's own parsers; most fields sit at the largest value the writer accepts.
TEST(RiffWriter, ContainerReadsBack) {
  const uint8_t odd[3] = {7, 8, 9};
  // RIFF header, VP8X, ANIM, an ANMF holding a chunk of 3 bytes and its pad.
  const uint64_t frame = dovrin::kAnmfHeaderSize + dovrin::ChunkFootprint(3);
  // The RIFF header plus three top-level chunks: VP8X with 10 payload bytes, ANIM with 6, and ANMF
  // whose payload is its header plus the inner chunk's footprint.
  const uint64_t size = dovrin::kRiffHeaderSize + dovrin::ChunkFootprint(10) +
                        dovrin::ChunkFootprint(6) + dovrin::ChunkFootprint(frame);
  // Prefilled with 0xEE so that the pad byte checked below must have been written as 0, not left
  // over.
  std::vector<uint8_t> out(size, 0xEE);
  ChunkWriter w(out);
  w.RiffHeader(size);
  w.ChunkHeader(dovrin::kTagVp8x, dovrin::kVp8xPayloadSize);
  // A height of 1 << 24 is accepted, while (1 << 24) + 1 is refused in the next test.
  w.Vp8xPayload({dovrin::kVp8xAnimation, 16384, 1u << 24});
  w.ChunkHeader(dovrin::kTagAnim, dovrin::kAnimPayloadSize);
  // 65535 is the largest loop count; 65536 is refused below.
  w.AnimPayload({0xA1B2C3D4u, 65535});
  w.ChunkHeader(dovrin::kTagAnmf, frame);
  dovrin::AnmfFields f;
  // An even offset is accepted, while 3 is refused below, so the largest even multiple of kMax24
  // tests the top of the range.
  f.left = 2 * dovrin::kMax24;
  f.top = 6;
  f.width = 1;
  f.height = 1u << 24;
  f.duration = dovrin::kMax24;
  f.dispose_clear = true;
  w.AnmfHeader(f);
  w.Chunk(dovrin::kTagVp8l, dovrin::Bytes(odd, 3));
  ASSERT_TRUE(w.ok());
  // Reaching exactly `size` shows the sums above match what the writer laid down.
  ASSERT_EQ(w.position(), size);

  dovrin::RiffHeader riff;
  ASSERT_EQ(dovrin::ReadRiffHeader(out, &riff), dovrin::RiffForm::kWebP);
  EXPECT_EQ(riff.container_end, size);
  dovrin::ChunkWalker chunks(out, dovrin::kRiffHeaderSize, size);
  dovrin::ChunkHeader c;
  ASSERT_TRUE(chunks.Next(&c));
  const dovrin::Vp8xFields vp8x = dovrin::ReadVp8x(out.data() + c.PayloadAt());
  EXPECT_EQ(vp8x.flags, dovrin::kVp8xAnimation);
  EXPECT_EQ(vp8x.canvas_width, 16384u);
  EXPECT_EQ(vp8x.canvas_height, 1u << 24);
  ASSERT_TRUE(chunks.Next(&c));
  const dovrin::AnimFields anim = dovrin::ReadAnim(out.data() + c.PayloadAt());
  EXPECT_EQ(anim.background, 0xA1B2C3D4u);
  EXPECT_EQ(anim.loops, 65535u);
  ASSERT_TRUE(chunks.Next(&c));
  ASSERT_TRUE(c.Is(dovrin::kTagAnmf));
  const dovrin::AnmfFields back = dovrin::ReadAnmf(out.data() + c.PayloadAt());
  EXPECT_EQ(back.left, f.left);
  EXPECT_EQ(back.top, f.top);
  EXPECT_EQ(back.width, f.width);
  EXPECT_EQ(back.height, f.height);
  EXPECT_EQ(back.duration, f.duration);
  EXPECT_TRUE(back.dispose_clear);
  EXPECT_FALSE(back.blend_overwrite);
  // The inner walk runs from past the ANMF header to the ANMF chunk's end, so it sees only the
  // nested chunk.
  dovrin::ChunkWalker inner(out, c.PayloadAt() + dovrin::kAnmfHeaderSize, c.End());
  ASSERT_TRUE(inner.Next(&c));
  EXPECT_TRUE(c.Is(dovrin::kTagVp8l));
  EXPECT_EQ(c.size, 3u);
  EXPECT_EQ(out[c.PayloadAt() + 3], 0);  // the pad byte
  // The outer walker, resumed after ANMF, finds nothing more because the frame ended the
  // container.
  EXPECT_FALSE(chunks.Next(&c));
}

TEST(RiffWriter, RefusesWhatDoesNotFit) {
  struct Case {
    const char* what;
    // A plain function pointer, which the capture-free lambdas below convert to.
    void (*write)(ChunkWriter&);
  };
  const Case cases[] = {
      {"a chunk past the end",
       [](ChunkWriter& w) {
         const uint8_t bytes[9] = {};
         // Nine payload bytes, with their chunk header, overflow the 16-byte buffer.
         w.Chunk(dovrin::kTagVp8l, dovrin::Bytes(bytes, 9));
       }},
      {"a payload past the end",
       [](ChunkWriter& w) {
         const uint8_t bytes[17] = {};
         // Seventeen bytes exceed the whole 16-byte buffer, whatever the position.
         w.Payload(dovrin::Bytes(bytes, 17));
       }},
      {"a RIFF size beyond 32 bits", [](ChunkWriter& w) { w.RiffHeader(uint64_t{1} << 32); }},
      {"a chunk size beyond the largest",
       [](ChunkWriter& w) { w.ChunkHeader(dovrin::kTagVp8l, dovrin::kMaxChunkPayload + 1ull); }},
      {"a canvas of width 0", [](ChunkWriter& w) { w.Vp8xPayload({0, 0, 1}); }},
      {"a canvas beyond 2^24", [](ChunkWriter& w) { w.Vp8xPayload({0, 1, (1u << 24) + 1}); }},
      {"loops beyond 16 bits", [](ChunkWriter& w) { w.AnimPayload({0, 65536}); }},
      {"an odd offset",
       [](ChunkWriter& w) {
         dovrin::AnmfFields f;
         f.left = 3;
         f.width = f.height = 1;
         w.AnmfHeader(f);
       }},
      {"a duration beyond 24 bits",
       [](ChunkWriter& w) {
         dovrin::AnmfFields f;
         f.width = f.height = 1;
         f.duration = dovrin::kMax24 + 1;
         w.AnmfHeader(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh 16-byte writer, so failures cannot carry over between cases.
    std::vector<uint8_t> out(16, 0xEE);
    ChunkWriter w(out);
    c.write(w);
    EXPECT_FALSE(w.ok());
    // A failed writer writes nothing more.
    w.ChunkHeader(dovrin::kTagAnim, 0);
    EXPECT_FALSE(w.ok());
    EXPECT_LE(w.position(), 16u);
  }
}

}  // namespace
