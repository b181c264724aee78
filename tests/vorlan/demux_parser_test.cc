// The container parser and its validators on small containers assembled
// field by field: entry checks, the simple and extended layouts, animation
// frames, metadata chunks and partial input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demux_builder.h"
#include "demux_internal.h"
#include "webp_container.h"

namespace {

using namespace demux_builder;

// Copies the first n bytes; n must not exceed bytes.size().
Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// Vp8lStream writes 5 header bytes and 7 filler, an even 12-byte payload with no pad, so this file
// is 12 + 8 + 12 = 32 bytes, with the VP8L alpha hint set.
const Bytes kSimpleLossless = Riff(Vp8lChunk(5, 4, true));

TEST(DemuxEntry, RefusedArgumentsAndLevels) {
  // progress starts at 99, so each refusal is seen to write ProgressFailed, whether the span
  // pointer is null, its start is null or it holds zero bytes.
  int32_t progress = 99;
  EXPECT_EQ(WebPDemuxInternal(nullptr, 0, &progress, ContainerApiLevel), nullptr);
  EXPECT_EQ(progress, ProgressFailed);
  const ByteSpan no_start{nullptr, 100};
  EXPECT_EQ(WebPDemuxInternal(&no_start, 0, &progress, ContainerApiLevel), nullptr);
  EXPECT_EQ(progress, ProgressFailed);
  const ByteSpan empty{kSimpleLossless.data(), 0};
  EXPECT_EQ(WebPDemuxInternal(&empty, 0, &progress, ContainerApiLevel), nullptr);
  EXPECT_EQ(progress, ProgressFailed);
  // A null progress pointer is allowed.
  EXPECT_EQ(WebPDemuxInternal(&empty, 0, nullptr, ContainerApiLevel), nullptr);

  const ByteSpan input{kSimpleLossless.data(), kSimpleLossless.size()};
  struct Level {
    int32_t level;
    bool accepted;
  };
  // Every accepted level here has 0x01 as its second-lowest byte, from 0x0100 to 0x01FF; 0x00FF,
  // 0x0200, 0x0210, -1 and 0 are refused, and progress reports which happened.
  for (const Level& c : {Level{0x0100, true}, Level{0x0107, true}, Level{0x01FF, true},
                         Level{0x00FF, false}, Level{0x0200, false}, Level{0x0210, false},
                         Level{-1, false}, Level{0, false}}) {
    SCOPED_TRACE(c.level);
    DemuxHandle* demux = WebPDemuxInternal(&input, 0, &progress, c.level);
    EXPECT_EQ(demux != nullptr, c.accepted);
    EXPECT_EQ(progress, c.accepted ? ProgressComplete : ProgressFailed);
    WebPDemuxDelete(demux);
  }
}

TEST(DemuxEntry, ShortInputWaitsForHeader) {
  // Below 20 bytes not even the RIFF header and one chunk header fit, so neither mode builds a
  // handle and both report waiting for the header rather than failure.
  for (size_t n = 1; n < 20; ++n) {
    SCOPED_TRACE(n);
    for (int32_t partial_ok : {0, 1}) {
      const Bytes prefix = Prefix(kSimpleLossless, n);
      Parsed p(prefix, partial_ok);
      EXPECT_EQ(p.demux, nullptr);
      EXPECT_EQ(p.progress, ProgressAwaitingHeader);
    }
  }
}

TEST(DemuxEntry, BytesAfterContainerEndIgnored) {
  Bytes with_garbage = kSimpleLossless;
  // The 13 bytes lie past the size the RIFF header declares; the handle's window stops at 32 bytes
  // and the frame payload ends there.
  for (int i = 0; i < 13; ++i) with_garbage.push_back(0xEE);
  Parsed p(with_garbage);
  ASSERT_NE(p.demux, nullptr);
  EXPECT_EQ(p.progress, ProgressComplete);
  EXPECT_EQ(p.demux->Window.Available, kSimpleLossless.size());
  FrameCursor f;
  ASSERT_TRUE(WebPDemuxGetFrame(p.demux, 1, &f));
  EXPECT_EQ(f.Payload.Start + f.Payload.ByteCount, with_garbage.data() + kSimpleLossless.size());
}

// A first chunk that no reader handles means "not a WebP we can read yet".
TEST(DemuxEntry, FirstChunkOutsideTable) {
  // Lower-case vp8 counts as a different code. Even on complete input with partial input off, the
  // result is waiting, not failure.
  for (const char* code : {"ALPH", "ANIM", "ANMF", "XYZW", "0000", "vp8 "}) {
    SCOPED_TRACE(code);
    Parsed p(Riff(Concat({Chunk(code, Bytes(10, 0)), Vp8lChunk(2, 2)})));
    EXPECT_EQ(p.demux, nullptr);
    EXPECT_EQ(p.progress, ProgressAwaitingHeader);
  }
}

// A RIFF header that is not a WebP one leaves the bytes to the bitstream
// decoder's header query, which refuses them.
TEST(DemuxEntry, BadRiffHeaderTakesBarePath) {
  const Bytes body = Vp8lChunk(5, 4);
  Bytes no_webp = Riff(body);
  std::memcpy(no_webp.data() + 8, "WEBQ", 4);
  // A RIFF size of 0xFFFFFFF7 or 7, or WEBQ in place of WEBP, sends the bytes down the
  // bare-bitstream path, where they fail outright.
  for (const Bytes& input : {RiffDeclaring(0xFFFFFFF7u, body), RiffDeclaring(7, body), no_webp}) {
    Parsed p(input);
    EXPECT_EQ(p.demux, nullptr);
    EXPECT_EQ(p.progress, ProgressFailed);
  }
  // The largest RIFF size still counts as RIFF: a cut file, waiting for more.
  Parsed largest(RiffDeclaring(0xFFFFFFF6u, body), 1);
  ASSERT_NE(largest.demux, nullptr);
  EXPECT_EQ(largest.progress, ProgressHeaderKnown);
}

TEST(DemuxEntry, BareBitstreams) {
  // Without a RIFF wrapper the whole input is the single frame's payload; width, height and the
  // alpha flag come from the VP8L header, and with nothing missing the frame is fully present.
  const Bytes vp8l = Vp8lStream(19, 7, true, 30);
  Parsed lossless(vp8l, 0);
  ASSERT_NE(lossless.demux, nullptr);
  EXPECT_EQ(lossless.progress, ProgressComplete);
  EXPECT_EQ(lossless.Get(QueryWidth), 19u);
  EXPECT_EQ(lossless.Get(QueryHeight), 7u);
  EXPECT_EQ(lossless.Get(QueryFlags), static_cast<uint32_t>(FlagAlpha));
  FrameCursor f;
  ASSERT_TRUE(WebPDemuxGetFrame(lossless.demux, 1, &f));
  EXPECT_EQ(f.Payload.Start, vp8l.data());
  EXPECT_EQ(f.Payload.ByteCount, vp8l.size());
  EXPECT_EQ(f.FullyPresent, 1);

  // A VP8 key frame carries no alpha hint, so the flags stay 0.
  Parsed lossy(Vp8Frame(33, 17, 20), 1);
  ASSERT_NE(lossy.demux, nullptr);
  EXPECT_EQ(lossy.Get(QueryWidth), 33u);
  EXPECT_EQ(lossy.Get(QueryFlags), 0u);

  // Not a bitstream: refused without waiting for more.
  Parsed inter(Vp8Frame(33, 17, 20, /*key=*/false), 1);
  EXPECT_EQ(inter.demux, nullptr);
  EXPECT_EQ(inter.progress, ProgressFailed);
  Parsed version1(Vp8lStream(4, 4, false, 20, /*version=*/1), 1);
  EXPECT_EQ(version1.demux, nullptr);
  EXPECT_EQ(version1.progress, ProgressFailed);
}

TEST(DemuxSimple, ImageHeaderGivesCanvas) {
  // A simple file takes its canvas from the image header and reports one frame, loops 1 and
  // backdrop 0xFFFFFFFF.
  Parsed p(Riff(Vp8Chunk(21, 13)));
  ASSERT_NE(p.demux, nullptr);
  EXPECT_EQ(p.progress, ProgressComplete);
  EXPECT_EQ(p.Get(QueryWidth), 21u);
  EXPECT_EQ(p.Get(QueryHeight), 13u);
  EXPECT_EQ(p.Get(QueryFlags), 0u);
  EXPECT_EQ(p.Get(QueryFrameTotal), 1u);
  EXPECT_EQ(p.Get(QueryLoops), 1u);
  EXPECT_EQ(p.Get(QueryBackdrop), 0xFFFFFFFFu);

  Parsed alpha(kSimpleLossless);
  ASSERT_NE(alpha.demux, nullptr);
  EXPECT_EQ(alpha.Get(QueryFlags), static_cast<uint32_t>(FlagAlpha));
}

// A simple file has no feature flags, so its ALPH chunk is dropped.
TEST(DemuxSimple, AlphDropped) {
  // The ALPH chunk after the VP8 chunk is not part of the frame: the payload starts at VP8 and
  // AlphaPresent is 0.
  const Bytes file = Riff(Concat({Vp8Chunk(8, 8), AlphChunk()}));
  Parsed p(file);
  ASSERT_NE(p.demux, nullptr);
  FrameCursor f;
  ASSERT_TRUE(WebPDemuxGetFrame(p.demux, 1, &f));
  EXPECT_EQ(f.AlphaPresent, 0);
  EXPECT_EQ(std::memcmp(f.Payload.Start, "VP8 ", 4), 0);
  EXPECT_EQ(p.Get(QueryFlags), 0u);
}

struct InvalidCase {
  const char* what;
  Bytes file;
};

// Complete files that every reading mode refuses.
TEST(DemuxInvalid, Table) {
  const Bytes still = Vp8lChunk(6, 5);
  const Bytes vp8x_still = Vp8xChunk(0, 6, 5);
  const Bytes vp8x_anim = Vp8xChunk(FlagAnimated, 6, 5);
  const Bytes anim = AnimChunk(0, 0);
  FrameRect r;
  r.width = 6;
  r.height = 5;
  const Bytes frame = AnmfChunk(r, still);
  FrameRect huge;
  // 65536 x 65536 gives a frame area of exactly 2^32.
  huge.width = 1 << 16;
  huge.height = 1 << 16;
  ByteWriter vp8x9;
  // One byte short of the 10-byte VP8X payload.
  vp8x9.U8(0).Le24(0).Le24(5).Le16(4);  // flags, reserved, width-1, 2 of 3 height bytes
  FrameRect past_right = r, past_bottom = r;
  past_right.left = 2;
  past_right.width = 5;  // 2 + 5 = 7 > 6
  past_bottom.top = 2;
  past_bottom.height = 4;  // 2 + 4 = 6 > 5
  // ANMF whose declared payload ends 8 bytes before its image chunk does.
  const Bytes short_anmf_payload = AnmfPayload(r, still);
  // The ANMF size field is 8 bytes short, so the image chunk inside overruns the ANMF chunk's
  // declared end.
  const Bytes short_anmf = ChunkDeclaring(
      "ANMF", static_cast<uint32_t>(short_anmf_payload.size() - 8), short_anmf_payload);

  // Sizes in these cases: a declared 100 claims more than the 12 payload bytes present; 3 or 7
  // stray bytes are too few for an 8-byte chunk header; a 4-byte ANIM is under its 6 bytes; a
  // 12-byte ANMF is under the 16-byte frame header; an ANMF holding only that header fails when it
  // is the last chunk, though the valid table accepts one followed by more chunks.
  const InvalidCase cases[] = {
      {"simple: chunk size past container", Riff(ChunkDeclaring("VP8L", 100, Vp8lStream(6, 5, false)))},
      {"simple: payload size above maximum", Riff(ChunkDeclaring("VP8L", 0xFFFFFFF7u, Vp8lStream(6, 5, false)))},
      {"simple: 3 stray bytes at the end", Riff(Concat({still, Bytes(3, 0)}))},
      {"simple: 7 stray bytes at the end", Riff(Concat({still, Bytes(7, 0)}))},
      {"vp8x: VP8L after ALPH", Riff(Concat({Vp8xChunk(FlagAlpha, 6, 5), AlphChunk(), still}))},
      {"simple: inter frame", Riff(Chunk("VP8 ", Vp8Frame(6, 5, 10, false)))},
      {"simple: VP8L version 1", Riff(Chunk("VP8L", Vp8lStream(6, 5, false, 7, 1)))},
      {"simple: VP8 chunk too short for its header", Riff(Chunk("VP8 ", Bytes{0x10, 0, 0, 0x9d}))},
      {"vp8x: payload of 9 bytes", Riff(Concat({Chunk("VP8X", vp8x9.bytes), still}))},
      {"vp8x: canvas 65536 x 65536", Riff(Concat({Vp8xChunk(0, 65536, 65536), still}))},
      {"vp8x: reserved flag 0x01", Riff(Concat({Vp8xChunk(0x01, 6, 5), still}))},
      {"vp8x: reserved flag 0x40", Riff(Concat({Vp8xChunk(0x40, 6, 5), still}))},
      {"vp8x: reserved flag 0x80", Riff(Concat({Vp8xChunk(0x80 | FlagAlpha, 6, 5), still}))},
      {"vp8x: no frame", Riff(Concat({vp8x_still, Chunk("EXIF", Bytes(4, 1))}))},
      {"vp8x: only a VP8X chunk", Riff(vp8x_still)},
      {"vp8x: second VP8X", Riff(Concat({vp8x_still, vp8x_still, still}))},
      {"vp8x: second image", Riff(Concat({vp8x_still, still, still}))},
      {"vp8x: image smaller than canvas", Riff(Concat({Vp8xChunk(0, 7, 5), still}))},
      {"vp8x: ALPH after VP8 with alpha flag", Riff(Concat({Vp8xChunk(FlagAlpha, 6, 5), Vp8Chunk(6, 5), AlphChunk()}))},
      {"vp8x: animation flag on a still", Riff(Concat({vp8x_anim, still}))},
      {"vp8x: image after ANIM", Riff(Concat({vp8x_still, anim, still}))},
      {"anim: ANMF before ANIM", Riff(Concat({vp8x_anim, frame, anim}))},
      {"anim: ANIM without animation flag, frames dropped", Riff(Concat({vp8x_still, anim, frame, frame}))},
      {"anim: ANIM padded size below 6", Riff(Concat({vp8x_anim, Chunk("ANIM", Bytes(4, 0)), frame}))},
      {"anim: ANMF payload below 16", Riff(Concat({vp8x_anim, anim, Chunk("ANMF", Bytes(12, 0)), frame}))},
      {"anim: ANMF header only, last chunk", Riff(Concat({vp8x_anim, anim, frame, Chunk("ANMF", AnmfPayload(r, {}))}))},
      {"anim: frame runs past ANMF", Riff(Concat({vp8x_anim, anim, short_anmf, frame}))},
      {"anim: frame area 2^32", Riff(Concat({Vp8xChunk(FlagAnimated, 6, 5), anim, AnmfChunk(huge, still)}))},
      {"anim: one pixel past the right edge", Riff(Concat({vp8x_anim, anim, AnmfChunk(past_right, Vp8lChunk(5, 5))}))},
      {"anim: one pixel past the bottom edge", Riff(Concat({vp8x_anim, anim, AnmfChunk(past_bottom, Vp8lChunk(6, 4))}))},
      {"anim: ALPH after VP8 inside ANMF", Riff(Concat({vp8x_anim, anim, AnmfChunk(r, Concat({Vp8Chunk(6, 5), AlphChunk()}))}))},
      {"anim: image chunk outside ANMF", Riff(Concat({vp8x_anim, anim, frame, still}))},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t partial_ok : {0, 1}) {
      // Each file is complete, so allowing partial input must not turn a refusal into a wait.
      Parsed p(c.file, partial_ok);
      EXPECT_EQ(p.demux, nullptr);
      EXPECT_EQ(p.progress, ProgressFailed);
    }
  }
}

