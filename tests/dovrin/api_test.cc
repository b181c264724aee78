// libdovrin's exported front end: the header query on every input form and
// every prefix, the allocator, the job defaults, and WebPDecode's checks of
// the job and its unwrapping of container chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "riff_chunks.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Root of the sample folders; every test joins a folder and a file name onto it.
const fs::path kData = TEST_DATA_DIR;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector rather
// than an error.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Lists files of one sample folder whose extension exactly matches one of `exts`, sorted by path
// so the tests run the samples in a fixed order; a missing folder throws from the directory
// iterator.
std::vector<fs::path> Files(const char* folder, const std::vector<std::string>& exts) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kData / folder)) {
    for (const std::string& ext : exts) {
      if (e.path().extension() == ext) out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The lines of a .expect file this test needs.
struct Expect {
  // `kind` is compared with "lossless" to choose the expected format; `rgba_sha256` is the hash of
  // the packed RGBA rows.
  std::string kind, rgba_sha256;
  int width = 0, height = 0;        // decoded picture
  // Taken from the demux section's "canvas" line, while `width` and `height` come from "size".
  int canvas_w = 0, canvas_h = 0;   // demux section
  // Parsed as hex; bit 0x10 is read as the alpha flag.
  unsigned flags = 0;
};

// Takes the first word of each line as the key, so lines from any section match. A key seen twice
// keeps the last value, and a key never seen keeps its zero or empty default. A "flags" word that
// is not hex makes std::stoul throw.
Expect ReadExpect(const fs::path& path) {
  Expect e;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "kind") words >> e.kind;
    if (key == "size") words >> e.width >> e.height;
    if (key == "rgba-sha256") words >> e.rgba_sha256;
    if (key == "canvas") words >> e.canvas_w >> e.canvas_h;
    if (key == "flags") {
      std::string hex;
      words >> hex;
      e.flags = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
    }
  }
  return e;
}

// `n` may be smaller than `b.size()`, which queries a prefix without copying the bytes.
int Features(const Bytes& b, size_t n, BitstreamInfo* info) {
  return WebPGetFeaturesInternal(b.data(), n, info, BitstreamApiLevel);
}

