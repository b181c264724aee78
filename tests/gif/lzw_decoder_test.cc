// LZW decoding: hand-built code streams for the rules that matter, and a
// differential check of the decoder against a plain stack-per-code model
// on random (often defective) streams cut into random lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gif_codec.h"

namespace {

// ---- Building streams -----------------------------------------------------

// Packs codes least significant bit first, widths chosen by the caller.
class CodeWriter {
 public:
  void Put(int code, int width) {
    bits_ |= static_cast<uint64_t>(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  std::vector<uint8_t> Finish() {
    if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(bits_));
    count_ = 0;
    bits_ = 0;
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Codes with the decoder's width rule applied (clear codes restart it).
std::vector<uint8_t> PackCodes(int depth, const std::vector<int>& codes) {
  CodeWriter w;
  const int clear = 1 << depth;
  int next = clear + 2;
  int width = depth + 1;
  int limit = 1 << width;
  for (int code : codes) {
    w.Put(code, width);
    if (next <= 4096) {
      ++next;
      if (width < 12 && next > limit) {
        limit <<= 1;
        ++width;
      }
    }
    if (code == clear) {
      next = clear + 2;
      width = depth + 1;
      limit = 1 << width;
    }
  }
  return w.Finish();
}

// A whole GIF with one image of w x h whose data is `data` cut into
// sub-blocks of the given sizes (the last size repeats).
std::vector<uint8_t> MakeGif(int w, int h, int depth, const std::vector<uint8_t>& data,
                             std::vector<int> block_sizes = {255}, bool terminate = true) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0};
  g[6] = static_cast<uint8_t>(w);
  g[7] = static_cast<uint8_t>(w >> 8);
  g[8] = static_cast<uint8_t>(h);
  g[9] = static_cast<uint8_t>(h >> 8);
  const uint8_t desc[] = {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                          static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 0};
  for (uint8_t byte : desc) g.push_back(byte);
  g.push_back(static_cast<uint8_t>(depth));
  size_t pos = 0;
  size_t k = 0;
  while (pos < data.size()) {
    size_t n = static_cast<size_t>(block_sizes[std::min(k++, block_sizes.size() - 1)]);
    n = std::min(n, data.size() - pos);
    g.push_back(static_cast<uint8_t>(n));
    g.insert(g.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  if (terminate) g.push_back(0);
  g.push_back(0x3B);
  return g;
}

struct Memory {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

int ReadMemory(GifFile* gif, GifByte* dest, int count) {
  auto* m = static_cast<Memory*>(gif->UserContext);
  const size_t n = std::min<size_t>(static_cast<size_t>(count), m->bytes.size() - m->pos);
  memcpy(dest, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

// Opens the stream and reads up to the first image's data.
GifFile* OpenAtImage(Memory* m) {
  GifFile* gif = DGifOpen(m, ReadMemory, nullptr);
  if (gif == nullptr) return nullptr;
  GifRecordType type;
  if (DGifGetRecordType(gif, &type) != GifOk || type != GifRecordImageDesc ||
      DGifGetImageDesc(gif) != GifOk) {
    DGifCloseFile(gif, nullptr);
    return nullptr;
  }
  return gif;
}

// ---- The plain model ----------------------------------------------------

// The decoding rules done the plain way: one code at a time, every string
// traced onto a stack, the sub-block position kept in the buffer's first two
// bytes. Used as the oracle for the decoder's faster paths.
class PlainDecoder {
 public:
  PlainDecoder(const std::vector<uint8_t>& stream, size_t data_start, int depth, uint64_t pixels)
      : stream_(stream), pos_(data_start), pixels_left_(pixels) {
    buffer_[0] = 0;
    depth_ = depth;
    clear_ = 1 << depth;
    end_ = clear_ + 1;
    next_ = clear_ + 2;
    width_ = depth + 1;
    limit_ = 1 << width_;
    std::fill(std::begin(prefix_), std::end(prefix_), 4098u);
  }

  // Returns the status the line read leaves (0 for success).
  int GetLine(uint8_t* dest, int length) {
    if (length < 0 || static_cast<uint64_t>(length) > pixels_left_) return GifDecDataTooBig;
    pixels_left_ -= static_cast<uint64_t>(length);
    const int status = DecompressLine(dest, length);
    if (status != 0) return status;
    if (pixels_left_ == 0) {
      for (;;) {
        if (pos_ >= stream_.size()) return GifDecReadFailed;
        const int n = stream_[pos_++];
        if (n == 0) break;
        if (pos_ + n > stream_.size()) {
          pos_ = stream_.size();
          return GifDecReadFailed;
        }
        pos_ += static_cast<size_t>(n);
      }
    }
    return 0;
  }

  // A raw sub-block read: the length byte and the data into the buffer,
  // its bytes handed out as read (empty for the terminator).
  int GetCodeNext(std::vector<uint8_t>* block) {
    block->clear();
    if (pos_ >= stream_.size()) return GifDecReadFailed;
    const uint8_t n = stream_[pos_++];
    if (n == 0) {
      buffer_[0] = 0;
      pixels_left_ = 0;
      return 0;
    }
    buffer_[0] = n;
    const size_t got = std::min<size_t>(n, stream_.size() - pos_);
    memcpy(buffer_ + 1, stream_.data() + pos_, got);
    pos_ += got;
    if (got != n) return GifDecReadFailed;
    block->assign(buffer_, buffer_ + 1 + n);
    return 0;
  }

  size_t position() const { return pos_; }

 private:
  int NextByte(uint8_t* out) {
    if (buffer_[0] == 0) {
      if (pos_ >= stream_.size()) return GifDecReadFailed;
      buffer_[0] = stream_[pos_++];
      if (buffer_[0] == 0) return GifDecImageDefect;
      const size_t n = buffer_[0];
      if (pos_ + n > stream_.size()) {
        pos_ = stream_.size();
        return GifDecReadFailed;
      }
      memcpy(buffer_ + 1, stream_.data() + pos_, n);
      pos_ += n;
      *out = buffer_[1];
      buffer_[1] = 2;
      buffer_[0]--;
    } else {
      *out = buffer_[buffer_[1]];
      buffer_[1]++;
      buffer_[0]--;
    }
    return 0;
  }

  int Input(int* code) {
    if (width_ > 12) return GifDecImageDefect;
    while (bit_count_ < width_) {
      uint8_t b;
      if (int st = NextByte(&b)) return st;
      bits_ |= static_cast<uint64_t>(b) << bit_count_;
      bit_count_ += 8;
    }
    *code = static_cast<int>(bits_ & ((1u << width_) - 1));
    bits_ >>= width_;
    bit_count_ -= width_;
    if (next_ <= 4096) {
      ++next_;
      if (width_ < 12 && next_ > limit_) {
        limit_ <<= 1;
        ++width_;
      }
    }
    return 0;
  }

  int Root(int code) const {
    for (int i = 0; i < 4096 && code > clear_; ++i) {
      if (code > 4095) return 4098;
      code = static_cast<int>(prefix_[code]);
    }
    return code;
  }

  int DecompressLine(uint8_t* dest, int count) {
    int sp = stack_depth_;
    int last = previous_;
    int i = 0;
    while (sp > 0 && i < count) dest[i++] = stack_[--sp];
    while (i < count) {
      int x;
      if (int st = Input(&x)) return st;
      if (x == end_) return GifDecEofTooSoon;
      if (x == clear_) {
        std::fill(std::begin(prefix_), std::end(prefix_), 4098u);
        next_ = end_ + 1;
        width_ = depth_ + 1;
        limit_ = 1 << width_;
        last = 4098;
        continue;
      }
      if (x < clear_) {
        dest[i++] = static_cast<uint8_t>(x);
      } else {
        int p;
        if (prefix_[x] == 4098u) {
          const int r = x == next_ - 2 ? Root(last) : Root(x);
          stack_[sp++] = static_cast<uint8_t>(r);
          suffix_[next_ - 2] = static_cast<uint8_t>(r);
          p = last;
        } else {
          p = x;
        }
        while (sp <= 4094 && p > clear_) {
          if (p > 4095) return GifDecImageDefect;
          stack_[sp++] = suffix_[p];
          p = static_cast<int>(prefix_[p]);
        }
        if (sp > 4094 || p > 4095) return GifDecImageDefect;
        stack_[sp++] = static_cast<uint8_t>(p);
        while (sp > 0 && i < count) dest[i++] = stack_[--sp];
      }
      if (last != 4098 && next_ <= 4097 && prefix_[next_ - 2] == 4098u) {
        prefix_[next_ - 2] = static_cast<uint32_t>(last);
        suffix_[next_ - 2] = static_cast<uint8_t>(x == next_ - 2 ? Root(last) : Root(x));
      }
      last = x;
    }
    previous_ = last;
    stack_depth_ = sp;
    return 0;
  }

  const std::vector<uint8_t>& stream_;
  size_t pos_;
  uint64_t pixels_left_;
  uint8_t buffer_[256] = {};
  int depth_, clear_, end_, next_, width_, limit_;
  int previous_ = 4098;
  int stack_depth_ = 0;
  int bit_count_ = 0;
  uint64_t bits_ = 0;
  uint8_t stack_[4095] = {};
  uint8_t suffix_[4096] = {};
  uint32_t prefix_[4096];
};

// ---- Hand-built cases ---------------------------------------------------

struct LineCase {
  const char* name;
  int depth;
  int width, height;
  std::vector<int> codes;
  std::vector<int> lines;  // lengths of the successive DGifGetLine calls
  std::vector<uint8_t> pixels;  // expected pixels when every line succeeds
  int status;  // status of the last line read (GifSucceeded when all pass)
};

const LineCase kLineCases[] = {
    {"clear first", 2, 4, 1, {4, 1, 1, 2, 3, 5}, {4}, {1, 1, 2, 3}, GifSucceeded},
    {"no initial clear", 2, 4, 1, {1, 1, 2, 3, 5}, {4}, {1, 1, 2, 3}, GifSucceeded},
    // Code 6 is being defined by itself: previous string plus its first pixel.
    {"code defined by itself", 2, 3, 1, {4, 1, 6, 5}, {3}, {1, 1, 1}, GifSucceeded},
    // 6 = "1 2", 7 = "2 3", 8 = "3 1", 9 = "1 2 2", 10 = "2 3 1": lines of
    // 5, 4 and 4 pixels cut the strings of 9 and 10, and each next line
    // starts with the pixels left over.
    {"strings across lines", 2, 13, 1, {4, 1, 2, 3, 6, 7, 9, 10, 5}, {5, 4, 4},
     {1, 2, 3, 1, 2, 2, 3, 1, 2, 2, 2, 3, 1}, GifSucceeded},
    {"length zero means width", 2, 3, 2, {4, 2, 2, 2, 3, 3, 3, 5}, {0, 0}, {2, 2, 2, 3, 3, 3},
     GifSucceeded},
    {"end code too soon", 2, 4, 1, {4, 1, 5}, {4}, {}, GifDecEofTooSoon},
    // Right after a clear the previous code is unknown: tracing fails.
    {"undefined after clear", 2, 4, 1, {4, 7, 5}, {4}, {}, GifDecImageDefect},
    // Later, an undefined code above the next entry gives the previous
    // string followed by pixel 2, and does not fail by itself.
    {"undefined later", 2, 6, 1, {4, 1, 0, 2, 3, 14, 5}, {6}, {1, 0, 2, 3, 3, 2}, GifSucceeded},
};

TEST(LzwDecoder, HandBuiltLines) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    Memory m;
    m.bytes = MakeGif(c.width, c.height, c.depth, PackCodes(c.depth, c.codes));
    GifFile* gif = OpenAtImage(&m);
    ASSERT_NE(gif, nullptr);
    std::vector<uint8_t> got;
    int result = GifOk;
    for (int length : c.lines) {
      std::vector<uint8_t> line(static_cast<size_t>(length == 0 ? c.width : length));
      result = DGifGetLine(gif, line.data(), length);
      if (result != GifOk) break;
      got.insert(got.end(), line.begin(), line.end());
    }
    if (c.status == GifSucceeded) {
      EXPECT_EQ(result, GifOk) << GifErrorString(gif->ErrorCode);
      EXPECT_EQ(got, c.pixels);
      GifRecordType type;
      EXPECT_EQ(DGifGetRecordType(gif, &type), GifOk);
      EXPECT_EQ(type, GifRecordTerminate);
    } else {
      EXPECT_EQ(result, GifFail);
      EXPECT_EQ(gif->ErrorCode, c.status);
    }
    DGifCloseFile(gif, nullptr);
  }
}

TEST(LzwDecoder, SubBlockDefects) {
  const std::vector<uint8_t> data = PackCodes(2, {4, 1, 1, 2, 3, 1, 1, 2, 3, 5});
  {
    SCOPED_TRACE("terminator while bits are needed");
    Memory m;
    m.bytes = MakeGif(8, 1, 2, std::vector<uint8_t>(data.begin(), data.begin() + 1));
    GifFile* gif = OpenAtImage(&m);
    ASSERT_NE(gif, nullptr);
    GifByte line[8];
    EXPECT_EQ(DGifGetLine(gif, line, 8), GifFail);
    EXPECT_EQ(gif->ErrorCode, GifDecImageDefect);
    DGifCloseFile(gif, nullptr);
  }
  {
    SCOPED_TRACE("stream ends inside a sub-block");
    Memory m;
    m.bytes = MakeGif(8, 1, 2, data);
    m.bytes.resize(m.bytes.size() - 4);
    GifFile* gif = OpenAtImage(&m);
    ASSERT_NE(gif, nullptr);
    GifByte line[8];
    EXPECT_EQ(DGifGetLine(gif, line, 8), GifFail);
    EXPECT_EQ(gif->ErrorCode, GifDecReadFailed);
    DGifCloseFile(gif, nullptr);
  }
}

TEST(LzwDecoder, LineLengthChecks) {
  Memory m;
  m.bytes = MakeGif(4, 1, 2, PackCodes(2, {4, 1, 1, 2, 3, 5, 0, 0}), {2, 1});
  GifFile* gif = OpenAtImage(&m);
  ASSERT_NE(gif, nullptr);
  GifByte line[8] = {};
  const size_t before = m.pos;
  EXPECT_EQ(DGifGetLine(gif, line, 5), GifFail);
  EXPECT_EQ(gif->ErrorCode, GifDecDataTooBig);
  EXPECT_EQ(DGifGetLine(gif, line, -1), GifFail);
  gif->ErrorCode = GifSucceeded;
  EXPECT_EQ(DGifGetLine(gif, nullptr, 2), GifFail);
  EXPECT_EQ(gif->ErrorCode, GifDecDataTooBig) << "a failure without a status";
  EXPECT_EQ(m.pos, before) << "a refused request consumes nothing";
  // Exactly the pixels left: the data after the end code, spread over more
  // sub-blocks, is skipped through the terminator.
  ASSERT_EQ(DGifGetLine(gif, line, 4), GifOk);
  EXPECT_EQ(std::vector<uint8_t>(line, line + 4), (std::vector<uint8_t>{1, 1, 2, 3}));
  GifRecordType type;
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  EXPECT_EQ(type, GifRecordTerminate);
  DGifCloseFile(gif, nullptr);
}

TEST(LzwDecoder, PixelReadsHandThePixelBack) {
  Memory m;
  m.bytes = MakeGif(3, 1, 2, PackCodes(2, {4, 1, 6, 5}));
  GifFile* gif = OpenAtImage(&m);
  ASSERT_NE(gif, nullptr);
  for (int i = 0; i < 3; ++i) {
    GifByte pixel = 0xAA;
    ASSERT_EQ(DGifGetPixel(gif, &pixel), GifOk);
    EXPECT_EQ(pixel, 1);
  }
  GifByte pixel = 0;
  EXPECT_EQ(DGifGetPixel(gif, &pixel), GifFail);
  EXPECT_EQ(gif->ErrorCode, GifDecDataTooBig);
  GifRecordType type;
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  EXPECT_EQ(type, GifRecordTerminate);
  DGifCloseFile(gif, nullptr);
}

// With minimum code size 8, the code that defines entry 511 is still 9
// bits wide and the next one 10; after entry 4095 codes stay 12 bits and
// define nothing until a clear code.
TEST(LzwDecoder, CodeWidthGrowthAndFullTable) {
  std::vector<int> codes = {256};
  // Each pixel code after the first defines one entry: 258, 259, ...
  const int defining = 4095 - 258 + 1;
  for (int i = 0; i <= defining; ++i) codes.push_back(i % 7);
  // The table is full: 4095 is "5 6" (defined by the last two codes), and
  // a code of 4095 still decodes with 12 bits.
  codes.push_back(4095);
  codes.push_back(3);
  codes.push_back(257);
  std::vector<uint8_t> pixels;
  for (int i = 0; i <= defining; ++i) pixels.push_back(static_cast<uint8_t>(i % 7));
  const int last_pixel = defining % 7;
  pixels.push_back(static_cast<uint8_t>((last_pixel + 6) % 7));
  pixels.push_back(static_cast<uint8_t>(last_pixel));
  pixels.push_back(3);
  Memory m;
  m.bytes = MakeGif(static_cast<int>(pixels.size()), 1, 8, PackCodes(8, codes));
  GifFile* gif = OpenAtImage(&m);
  ASSERT_NE(gif, nullptr);
  std::vector<uint8_t> got(pixels.size());
  ASSERT_EQ(DGifGetLine(gif, got.data(), static_cast<int>(got.size())), GifOk)
      << GifErrorString(gif->ErrorCode);
  EXPECT_EQ(got, pixels);
  DGifCloseFile(gif, nullptr);

  // Bare codes agree on where the width changes.
  Memory again;
  again.bytes = m.bytes;
  gif = OpenAtImage(&again);
  ASSERT_NE(gif, nullptr);
  std::vector<int> read;
  int code = 0;
  do {
    ASSERT_EQ(DGifGetLZCodes(gif, &code), GifOk);
    read.push_back(code);
  } while (code != -1 && read.size() < codes.size() + 2);
  codes.back() = -1;  // the end code is reported as -1
  EXPECT_EQ(read, codes);
  GifRecordType type;
  ASSERT_EQ(DGifGetRecordType(gif, &type), GifOk);
  EXPECT_EQ(type, GifRecordTerminate);
  DGifCloseFile(gif, nullptr);
}

TEST(LzwDecoder, RawCodeBlocks) {
  const std::vector<uint8_t> data = PackCodes(2, {4, 1, 1, 2, 3, 5});
  Memory m;
  m.bytes = MakeGif(4, 1, 2, data, {1});
  GifFile* gif = OpenAtImage(&m);
  ASSERT_NE(gif, nullptr);
  int code_size = 0;
  GifByte* block = nullptr;
  ASSERT_EQ(DGifGetCode(gif, &code_size, &block), GifOk);
  EXPECT_EQ(code_size, 2);
  std::vector<uint8_t> copied;
  while (block != nullptr) {
    ASSERT_EQ(block[0], 1);
    copied.push_back(block[1]);
    ASSERT_EQ(DGifGetCodeNext(gif, &block), GifOk);
  }
  EXPECT_EQ(copied, data);
  GifByte pixel;
  EXPECT_EQ(DGifGetPixel(gif, &pixel), GifFail) << "the terminator leaves no pixels";
  EXPECT_EQ(gif->ErrorCode, GifDecDataTooBig);
  DGifCloseFile(gif, nullptr);
}

// Decoding takes bytes of the current sub-block only as code bits are
// needed, so a raw read in the middle of an image takes the next sub-block
// from the stream, and decoding then goes on from the bits and buffer
// position that one-byte-at-a-time reading leaves. A reader that took
// bytes ahead would carry other bits past the raw read (and here fail with
// an early end code instead of giving pixel 1).
TEST(LzwDecoder, RawReadInsideAnImage) {
  Memory m;
  m.bytes = {'G', 'I', 'F', '8', '9', 'a',
             0x08, 0x00, 0x01, 0x00,  // screen 8x1
             0x80, 0x00, 0x00,        // a 2-entry global map follows
             0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
             0x2C, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00,  // 8x1 at 0,0
             0x02,                                                        // code size 2
             0x0C, 0x8C, 0x06, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
             0x02, 0x02, 0x01,  // the sub-block the raw read takes
             0x00, 0x3B};
  GifFile* gif = OpenAtImage(&m);
  ASSERT_NE(gif, nullptr);
  PlainDecoder plain(m.bytes, m.pos, 2, 8);
  GifByte px[8] = {};
  uint8_t want[8] = {};
  ASSERT_EQ(DGifGetLine(gif, px, 4), GifOk);
  ASSERT_EQ(plain.GetLine(want, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{1, 2, 3, 0}));
  GifByte* block = nullptr;
  std::vector<uint8_t> plain_block;
  ASSERT_EQ(DGifGetCodeNext(gif, &block), GifOk);
  ASSERT_EQ(plain.GetCodeNext(&plain_block), 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 3), (std::vector<uint8_t>{2, 2, 1}));
  EXPECT_EQ(plain_block, (std::vector<uint8_t>{2, 2, 1}));
  ASSERT_EQ(plain.GetLine(want + 4, 1), 0);
  ASSERT_EQ(DGifGetLine(gif, px + 4, 1), GifOk) << GifErrorString(gif->ErrorCode);
  EXPECT_EQ(px[4], 1);
  EXPECT_EQ(want[4], 1);
  EXPECT_EQ(m.pos, plain.position());
  DGifCloseFile(gif, nullptr);
}

// ---- Differential check -------------------------------------------------

// Random code streams: mostly valid strings, with a sprinkling of clear
// codes, undefined codes, early end codes and odd sub-block sizes. Both
// decoders read the same lines, some streams with raw sub-block reads at
// random points between them; pixels, sub-blocks, statuses and the stream
// position must agree at every step.
TEST(LzwDecoder, AgreesWithPlainModel) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    const int depth = 2 + static_cast<int>(rng() % 7);
    const int clear = 1 << depth;
    const int width = 1 + static_cast<int>(rng() % 300);
    const int height = 1 + static_cast<int>(rng() % 40);
    const int defect_rate = static_cast<int>(rng() % 4);  // 0: a clean stream
    std::vector<int> codes;
    if (rng() % 2) codes.push_back(clear);
    int next = clear + 2;
    int total = 0;
    const int wanted = width * height;
    while (total < wanted + 10) {
      const int r = static_cast<int>(rng() % 1000);
      int code;
      if (defect_rate > 0 && r < 3 * defect_rate) {
        code = static_cast<int>(rng() % 4096) & ((1 << std::min(12, depth + 1 + (next >> 9))) - 1);
      } else if (r < 15) {
        code = clear;
      } else if (r < 500 && next > clear + 3) {
        code = clear + 2 + static_cast<int>(rng() % static_cast<unsigned>(next - clear - 2));
      } else {
        code = static_cast<int>(rng() % static_cast<unsigned>(clear));
      }
      if (defect_rate == 0 && code > clear && code >= next - 1) code = 0;
      if (code == clear + 1 && defect_rate == 0) code = 0;
      codes.push_back(code);
      if (code == clear) {
        next = clear + 2;
      } else if (next < 4096) {
        ++next;
      }
      total += 3;  // a rough count of pixels; surplus codes are fine
    }
    codes.push_back(clear + 1);
    std::vector<int> blocks = {1 + static_cast<int>(rng() % 255)};
    if (rng() % 3 == 0) blocks = {1, 2, 3, 255, 7};
    Memory m;
    m.bytes = MakeGif(width, height, depth, PackCodes(depth, codes), blocks);
    GifFile* gif = OpenAtImage(&m);
    ASSERT_NE(gif, nullptr);
    PlainDecoder plain(m.bytes, m.pos, depth, static_cast<uint64_t>(wanted));
    std::vector<uint8_t> ours(static_cast<size_t>(wanted) + 1, 0);
    std::vector<uint8_t> theirs(ours.size(), 0);
    int done = 0;
    const bool whole = rng() % 2 == 0;
    // Every third stream also takes raw sub-blocks between line reads.
    const bool mixed = round % 3 == 2;
    while (done < wanted) {
      if (mixed && rng() % 4 == 0) {
        GifByte* block = nullptr;
        std::vector<uint8_t> plain_block;
        const int result = DGifGetCodeNext(gif, &block);
        const int status = plain.GetCodeNext(&plain_block);
        ASSERT_EQ(result == GifOk ? 0 : gif->ErrorCode, status) << "raw read at pixel " << done;
        ASSERT_EQ(m.pos, plain.position());
        if (status != 0) break;
        if (block == nullptr) {
          ASSERT_TRUE(plain_block.empty());
          break;  // the terminator: no pixel is left on either side
        }
        ASSERT_EQ(std::vector<uint8_t>(block, block + 1 + block[0]), plain_block);
        continue;
      }
      const int n = whole ? wanted - done
                          : std::min(wanted - done, 1 + static_cast<int>(rng() % (2 * width)));
      const int result = DGifGetLine(gif, &ours[static_cast<size_t>(done)], n);
      const int status = plain.GetLine(&theirs[static_cast<size_t>(done)], n);
      ASSERT_EQ(result == GifOk ? 0 : gif->ErrorCode, status) << "at pixel " << done;
      ASSERT_EQ(m.pos, plain.position());
      if (status != 0) break;
      ASSERT_TRUE(std::equal(ours.begin(), ours.begin() + done + n, theirs.begin()))
          << "at pixel " << done;
      done += n;
    }
    DGifCloseFile(gif, nullptr);
  }
}

}  // namespace