// Why a parse returned no handle, for each kind of refusal; the plain
// entry point decides alike and reports the same progress.
TEST(DemuxStatus, ReasonOfEachRefusal) {
  const Bytes still = Vp8lChunk(6, 5);
  // Twenty bytes with neither a RIFF header nor a bitstream header, enough to pass the 20-byte
  // minimum.
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes file;
    int32_t partial_ok;
    int32_t status;
  };
  // A 25-byte prefix holds the RIFF header, the VP8L chunk header and the 5-byte VP8L header,
  // enough for a handle only when partial input is allowed; 19 bytes is short of the 20 a handle
  // needs, so that prefix is truncated even in partial mode.
  const Case cases[] = {
      {"whole simple file", Riff(still), 0, ContainerOk},
      {"cut file, partial input allowed", Prefix(Riff(still), 25), 1, ContainerOk},
      {"cut file", Prefix(Riff(still), 25), 0, ContainerTruncated},
      {"fewer than 20 bytes", Prefix(Riff(still), 19), 1, ContainerTruncated},
      {"first chunk ALPH", Riff(Concat({AlphChunk(), still})), 0, ContainerNotWebP},
      {"no RIFF header, no bitstream", gif, 0, ContainerNotWebP},
      {"RIFF size above the maximum", RiffDeclaring(0xFFFFFFF7u, still), 1, BitstreamCorrupt},
      {"stray bytes at the end", Riff(Concat({still, Bytes(3, 0)})), 0, ContainerInvalid},
      {"second VP8X", Riff(Concat({Vp8xChunk(0, 6, 5), Vp8xChunk(0, 6, 5), still})), 0,
       ContainerInvalid},
      {"ANMF before ANIM", Riff(Concat({Vp8xChunk(FlagAnimated, 6, 5), AnmfChunk({}, still)})), 0,
       ContainerInvalid},
      {"image smaller than the canvas", Riff(Concat({Vp8xChunk(0, 7, 5), still})), 0,
       ContainerInvalid},
      {"VP8L version 1", Riff(Chunk("VP8L", Vp8lStream(6, 5, false, 7, 1))), 0, BitstreamCorrupt},
      {"VP8 inter frame in an animation",
       Riff(Concat({Vp8xChunk(FlagAnimated, 6, 5), AnimChunk(0, 0),
                    AnmfChunk({0, 0, 6, 5}, Chunk("VP8 ", Vp8Frame(6, 5, 10, false)))})),
       1, BitstreamCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteSpan input{c.file.data(), c.file.size()};
    int32_t status = -1, progress = 99;
    DemuxHandle* demux =
        WebPDemuxWithStatusInternal(&input, c.partial_ok, &progress, &status, ContainerApiLevel);
    EXPECT_EQ(status, c.status);
    // A handle comes back exactly when the status is ContainerOk, and the entry point without a
    // status agrees on both the handle and the progress.
    EXPECT_EQ(demux != nullptr, c.status == ContainerOk);
    Parsed plain(c.file, c.partial_ok);
    EXPECT_EQ(plain.demux != nullptr, demux != nullptr);
    EXPECT_EQ(plain.progress, progress);
    WebPDemuxDelete(demux);
  }
  int32_t status = -1;
  // A null input and an API level of 0x0200 are both reported as bad arguments rather than bad
  // data.
  EXPECT_EQ(WebPDemuxWithStatusInternal(nullptr, 0, nullptr, &status, ContainerApiLevel), nullptr);
  EXPECT_EQ(status, ContainerBadArgument);
  const ByteSpan input{kSimpleLossless.data(), kSimpleLossless.size()};
  EXPECT_EQ(WebPDemuxWithStatusInternal(&input, 0, nullptr, &status, 0x0200), nullptr);
  EXPECT_EQ(status, ContainerBadArgument);
}