// Compares every byte of the structs, padding and reserved fields included, so two answers count
// as equal only if the query filled both alike.
bool SameInfo(const BitstreamInfo& a, const BitstreamInfo& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every still sample: size, alpha and format as its description says, and
// every prefix either Truncated or, from the end of the header on, the
// same answer as the whole file.
TEST(GetFeatures, StillSamplesAndTheirPrefixes) {
  // Requiring more than 50 files keeps an empty or misplaced data folder from passing with nothing
  // checked.
  const std::vector<fs::path> files = Files("webp", {".webp", ".bin"});
  ASSERT_GT(files.size(), 50u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Bytes bytes = ReadFile(file);
    const Expect e = ReadExpect(file.string() + ".expect");
    BitstreamInfo whole;
    ASSERT_EQ(Features(bytes, bytes.size(), &whole), BitstreamOk);
    EXPECT_EQ(whole.ImageWidth, e.canvas_w);
    EXPECT_EQ(whole.ImageHeight, e.canvas_h);
    // Still images have no separate canvas, so the canvas and the decoded width must agree.
    EXPECT_EQ(whole.ImageWidth, e.width);
    EXPECT_EQ(whole.AlphaPresent, (e.flags & 0x10) != 0 ? 1 : 0);
    EXPECT_EQ(whole.Animated, 0);
    EXPECT_EQ(whole.Format, e.kind == "lossless" ? FormatLossless : FormatLossy);

    // Once a prefix succeeds, every longer prefix must also succeed with an identical answer;
    // before that, each must fail as Truncated and never as Corrupt. The cap of 400 bytes bounds
    // the cost on large files.
    bool ok_seen = false;
    for (size_t n = 1; n < bytes.size() && n < 400; ++n) {
      const Bytes prefix(bytes.begin(), bytes.begin() + n);
      BitstreamInfo info;
      const int status = WebPGetFeaturesInternal(prefix.data(), n, &info, BitstreamApiLevel);
      if (status == BitstreamOk) {
        ok_seen = true;
        ASSERT_TRUE(SameInfo(info, whole)) << n;
      } else {
        ASSERT_FALSE(ok_seen) << n;
        ASSERT_EQ(status, BitstreamTruncated) << n;
      }
    }
  }
}

TEST(GetFeatures, AnimationsAreFlagged) {
  for (const fs::path& file : Files("webp-anim", {".webp"})) {
    SCOPED_TRACE(file.filename().string());
    const Bytes bytes = ReadFile(file);
    const Expect e = ReadExpect(file.string() + ".expect");
    BitstreamInfo info;
    ASSERT_EQ(Features(bytes, bytes.size(), &info), BitstreamOk);
    EXPECT_EQ(info.Animated, 1);
    EXPECT_EQ(info.ImageWidth, e.canvas_w);
    EXPECT_EQ(info.ImageHeight, e.canvas_h);
    EXPECT_EQ(info.Format, FormatUnknown);
    // The first 30 bytes hold the RIFF header and the VP8X chunk.
    EXPECT_EQ(Features(bytes, 29, &info), BitstreamTruncated);
    EXPECT_EQ(Features(bytes, 30, &info), BitstreamOk);
  }
}

// A "VP8 "/"VP8L" chunk handed over from its header on, as the demuxer
// does for every frame, cut anywhere.
TEST(GetFeatures, ChunkForm) {
  // Both files are simple containers, so the image chunk starts right after the 12-byte RIFF
  // header.
  for (const char* name : {"lossless__palette_3_45x21.webp", "lossy__scalebits_37x29.webp"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(kData / "webp" / name);
    const Bytes chunk(file.begin() + 12, file.end());
    const Expect e = ReadExpect(kData / "webp" / (std::string(name) + ".expect"));
    BitstreamInfo info;
    ASSERT_EQ(Features(chunk, chunk.size(), &info), BitstreamOk);
    EXPECT_EQ(info.ImageWidth, e.width);
    EXPECT_EQ(info.ImageHeight, e.height);
    // The bitstream header is 5 bytes for VP8L and 10 for VP8. With the 8-byte chunk header, each
    // cut below 13 or 18 bytes must be Truncated.
    const size_t header = std::memcmp(chunk.data(), "VP8L", 4) == 0 ? 5 : 10;
    for (size_t n = 1; n < 8 + header; ++n) {
      const Bytes prefix(chunk.begin(), chunk.begin() + n);
      EXPECT_EQ(Features(prefix, n, &info), BitstreamTruncated) << n;
    }
  }
}

// One input with the status it must produce.
struct Refusal {
  const char* what;
  Bytes bytes;
  int status;
};

TEST(GetFeatures, Refusals) {
  const Refusal cases[] = {
      {"VP8L signature 0x2e", {0x2e, 0, 0, 0, 0, 0, 0}, BitstreamCorrupt},
      {"VP8L version 1", {0x2f, 0, 0, 0, 0x20, 0}, BitstreamCorrupt},
      {"VP8 inter frame", {0x11, 0, 0, 0x9d, 0x01, 0x2a, 4, 0, 4, 0}, BitstreamCorrupt},
      {"VP8 reserved version", {0x18, 0, 0, 0x9d, 0x01, 0x2a, 4, 0, 4, 0}, BitstreamCorrupt},
      {"VP8 hidden frame", {0x00, 0, 0, 0x9d, 0x01, 0x2a, 4, 0, 4, 0}, BitstreamCorrupt},
      {"VP8 start code", {0x10, 0, 0, 0x9d, 0x02, 0x2a, 4, 0, 4, 0}, BitstreamCorrupt},
      {"VP8 start code, short input", {0x10, 0, 0, 0x9c}, BitstreamCorrupt},
      {"VP8 zero width", {0x10, 0, 0, 0x9d, 0x01, 0x2a, 0, 0xc0, 4, 0}, BitstreamCorrupt},
      {"VP8 zero height", {0x10, 0, 0, 0x9d, 0x01, 0x2a, 4, 0, 0, 0}, BitstreamCorrupt},
      {"VP8 chunk too small for its header",
       {'V', 'P', '8', ' ', 4, 0, 0, 0, 0x10, 0, 0, 0x9d}, BitstreamCorrupt},
      {"chunk payload size above the maximum",
       {'V', 'P', '8', 'L', 0xf7, 0xff, 0xff, 0xff, 0x2f, 0, 0, 0, 0}, BitstreamCorrupt},
      {"RIFF without WEBP", {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0},
       BitstreamNotAnImage},
      {"RIFF size above the maximum",
       {'R', 'I', 'F', 'F', 0xf7, 0xff, 0xff, 0xff, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'},
       BitstreamCorrupt},
      {"first chunk ANIM",
       {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P', 'A', 'N', 'I', 'M', 6, 0, 0, 0},
       BitstreamNotAnImage},
      {"VP8X payload of 9 bytes",
       {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 9, 0, 0, 0},
       BitstreamCorrupt},
      {"whole file, image chunk past the container",
       {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 9, 0, 0, 0,
        0x2f, 0, 0, 0, 0},
       BitstreamCorrupt},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    BitstreamInfo info;
    EXPECT_EQ(Features(c.bytes, c.bytes.size(), &info), c.status);
  }
}

// Containers and streams cut inside a header, or carrying a byte no header
// may hold, written field by field. Every byte a header reader looks at
// decides the class, whichever entry point asked: the header query and a
// decode give the same status.
TEST(Classification, QueryAndDecodeAgreeOnHeaderPrefixes) {
  // Width - 1 = 3 sits in the low bits of 0x03, and height - 1 = 1 begins at bit 14, which is bit
  // 6 of the second byte, giving 0x40.
  const Bytes vp8l_header = {0x2f,                    // signature
                             0x03, 0x40, 0x00, 0x00};  // 4 x 2, no alpha, version 0
  const Bytes vp8_header = {0x50, 0x00, 0x00,   // key frame, version 0, shown, partition 2
                            0x9d, 0x01, 0x2a,   // start code
                            0x04, 0x00,         // width 4
                            0x02, 0x00};        // height 2
  // `n` must not exceed `b.size()`.
  auto prefix = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Chunk and RIFF size fields are little-endian.
  auto le32 = [](uint32_t v) {
    return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  auto tag = [](const char* code) { return Bytes(code, code + 4); };
  // A chunk whose size field says `declared`, holding `payload`.
  auto chunk = [&](const char* code, uint32_t declared, const Bytes& payload) {
    return concat({tag(code), le32(declared), payload});
  };
  // "RIFF", a size covering `body` in full, "WEBP", then what has arrived of it.
  auto riff = [&](const Bytes& body, size_t arrived) {
    return concat({tag("RIFF"), le32(static_cast<uint32_t>(4 + body.size())), tag("WEBP"),
                   prefix(body, arrived)});
  };
  // 8 bytes of chunk header plus 5 of bitstream header, 13 in all; a cut at 11 leaves 3 header
  // bytes.
  const Bytes vp8l_chunk = chunk("VP8L", 5, vp8l_header);
  // Describes a 4 x 2 canvas, the same size as the VP8L header that follows it.
  const Bytes vp8x_chunk = chunk("VP8X", 10, {0x00, 0, 0, 0,  // no flags, reserved
                                               3, 0, 0,        // canvas width - 1
                                               1, 0, 0});      // canvas height - 1
  // "RIFF: cut inside the VP8X payload" keeps 14 body bytes: the 8-byte chunk header and 6 of the
  // 10 payload bytes.
  const Refusal cases[] = {
      {"no bytes", {}, BitstreamTruncated},
      {"VP8L: signature alone", prefix(vp8l_header, 1), BitstreamTruncated},
      {"VP8L: four of five header bytes", prefix(vp8l_header, 4), BitstreamTruncated},
      {"VP8L: version 1", {0x2f, 0x03, 0x40, 0x00, 0x20}, BitstreamCorrupt},
      {"VP8: frame tag alone", prefix(vp8_header, 3), BitstreamTruncated},
      {"VP8: nine of ten header bytes", prefix(vp8_header, 9), BitstreamTruncated},
      {"VP8: reserved version, five bytes", {0x58, 0x00, 0x00, 0x9d, 0x01}, BitstreamCorrupt},
      {"VP8: hidden frame, one byte", {0x40}, BitstreamCorrupt},
      {"VP8: wrong start code, four bytes", {0x50, 0x00, 0x00, 0x9c}, BitstreamCorrupt},
      {"chunk: cut inside its own header", prefix(vp8l_chunk, 6), BitstreamTruncated},
      {"chunk: VP8L cut inside the bitstream header", prefix(vp8l_chunk, 11), BitstreamTruncated},
      {"chunk: VP8 whole, but too short for its header",
       chunk("VP8 ", 4, prefix(vp8_header, 4)), BitstreamCorrupt},
      {"RIFF: three bytes", prefix(riff(vp8l_chunk, 13), 3), BitstreamTruncated},
      {"RIFF: cut inside the VP8L header", riff(vp8l_chunk, 11), BitstreamTruncated},
      {"RIFF: whole, VP8L chunk too short for its header",
       riff(chunk("VP8L", 3, {0x2f, 0x03, 0x40, 0x00}), 12), BitstreamCorrupt},
      {"RIFF: cut inside the VP8X payload", riff(concat({vp8x_chunk, vp8l_chunk}), 14),
       BitstreamTruncated},
      {"RIFF: no WEBP mark", concat({tag("RIFF"), le32(17), tag("WAVE"), vp8l_chunk}),
       BitstreamNotAnImage},
      {"RIFF: size above the maximum", concat({tag("RIFF"), le32(0xFFFFFFF7u), tag("WEBP"),
                                                prefix(vp8l_chunk, 8)}),
       BitstreamCorrupt},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty vector's `data()` may be null, and a null pointer is refused as BadArgument, so an
    // empty input points at a real byte to leave the length to decide.
    const uint8_t none = 0;  // no bytes, but not a null pointer
    const uint8_t* data = c.bytes.empty() ? &none : c.bytes.data();
    BitstreamInfo info;
    EXPECT_EQ(WebPGetFeaturesInternal(data, c.bytes.size(), &info, BitstreamApiLevel), c.status);
    // 4 x 2 pixels at 4 bytes each with a 16-byte stride fit the pictures the headers describe, so
    // the job is valid and only the input decides the status.
    Bytes pixels(4 * 2 * 4);
    DecodeJob job;
    // The decode comparison is meaningless unless the job initialised.
    ASSERT_NE(WebPInitDecoderConfigInternal(&job, BitstreamApiLevel), 0);
    job.PixelTarget = pixels.data();
    job.RowStride = 4 * 4;
    job.TargetSize = pixels.size();
    EXPECT_EQ(WebPDecode(data, c.bytes.size(), &job), c.status);
  }
}

TEST(GetFeatures, Arguments) {
  // Signature, then all-zero size fields, which means a 1 x 1 picture.
  const uint8_t bytes[] = {0x2f, 0, 0, 0, 0};
  BitstreamInfo info;
  EXPECT_EQ(WebPGetFeaturesInternal(bytes, 5, &info, BitstreamApiLevel), BitstreamOk);
  EXPECT_EQ(info.ImageWidth, 1);
  // Level 0x0200 is accepted, while 0x0107 below it and 0x0300 above it are refused.
  EXPECT_EQ(WebPGetFeaturesInternal(bytes, 5, &info, 0x0200), BitstreamOk);
  EXPECT_EQ(WebPGetFeaturesInternal(bytes, 5, &info, 0x0107), BitstreamBadArgument);
  EXPECT_EQ(WebPGetFeaturesInternal(bytes, 5, &info, 0x0300), BitstreamBadArgument);
  EXPECT_EQ(WebPGetFeaturesInternal(bytes, 5, nullptr, BitstreamApiLevel), BitstreamBadArgument);
  EXPECT_EQ(WebPGetFeaturesInternal(nullptr, 5, &info, BitstreamApiLevel), BitstreamBadArgument);
  // Zero bytes counts as too little input, not as a bad argument.
  EXPECT_EQ(WebPGetFeaturesInternal(bytes, 0, &info, BitstreamApiLevel), BitstreamTruncated);
}

TEST(SafeCalloc, RefusesOverflowAndZero) {
  // 2 * UINT64_MAX and 2^32 * 2^32 = 2^64 both overflow a 64-bit byte count, so the allocator must
  // detect the overflow instead of allocating a wrapped size.
  EXPECT_EQ(WebPSafeCalloc(UINT64_MAX, 2), nullptr);
  EXPECT_EQ(WebPSafeCalloc(uint64_t{1} << 32, uint64_t{1} << 32), nullptr);
  EXPECT_EQ(WebPSafeCalloc(0, 8), nullptr);
  EXPECT_EQ(WebPSafeCalloc(8, 0), nullptr);
  // 3 * 7 = 21 bytes, all of which must read zero.
  auto* block = static_cast<uint8_t*>(WebPSafeCalloc(3, 7));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(block[i], 0);
  WebPSafeFree(block);
  WebPSafeFree(nullptr);
}

TEST(InitDecoderConfig, DefaultsAndLevels) {
  DecodeJob job;
  // Filling the job with 0x5A first means each checked field must be written by the initialiser,
  // not left from the stack.
  std::memset(&job, 0x5A, sizeof job);
  ASSERT_EQ(WebPInitDecoderConfigInternal(&job, BitstreamApiLevel) != 0, true);
  EXPECT_EQ(job.OutputMode, RedFirstStraight);
  EXPECT_EQ(job.CallerOwnsPixels, 1);
  EXPECT_EQ(job.ThreadedDecode, 0);
  EXPECT_EQ(job.PixelTarget, nullptr);
  EXPECT_EQ(job.TargetSize, 0u);
  EXPECT_EQ(job.MaxPixels, 0u);
  EXPECT_EQ(job.Reserved[6], 0u);
  // 0x02FF is accepted, while 0x0107 and 0x0310 are refused with 0, the same result as a null job.
  EXPECT_NE(WebPInitDecoderConfigInternal(&job, 0x02FF), 0);
  EXPECT_EQ(WebPInitDecoderConfigInternal(&job, 0x0107), 0);
  EXPECT_EQ(WebPInitDecoderConfigInternal(&job, 0x0310), 0);
  EXPECT_EQ(WebPInitDecoderConfigInternal(nullptr, BitstreamApiLevel), 0);
}

// A target buffer with a guard pattern, to see that refusals write nothing.
struct Target {
  // Pre-filled with 0xCD, so any byte the decoder writes shows up as changed.
  explicit Target(size_t size) : bytes(size, 0xCD) {}
  bool Untouched() const {
    for (uint8_t b : bytes) {
      if (b != 0xCD) return false;
    }
    return true;
  }
  Bytes bytes;
};

// Starts from the initialised defaults, then points the job at `t` with the given stride, declared
// size and layout.
DecodeJob Job(Target* t, int32_t stride, uint64_t size, int32_t mode = RedFirstStraight) {
  DecodeJob job;
  WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
  job.OutputMode = mode;
  job.PixelTarget = t->bytes.data();
  job.RowStride = stride;
  job.TargetSize = size;
  return job;
}

struct JobCase {
  const char* what;
  int32_t stride;
  uint64_t size;
  int32_t mode;
  // Copied into CallerOwnsPixels; 0 asks the decoder to own the pixels.
  int32_t owns;
  int status;
};

// Jobs that cannot hold a 45 x 21 frame, or are malformed, are refused
// before anything is written.
TEST(Decode, RefusedJobs) {
  const Bytes file = ReadFile(kData / "webp" / "lossless__palette_3_45x21.webp");
  // Tight rows: 45 * 4 = 180 bytes per row, times 21 rows, is 3780 bytes.
  const uint64_t packed = 45 * 4 * 21;
  // The padded-stride case gives 20 full rows of 188 bytes plus 179 bytes for the last row, 3939
  // in all. The last row needs only 180 bytes, so the check must count stride * (height - 1) +
  // width * 4. The plane case keeps a stride of 0 yet expects Unsupported, not BadArgument.
  const JobCase cases[] = {
      {"stride below width * 4", 45 * 4 - 1, packed * 2, RedFirstStraight, 1, BitstreamTargetTooSmall},
      {"target one byte short", 45 * 4, packed - 1, RedFirstStraight, 1, BitstreamTargetTooSmall},
      {"padded stride, short last row", 45 * 4 + 8, (45 * 4 + 8) * 20 + 45 * 4 - 1,
       RedFirstStraight, 1, BitstreamTargetTooSmall},
      {"negative stride", -45 * 4, packed, RedFirstStraight, 1, BitstreamBadArgument},
      {"zero stride", 0, packed, RedFirstStraight, 1, BitstreamBadArgument},
      {"unknown layout", 45 * 4, packed, 2, 1, BitstreamBadArgument},
      {"decoder-owned pixels", 45 * 4, packed, RedFirstStraight, 0, BitstreamBadArgument},
      {"planes of a lossless frame", 0, packed, YuvPlanes, 1, BitstreamUnsupported},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer is twice the tight size, so a write past a too-small declared size still lands in
    // guarded memory and is caught by Untouched.
    Target t(packed * 2);
    DecodeJob job = Job(&t, c.stride, c.size, c.mode);
    job.CallerOwnsPixels = c.owns;
    EXPECT_EQ(WebPDecode(file.data(), file.size(), &job), c.status);
    EXPECT_TRUE(t.Untouched());
  }
  Target t(packed);
  DecodeJob job = Job(&t, 45 * 4, packed);
  job.PixelTarget = nullptr;
  // A null target, null input and null job are each refused.
  EXPECT_EQ(WebPDecode(file.data(), file.size(), &job), BitstreamBadArgument);
  EXPECT_EQ(WebPDecode(nullptr, 10, &job), BitstreamBadArgument);
  EXPECT_EQ(WebPDecode(file.data(), file.size(), nullptr), BitstreamBadArgument);
}

TEST(Decode, RefusedInputs) {
  const Bytes anim = ReadFile(kData / "webp-anim" / "anim_far_offsets_300x200.webp");
  const Bytes still = ReadFile(kData / "webp" / "lossless__palette_3_45x21.webp");
  Target t(45 * 4 * 21);
  DecodeJob job = Job(&t, 45 * 4, t.bytes.size());
  // The still decoder refuses animations.
  EXPECT_EQ(WebPDecode(anim.data(), anim.size(), &job), BitstreamUnsupported);
  // A chunk whose bytes end before its size says, and a whole file cut
  // short, are refused before anything is written.
  const Bytes cut_chunk(still.begin() + 12, still.end() - 1);
  // The chunk form without its last byte: the chunk's size field then promises one byte more than
  // arrived.
  EXPECT_EQ(WebPDecode(cut_chunk.data(), cut_chunk.size(), &job), BitstreamTruncated);
  const Bytes cut_file(still.begin(), still.end() - 1);
  // Only a failure is required for the cut file, whichever status it is.
  EXPECT_NE(WebPDecode(cut_file.data(), cut_file.size(), &job), BitstreamOk);
  // Checked once after all three refusals, so none of them may have written to the target.
  EXPECT_TRUE(t.Untouched());
}

// The same frame reaches the decoders from every payload form: the whole
// file, the frame payload (ALPH chunk and image chunk, or the image chunk)
// and, for lossless, the bare bitstream. Rows go out at a padded stride
// and the padding stays untouched.
TEST(Decode, EveryPayloadFormGivesTheSamePixels) {
  const char* names[] = {"lossless__palette_3_45x21.webp", "extended__alph_raw_filter2_45x33.webp",
                         "extended__ext_lossless_alpha_40x30.webp", "extended__bare_vp8l_19x7.bin",
                         "lossy__scalebits_37x29.webp"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(kData / "webp" / name);
    const Expect e = ReadExpect(kData / "webp" / (std::string(name) + ".expect"));
    // Frame payload: the ALPH or image chunk after the VP8X chunk, or the
    // image chunk of a simple file.
    std::vector<Bytes> forms = {file};
    dovrin::RiffHeader riff;
    if (dovrin::ReadRiffHeader(file, &riff) == dovrin::RiffForm::kWebP) {
      dovrin::ChunkWalker chunks(file, dovrin::kRiffHeaderSize, file.size());
      dovrin::ChunkHeader chunk;
      ASSERT_TRUE(chunks.Next(&chunk));
      if (chunk.Is(dovrin::kTagVp8x)) {
        // For an extended file the next chunk is ALPH or the image chunk, and the frame payload
        // starts there.
        ASSERT_TRUE(chunks.Next(&chunk));  // the frame begins after the VP8X chunk
      }
      forms.emplace_back(file.begin() + static_cast<ptrdiff_t>(chunk.at), file.end());
      if (chunk.Is(dovrin::kTagVp8l)) {
        // For VP8L, the payload after the chunk header is the bare bitstream.
        forms.emplace_back(file.begin() + static_cast<ptrdiff_t>(chunk.PayloadAt()), file.end());
      }
    }
    // 12 spare bytes per row, which must keep their guard value after the decode.
    const int32_t stride = e.width * 4 + 12;
    for (const Bytes& form : forms) {
      Target t(static_cast<size_t>(stride) * e.height);
      DecodeJob job = Job(&t, stride, t.bytes.size());
      ASSERT_EQ(WebPDecode(form.data(), form.size(), &job), BitstreamOk) << form.size();
      Bytes packed;
      for (int y = 0; y < e.height; ++y) {
        const uint8_t* row = t.bytes.data() + static_cast<size_t>(y) * stride;
        packed.insert(packed.end(), row, row + e.width * 4);
        for (int i = e.width * 4; i < stride; ++i) ASSERT_EQ(row[i], 0xCD);
      }
      // Only the packed rows are hashed, so the stride padding does not affect the comparison.
      EXPECT_EQ(testing_sha256::Sha256Hex(packed.data(), packed.size()), e.rgba_sha256);
    }
  }
}

}  // namespace
