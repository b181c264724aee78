// Queries, frame cursors and chunk cursors over parsed handles: positioning
// rules, what a failed move leaves behind, and frame payload bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "demux_builder.h"
#include "webp_container.h"

namespace {

using namespace demux_builder;

// Compares every byte of both cursors, reserved words included, so a move that fails must leave
// the cursor exactly as it was, not merely keep its Index.
bool SameCursor(const FrameCursor& a, const FrameCursor& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Animation(4, 6, 5) writes a 6 x 5 canvas with four frames, loops 3 and backdrop 0x11223344, each
// read back unchanged; raw query numbers outside the named ones, such as 6 or 0xFFFFFFFF, and a
// null handle all answer 0.
TEST(DemuxQueries, Values) {
  const Bytes file = Animation(4, 6, 5);
  Parsed p(file);
  ASSERT_NE(p.demux, nullptr);
  EXPECT_EQ(p.Get(QueryFlags), static_cast<uint32_t>(FlagAnimated));
  EXPECT_EQ(p.Get(QueryWidth), 6u);
  EXPECT_EQ(p.Get(QueryHeight), 5u);
  EXPECT_EQ(p.Get(QueryLoops), 3u);
  EXPECT_EQ(p.Get(QueryBackdrop), 0x11223344u);
  EXPECT_EQ(p.Get(QueryFrameTotal), 4u);
  EXPECT_EQ(WebPDemuxGetI(p.demux, 6), 0u);
  EXPECT_EQ(WebPDemuxGetI(p.demux, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(WebPDemuxGetI(nullptr, QueryWidth), 0u);

  // A handle still waiting for its header.
  const Bytes cut(file.begin(), file.begin() + 25);
  // 25 bytes hold the 12-byte RIFF header, the 8-byte VP8X chunk header and only 5 of its 10
  // payload bytes, so with partial input allowed the handle exists but knows no canvas: width and
  // height read as 0xFFFFFFFF and no frame is counted.
  Parsed waiting(cut, 1);
  ASSERT_NE(waiting.demux, nullptr);
  EXPECT_EQ(waiting.progress, ProgressAwaitingHeader);
  EXPECT_EQ(waiting.Get(QueryWidth), 0xFFFFFFFFu);
  EXPECT_EQ(waiting.Get(QueryHeight), 0xFFFFFFFFu);
  EXPECT_EQ(waiting.Get(QueryFrameTotal), 0u);
}

TEST(DemuxFrames, WalkForwardAndBack) {
  const Bytes file = Animation(3);
  Parsed p(file);
  ASSERT_NE(p.demux, nullptr);
  FrameCursor f;
  // Frames are numbered from 1, and the cursor records in Owner the handle it came from.
  ASSERT_TRUE(WebPDemuxGetFrame(p.demux, 1, &f));
  EXPECT_EQ(f.Owner, p.demux);
  int32_t expected = 1;
  do {
    EXPECT_EQ(f.Index, expected);
    EXPECT_EQ(f.Count, 3);
    // Animation gives the frame at position i, counting from 0, a duration of 10 + i, so frame 1
    // lasts 10 ms and frame 3 lasts 12.
    EXPECT_EQ(f.FrameDuration, 10 + expected - 1);
    // A frame payload inside an ANMF starts at its image chunk, so the first four bytes are that
    // chunk's code.
    EXPECT_EQ(std::memcmp(f.Payload.Start, "VP8L", 4), 0);
    ++expected;
  } while (WebPDemuxNextFrame(&f));
  // One pass per frame: after three passes, expected is one past the last index.
  EXPECT_EQ(expected, 4);

  // Next on the last frame and Prev on the first change nothing.
  const FrameCursor last = f;
  EXPECT_FALSE(WebPDemuxNextFrame(&f));
  EXPECT_TRUE(SameCursor(f, last));
  ASSERT_TRUE(WebPDemuxPrevFrame(&f));
  EXPECT_EQ(f.Index, 2);
  ASSERT_TRUE(WebPDemuxPrevFrame(&f));
  const FrameCursor first = f;
  EXPECT_FALSE(WebPDemuxPrevFrame(&f));
  EXPECT_TRUE(SameCursor(f, first));

  // Number 0 asks for the last frame and gives a cursor identical, byte for byte, to the one
  // reached by walking there.
  ASSERT_TRUE(WebPDemuxGetFrame(p.demux, 0, &f));
  EXPECT_EQ(f.Index, 3);
  EXPECT_TRUE(SameCursor(f, last));
}

TEST(DemuxFrames, FailedGetLeavesClearedBoundCursor) {
  const Bytes file = Animation(3);
  Parsed p(file);
  ASSERT_NE(p.demux, nullptr);
  for (int32_t n : {4, -1, 1000}) {
    SCOPED_TRACE(n);
    FrameCursor f;
    // Filling the cursor with 0x5A first shows that a failed get writes every field checked below
    // rather than leaving stale bytes.
    std::memset(&f, 0x5A, sizeof f);
    // 4 is one past the count, and neither -1 nor 1000 names a frame; the cursor is still bound to
    // the handle with Index 0, so Next from it lands on frame 1.
    EXPECT_FALSE(WebPDemuxGetFrame(p.demux, n, &f));
    EXPECT_EQ(f.Owner, p.demux);
    EXPECT_EQ(f.Index, 0);
    EXPECT_EQ(f.Payload.Start, nullptr);
    EXPECT_EQ(f.Reserved[0], 0u);
    ASSERT_TRUE(WebPDemuxNextFrame(&f));
    EXPECT_EQ(f.Index, 1);
  }
  // A cursor on no handle moves nowhere; an Index of -1 means the last.
  FrameCursor f;
  // With no handle, Owner stays null and the cursor can step neither forward nor back.
  EXPECT_FALSE(WebPDemuxGetFrame(nullptr, 1, &f));
  EXPECT_EQ(f.Owner, nullptr);
  EXPECT_FALSE(WebPDemuxNextFrame(&f));
  EXPECT_FALSE(WebPDemuxPrevFrame(&f));
  EXPECT_FALSE(WebPDemuxGetFrame(p.demux, 1, nullptr));
  EXPECT_FALSE(WebPDemuxNextFrame(nullptr));
  EXPECT_FALSE(WebPDemuxPrevFrame(nullptr));
  WebPDemuxReleaseIterator(nullptr);
  // This failed get binds f to p.demux again, so the Index edits below are resolved against its
  // three frames: from -1 Next reaches frame 3, the frame GetFrame gives for 0, while INT32_MAX
  // has no frame after it.
  WebPDemuxGetFrame(p.demux, 99, &f);
  f.Index = -1;
  ASSERT_TRUE(WebPDemuxNextFrame(&f));
  EXPECT_EQ(f.Index, 3);
  f.Index = INT32_MAX;
  EXPECT_FALSE(WebPDemuxNextFrame(&f));
}

// With ALPH the payload runs from the ALPH chunk header to the end of the
// VP8 chunk (pad byte included); without it, it is the image chunk.
TEST(DemuxFrames, PayloadSpansAlphAndImage) {
  const Bytes alph = AlphChunk(9);                    // 8 + 9 + pad
  const Bytes vp8 = Chunk("VP8 ", Vp8Frame(6, 5, 11));  // odd payload: padded
  const Bytes file = Riff(Concat({Vp8xChunk(FlagAlpha, 6, 5), alph, vp8}));
  Parsed p(file);
  ASSERT_NE(p.demux, nullptr);
  FrameCursor f;
  ASSERT_TRUE(WebPDemuxGetFrame(p.demux, 1, &f));
  // The 12-byte RIFF header and the 18-byte VP8X chunk put the ALPH chunk at offset 30; its 18
  // bytes and the VP8 chunk's 8 + 21 + 1 = 30 give a ByteCount of 48, ending at the file's last
  // byte.
  EXPECT_EQ(f.Payload.Start, file.data() + 12 + 18);
  EXPECT_EQ(std::memcmp(f.Payload.Start, "ALPH", 4), 0);
  EXPECT_EQ(f.Payload.ByteCount, alph.size() + vp8.size());
  EXPECT_EQ(f.Payload.Start + f.Payload.ByteCount, file.data() + file.size());
  EXPECT_EQ(f.AlphaPresent, 1);

  const Bytes lossy = Riff(vp8);
  Parsed plain(lossy);
  ASSERT_NE(plain.demux, nullptr);
  ASSERT_TRUE(WebPDemuxGetFrame(plain.demux, 1, &f));
  EXPECT_EQ(f.Payload.Start, lossy.data() + 12);
  EXPECT_EQ(f.Payload.ByteCount, vp8.size());
}

class DemuxChunks : public ::testing::Test {
 protected:
  // EXIF (5 bytes), XMP, unknown, XMP, EXIF, in this order.
  const Bytes file_ = Riff(Concat({
      Vp8xChunk(FlagExif | FlagXmp, 6, 5),
      Chunk("EXIF", Bytes{1, 2, 3, 4, 5}),
      Chunk("XMP ", Bytes(7, 'a')),
      Chunk("ABCD", Bytes(2, 'b')),
      Chunk("XMP ", Bytes(3, 'c')),
      Chunk("EXIF", Bytes(4, 'd')),
      Vp8lChunk(6, 5),
  }));
  Parsed parsed_{file_};
};

TEST_F(DemuxChunks, PayloadWithoutHeaderOrPad) {
  ASSERT_NE(parsed_.demux, nullptr);
  ChunkCursor c;
  ASSERT_TRUE(WebPDemuxGetChunk(parsed_.demux, "EXIF", 1, &c));
  EXPECT_EQ(c.Index, 1);
  EXPECT_EQ(c.Count, 2);
  EXPECT_EQ(c.Payload.ByteCount, 5u);
  // Offset 38 is 12 bytes of RIFF header, 18 of VP8X and the EXIF chunk's 8-byte header; ByteCount
  // 5 leaves out the pad byte after the odd payload.
  EXPECT_EQ(c.Payload.Start, file_.data() + 12 + 18 + 8);
  EXPECT_EQ(c.Payload.Start[4], 5);
  EXPECT_EQ(c.Owner, parsed_.demux);
}

TEST_F(DemuxChunks, WalkSkipsOtherKinds) {
  ChunkCursor c;
  // Index 0 picks the last XMP chunk; steps skip the ABCD and EXIF chunks between the two XMP
  // ones, and a failed step keeps the Index.
  ASSERT_TRUE(WebPDemuxGetChunk(parsed_.demux, "XMP ", 0, &c));
  EXPECT_EQ(c.Index, 2);
  EXPECT_EQ(c.Payload.ByteCount, 3u);
  EXPECT_FALSE(WebPDemuxNextChunk(&c));
  ASSERT_TRUE(WebPDemuxPrevChunk(&c));
  EXPECT_EQ(c.Index, 1);
  EXPECT_EQ(c.Payload.ByteCount, 7u);
  EXPECT_FALSE(WebPDemuxPrevChunk(&c));
  EXPECT_EQ(c.Index, 1);
  ASSERT_TRUE(WebPDemuxNextChunk(&c));
  EXPECT_EQ(c.Index, 2);
  EXPECT_EQ(c.Payload.Start[0], 'c');
}

TEST_F(DemuxChunks, NotFound) {
  ChunkCursor c;
  // Image and animation chunks are never stored; codes are matched as raw
  // bytes, so case and the trailing space matter.
  for (const char* code : {"ANIM", "ANMF", "VP8X", "VP8 ", "VP8L", "ALPH", "ICCP", "XMP\0",
                           "exif", "ABCE"}) {
    SCOPED_TRACE(code);
    // After each miss the cursor is bound to the handle with a null payload, and it can move in
    // neither direction.
    EXPECT_FALSE(WebPDemuxGetChunk(parsed_.demux, code, 1, &c));
    EXPECT_EQ(c.Owner, parsed_.demux);
    EXPECT_EQ(c.Payload.Start, nullptr);
    EXPECT_FALSE(WebPDemuxNextChunk(&c));
    EXPECT_FALSE(WebPDemuxPrevChunk(&c));
  }
  // Index 3 is past the two EXIF chunks, and a negative index is refused rather than counted from
  // the end.
  EXPECT_FALSE(WebPDemuxGetChunk(parsed_.demux, "EXIF", 3, &c));
  EXPECT_FALSE(WebPDemuxGetChunk(parsed_.demux, "EXIF", -1, &c));
  EXPECT_FALSE(WebPDemuxGetChunk(parsed_.demux, nullptr, 1, &c));
  EXPECT_FALSE(WebPDemuxGetChunk(nullptr, "EXIF", 1, &c));
  EXPECT_FALSE(WebPDemuxGetChunk(parsed_.demux, "EXIF", 1, nullptr));
  EXPECT_FALSE(WebPDemuxNextChunk(nullptr));
  EXPECT_FALSE(WebPDemuxPrevChunk(nullptr));
  WebPDemuxReleaseChunkIterator(&c);

  // Simple files and bare bitstreams store no chunks.
  Parsed simple(Riff(Vp8lChunk(2, 2)));
  EXPECT_FALSE(WebPDemuxGetChunk(simple.demux, "ABCD", 0, &c));
}

TEST(DemuxDelete, NullIsIgnored) { WebPDemuxDelete(nullptr); }

}  // namespace