struct ValidCase {
  const char* what;
  Bytes file;
  uint32_t frames;
};

TEST(DemuxValid, Table) {
  const Bytes still = Vp8lChunk(6, 5);
  const Bytes anim = AnimChunk(0, 0);
  FrameRect r;
  r.width = 6;
  r.height = 5;
  const Bytes frame = AnmfChunk(r, still);
  FrameRect edge;
  edge.left = 2;
  edge.top = 2;
  edge.width = 4;
  edge.height = 3;  // ends exactly on the right and bottom edges
  const Bytes vp8x_anim = Vp8xChunk(FlagAnimated, 6, 5);
  // 0x3E sets every flag bit except 0x01, 0x40 and 0x80, which the invalid table refuses; 65535 x
  // 65536 stays below an area of 2^32. Only frames with an image count: a second ANIM is skipped,
  // and an ANMF holding only its header is not counted when more chunks follow.
  const ValidCase cases[] = {
      {"flags 0x3E", Riff(Concat({Vp8xChunk(0x3E, 6, 5), anim, frame})), 1},
      {"canvas 65535 x 65536", Riff(Concat({Vp8xChunk(FlagAnimated, 65535, 65536), anim, frame})), 1},
      {"frame ending on the canvas edge", Riff(Concat({vp8x_anim, anim, AnmfChunk(edge, Vp8lChunk(4, 3))})), 1},
      {"second ANIM skipped", Riff(Concat({vp8x_anim, anim, frame, AnimChunk(5, 5), frame})), 2},
      {"ANMF holding only its header, then more chunks", Riff(Concat({vp8x_anim, anim, Chunk("ANMF", AnmfPayload(r, {})), frame})), 1},
      {"ALPH with alpha flag clear is dropped", Riff(Concat({Vp8xChunk(0, 6, 5), Vp8Chunk(6, 5), AlphChunk()})), 1},
      {"simple: chunks after the image are not read", Riff(Concat({still, still, Chunk("XYZW", {})})), 1},
      {"unknown chunk after the image", Riff(Concat({Vp8xChunk(0, 6, 5), still, Chunk("ABCD", Bytes(3, 1))})), 1},
      {"unknown chunk ending an animation", Riff(Concat({vp8x_anim, anim, frame, Chunk("XYZW", {})})), 1},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p(c.file);
    ASSERT_NE(p.demux, nullptr);
    EXPECT_EQ(p.progress, ProgressComplete);
    // frames is the value QueryFrameTotal must report once the file is accepted.
    EXPECT_EQ(p.Get(QueryFrameTotal), c.frames);
  }
}

TEST(DemuxAnimation, FramesAndAnimParameters) {
  FrameRect a, b;
  // Offsets are stored halved, so left 2 and top 4 are written as 1 and 2 and come back doubled; 2
  // + 3 = 5 and 4 + 2 = 6 fit the 8 x 6 canvas.
  a.left = 2;
  a.top = 4;
  a.width = 3;
  a.height = 2;
  // 0xFFFFFF is the largest duration the 24-bit field holds.
  a.duration = 0xFFFFFF;
  a.dispose_clear = true;
  b.width = 8;
  b.height = 6;
  b.duration = 0;
  b.blend_overwrite = true;
  const Bytes file = Riff(Concat({
      Vp8xChunk(FlagAnimated | FlagAlpha, 8, 6),
      AnimChunk(0x80402010, 65535),
      AnmfChunk(a, Concat({AlphChunk(), Vp8Chunk(3, 2)})),
      AnmfChunk(b, Vp8lChunk(8, 6, true)),
  }));
  Parsed p(file);
  ASSERT_NE(p.demux, nullptr);
  // 65535 is the largest 16-bit loop count, and the backdrop comes back exactly as stored.
  EXPECT_EQ(p.Get(QueryLoops), 65535u);
  EXPECT_EQ(p.Get(QueryBackdrop), 0x80402010u);
  EXPECT_EQ(p.Get(QueryFrameTotal), 2u);
  FrameCursor f;
  ASSERT_TRUE(WebPDemuxGetFrame(p.demux, 1, &f));
  EXPECT_EQ(f.Left, 2);
  EXPECT_EQ(f.Top, 4);
  EXPECT_EQ(f.Width, 3);
  EXPECT_EQ(f.Height, 2);
  EXPECT_EQ(f.FrameDuration, 0xFFFFFF);
  EXPECT_EQ(f.Dispose, DisposeClear);
  // Frame a sets only the dispose bit, so it blends with alpha, and its AlphaPresent comes from
  // the ALPH chunk before its VP8 chunk.
  EXPECT_EQ(f.Blend, BlendAlpha);
  EXPECT_EQ(f.AlphaPresent, 1);
  ASSERT_TRUE(WebPDemuxNextFrame(&f));
  EXPECT_EQ(f.Dispose, DisposeLeave);
  EXPECT_EQ(f.Blend, BlendOverwrite);
  EXPECT_EQ(f.AlphaPresent, 1);  // from the VP8L alpha hint
}

// Metadata chunks are kept only when their flag is set; unknown codes
// always are.
TEST(DemuxMetadata, FlagsDecideWhatIsStored) {
  const Bytes chunks = Concat({Chunk("ICCP", Bytes(4, 1)), Chunk("EXIF", Bytes(5, 2)),
                               Chunk("XMP ", Bytes(6, 3)), Chunk("ABCD", Bytes(1, 4))});
  struct Case {
    uint32_t flags;
    int iccp, exif, xmp;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{FlagIccProfile, 1, 0, 0}, Case{FlagExif, 0, 1, 0},
                        Case{FlagXmp, 0, 0, 1}, Case{FlagIccProfile | FlagExif | FlagXmp, 1, 1, 1}}) {
    SCOPED_TRACE(c.flags);
    // The same metadata chunks sit between VP8X and the image in every case; only the flags vary.
    Parsed p(Riff(Concat({Vp8xChunk(c.flags, 6, 5), chunks, Vp8lChunk(6, 5)})));
    ASSERT_NE(p.demux, nullptr);
    ChunkCursor cc;
    EXPECT_EQ(WebPDemuxGetChunk(p.demux, "ICCP", 1, &cc), c.iccp);
    EXPECT_EQ(WebPDemuxGetChunk(p.demux, "EXIF", 1, &cc), c.exif);
    EXPECT_EQ(WebPDemuxGetChunk(p.demux, "XMP ", 1, &cc), c.xmp);
    EXPECT_EQ(WebPDemuxGetChunk(p.demux, "ABCD", 1, &cc), 1);
  }
}

// Partial input: an animation cut inside its third ANMF chunk lists the
// two frames before it.
TEST(DemuxPartial, AnimationCutInThirdFrame) {
  const Bytes file = Animation(3);
  Parsed whole(file);
  ASSERT_NE(whole.demux, nullptr);
  FrameCursor third;
  ASSERT_TRUE(WebPDemuxGetFrame(whole.demux, 3, &third));
  // From the third ANMF header to just before its image chunk ends.
  const size_t third_anmf = static_cast<size_t>(third.Payload.Start - file.data()) - 8 - 16;
  // Every cut from one byte into that chunk up to one byte short of the file's end keeps frames 1
  // and 2 listed in partial mode, while strict mode fails the same prefix.
  for (size_t n = third_anmf + 1; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix = Prefix(file, n);
    Parsed p(prefix, 1);
    ASSERT_NE(p.demux, nullptr);
    EXPECT_EQ(p.progress, ProgressHeaderKnown);
    EXPECT_EQ(p.Get(QueryFrameTotal), 2u);
    Parsed strict(prefix, 0);
    EXPECT_EQ(strict.demux, nullptr);
    EXPECT_EQ(strict.progress, ProgressFailed);
  }
}

TEST(DemuxPartial, SimpleFileCutInImageChunk) {
  // The VP8 payload is 10 header bytes plus 40 filler, so the file is 70 bytes and the VP8 header
  // is whole from byte 30.
  const Bytes file = Riff(Chunk("VP8 ", Vp8Frame(21, 13, 40)));
  const size_t header_end = 12 + 8 + 10;  // RIFF header, chunk header, VP8 header
  // From 20 bytes on, the RIFF header and the VP8 chunk header are present, so a handle always
  // exists.
  for (size_t n = 20; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix = Prefix(file, n);
    Parsed p(prefix, 1);
    ASSERT_NE(p.demux, nullptr);
    EXPECT_EQ(p.Get(QueryFrameTotal), 1u);
    FrameCursor f;
    if (n < header_end) {
      // Listed, but without a number, so no cursor reaches it.
      EXPECT_EQ(p.progress, ProgressAwaitingHeader);
      EXPECT_EQ(p.Get(QueryWidth), 0xFFFFFFFFu);
      // Number stays 0 until the VP8 header is read, so GetFrame finds no frame for either 1 or 0.
      EXPECT_EQ(p.demux->Frames->Number, 0);
      EXPECT_FALSE(WebPDemuxGetFrame(p.demux, 1, &f));
      EXPECT_FALSE(WebPDemuxGetFrame(p.demux, 0, &f));
    } else {
      EXPECT_EQ(p.progress, ProgressHeaderKnown);
      EXPECT_EQ(p.Get(QueryWidth), 21u);
      ASSERT_TRUE(WebPDemuxGetFrame(p.demux, 1, &f));
      EXPECT_EQ(f.FullyPresent, 0);
      // With the header in, the frame is listed but not fully present, and its payload stops at
      // the input's end.
      EXPECT_EQ(f.Payload.Start + f.Payload.ByteCount, prefix.data() + n);
    }
  }
}

TEST(DemuxPartial, ExtendedStill) {
  const Bytes file = Riff(Concat({Vp8xChunk(FlagAlpha, 6, 5), Chunk("ABCD", Bytes(4, 0)),
                                  AlphChunk(), Chunk("VP8 ", Vp8Frame(6, 5, 30))}));
  // VP8X ends at 12 + 18 = 30, the 4-byte ABCD chunk at 42, the padded 9-byte ALPH chunk at 60;
  // the VP8 header is whole at 60 + 8 + 10 = 78.
  const size_t vp8x_end = 12 + 18, abcd_end = vp8x_end + 12, alph_end = abcd_end + 18;
  for (size_t n = 20; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix = Prefix(file, n);
    Parsed p(prefix, 1);
    ASSERT_NE(p.demux, nullptr);
    ChunkCursor cc;
    if (n < vp8x_end) {
      EXPECT_EQ(p.progress, ProgressAwaitingHeader);
      EXPECT_EQ(p.Get(QueryFrameTotal), 0u);
      continue;
    }
    EXPECT_EQ(p.progress, ProgressHeaderKnown);
    EXPECT_EQ(p.Get(QueryWidth), 6u);
    // ABCD is stored only once its whole chunk has arrived, at 42 bytes.
    EXPECT_EQ(WebPDemuxGetChunk(p.demux, "ABCD", 1, &cc), n >= abcd_end);
    // No frame is listed until the ALPH chunk header is complete at 42 + 8 = 50 bytes.
    if (n < abcd_end + 8) {
      EXPECT_EQ(p.Get(QueryFrameTotal), 0u);
      continue;
    }
    // From the ALPH chunk header on, the frame is listed; before its VP8
    // header has arrived it holds only the ALPH chunk.
    FrameCursor f;
    ASSERT_TRUE(WebPDemuxGetFrame(p.demux, 1, &f));
    EXPECT_EQ(f.FullyPresent, 0);
    EXPECT_EQ(std::memcmp(f.Payload.Start, "ALPH", 4), 0);
    // The payload reaches the input's end, except while the VP8 chunk has
    // not brought its header yet: then it is the ALPH chunk alone.
    const bool vp8_header_known = n >= alph_end + 8 + 10;
    // At n = 55 the ALPH chunk itself is cut and the payload ends at 55; at n = 65 the VP8 chunk
    // header has arrived but not its frame header, so the payload stops at 60.
    const size_t payload_end = n < alph_end || vp8_header_known ? n : alph_end;
    EXPECT_EQ(f.Payload.Start + f.Payload.ByteCount, prefix.data() + payload_end);
    // Width stays 0 until the VP8 header supplies it.
    EXPECT_EQ(f.Width, vp8_header_known ? 6 : 0);
  }
}

}  // namespace
