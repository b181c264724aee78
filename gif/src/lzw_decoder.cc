// LZW decoding of image data: pixels by line or one at a time, raw
// sub-blocks and bare codes.
//
// The code table keeps, besides each code's prefix and suffix, the length
// and first pixel of every well-formed string and where it was last written
// in the caller's buffer. That lets a string be copied from earlier output
// (or written backwards straight into the destination) instead of being
// traced onto the stack and popped pixel by pixel. Whenever a shortcut's
// result could differ from the plain trace - an undefined or malformed
// code, a string that does not fit the line, a table whose strings changed
// after they were written - the code goes through the plain trace, so the
// pixels, statuses and stream position are those of the plain algorithm.
#include <cstring>

#include "dgif_internal.h"
#include "gif_codec.h"
#include "gif_state.h"

namespace quillet {
namespace {

static_assert(LzwMaxCode + 1 == 4096, "codes are at most 12 bits");

constexpr int kTableSize = LzwMaxCode + 1;
constexpr uint32_t kNoOrigin = 0xFFFFFFFFu;
// The longest string one code may produce: the stack holds 4095 pixels.
constexpr int kMaxString = LzwMaxCode;

constexpr uint16_t kCodeMasks[13] = {0,   1,   3,   7,    15,   31,  63,
                                     127, 255, 511, 1023, 2047, 4095};

void UndefineAll(GifCodecState* s) {
  for (GifLzwEntry& e : s->Table) e.Prefix = LzwNoSuchCode;
  s->Tainted = false;
}

// The first pixel of a code's string by walking prefixes; bounded so that
// a cyclic table cannot loop. Undefined links give LzwNoSuchCode.
int RootPixel(const GifCodecState* s, int code, int clear_code) {
  for (int steps = 0; steps < kTableSize && code > clear_code; ++steps) {
    if (code > LzwMaxCode) return LzwNoSuchCode;
    code = s->Table[code].Prefix;
  }
  return code;
}

// The sub-block reader. Buffer[0] counts the data bytes of the current
// sub-block not yet taken and Buffer[1] indexes the next one; the pair is
// the whole position, so raw reads and decoding can follow each other.
// Bytes are taken from the sub-block already read, several at a time, but
// a new sub-block is read only when code bits are actually needed.
struct BitReader {
  GifFile* gif;
  GifByte* buffer;
  uint64_t bits;
  int count;
  int left;  // Buffer[0]
  int pos;   // Buffer[1], kept unwrapped while the sub-block is sane

  explicit BitReader(GifFile* g)
      : gif(g),
        buffer(g->Internal->Buffer),
        bits(g->Internal->BitBuffer),
        count(g->Internal->BitCount),
        left(g->Internal->Buffer[0]),
        pos(g->Internal->Buffer[1]) {}

  void Save() {
    GifCodecState* s = gif->Internal;
    s->BitBuffer = bits;
    s->BitCount = count;
    buffer[0] = static_cast<GifByte>(left);
    buffer[1] = static_cast<GifByte>(pos);
  }

  // One byte the plain way: fetch a sub-block when none is held. Also
  // serves positions left by raw reads, where the index may wrap.
  bool NextByte(GifByte* out) {
    if (left == 0) {
      if (quillet::GifPullBytes(gif, buffer, 1) != 1) return Fail(GifDecReadFailed);
      // A terminator cannot come while code bits are still needed.
      if (buffer[0] == 0) return Fail(GifDecImageDefect);
      const int length = buffer[0];
      if (quillet::GifPullBytes(gif, buffer + 1, length) != length) return Fail(GifDecReadFailed);
      *out = buffer[1];
      pos = 2;
      left = length - 1;
      return true;
    }
    buffer[0] = static_cast<GifByte>(left);
    buffer[1] = static_cast<GifByte>(pos);
    *out = buffer[buffer[1]];
    pos = static_cast<GifByte>(buffer[1] + 1);
    left = buffer[0] - 1;
    return true;
  }

  bool Fail(int status) {
    gif->ErrorCode = status;
    return false;
  }

  // Ensures at least `need` (at most 12) bits are held.
  bool Fill(int need) {
    while (count < need) {
      if (left >= 8 && pos >= 2 && pos + 8 <= 256) {
        uint64_t word;
        memcpy(&word, buffer + pos, 8);  // little-endian host
        const int take = (63 - count) >> 3;
        bits |= (word & (~uint64_t{0} >> (64 - 8 * take))) << count;
        count += 8 * take;
        pos += take;
        left -= take;
      } else {
        GifByte byte;
        if (!NextByte(&byte)) return false;
        bits |= uint64_t{byte} << count;
        count += 8;
      }
    }
    return true;
  }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bit reader assumes little-endian");

// Code-width growth after every code read, clear and end codes included:
// NextCode stops at 4097 and the width at 12, so a full table keeps 12-bit
// codes until a clear code.
inline void AdvanceCode(int& next_code, int& width, int& limit) {
  if (next_code <= LzwMaxCode + 1) {
    ++next_code;
    if (width < 12 && next_code > limit) {
      limit <<= 1;
      ++width;
    }
  }
}

// Reads one code with the state's width, for the bare-code interface.
bool ReadCode(GifFile* gif, int* code) {
  GifCodecState* s = gif->Internal;
  if (s->CodeWidth > 12) return DecFail(gif, GifDecImageDefect), false;
  BitReader in(gif);
  const bool ok = in.Fill(s->CodeWidth);
  if (ok) {
    *code = static_cast<int>(in.bits & kCodeMasks[s->CodeWidth]);
    in.bits >>= s->CodeWidth;
    in.count -= s->CodeWidth;
    AdvanceCode(s->NextCode, s->CodeWidth, s->CodeLimit);
  }
  in.Save();
  return ok;
}

// Length of a code's string when it is known to be well formed, else 0.
inline int KnownLength(const GifCodecState* s, int code, int clear_code) {
  if (code < clear_code) return 1;
  if (code > LzwMaxCode) return 0;
  const GifLzwEntry& e = s->Table[code];
  return e.Prefix == LzwNoSuchCode ? 0 : e.Length;
}

inline int KnownFirst(const GifCodecState* s, int code, int clear_code) {
  return code < clear_code ? code : s->Table[code].First;
}

// Writes a well-formed string of `length` pixels backwards from its last
// pixel; the walk is bounded by the length, and masked indices keep even a
// broken table inside the array.
inline void WalkString(const GifCodecState* s, int code, int length, GifByte* out) {
  for (int n = length - 1; n > 0; --n) {
    const GifLzwEntry& e = s->Table[code & LzwMaxCode];
    out[n] = e.Suffix;
    code = e.Prefix;
  }
  out[0] = static_cast<GifByte>(code);
}

// Copies `length` bytes forwards from `src` to `dst` (src < dst), which may
// overlap: a string whose source ends where it is being written repeats.
inline void CopyString(GifByte* dst, const GifByte* src, int length, size_t room) {
  const size_t distance = static_cast<size_t>(dst - src);
  if (distance >= 8 && static_cast<size_t>(length) + 8 <= room) {
    for (int n = 0; n < length; n += 8) {
      uint64_t chunk;
      memcpy(&chunk, src + n, 8);
      memcpy(dst + n, &chunk, 8);
    }
  } else {
    for (int n = 0; n < length; ++n) dst[n] = src[n];
  }
}

// The plain path for one code X above the end code, with an empty stack:
// trace its string onto the stack (an undefined code gets a root pixel
// first) and deliver what fits. Returns false with a status on a defect.
bool TraceCode(GifFile* gif, int x, int last, int next_code, GifByte* dest, size_t* i,
               size_t count, int* sp_out) {
  GifCodecState* s = gif->Internal;
  const int clear_code = s->ClearCode;
  int sp = 0;
  int p;
  if (s->Table[x].Prefix == LzwNoSuchCode) {
    const int root = x == next_code - 2 ? RootPixel(s, last, clear_code)
                                        : RootPixel(s, x, clear_code);
    s->Stack[sp++] = static_cast<GifByte>(root);
    GifLzwEntry& slot = s->Table[next_code - 2];
    // Changing the last pixel of a defined string makes every copy of it
    // written so far stale.
    if (slot.Prefix != LzwNoSuchCode) s->Tainted = true;
    slot.Suffix = static_cast<GifByte>(root);
    p = last;
  } else {
    p = x;
  }
  while (sp <= kMaxString - 1 && p > clear_code) {
    if (p > LzwMaxCode) return DecFail(gif, GifDecImageDefect), false;
    s->Stack[sp++] = s->Table[p].Suffix;
    p = s->Table[p].Prefix;
  }
  if (sp > kMaxString - 1 || p > LzwMaxCode) return DecFail(gif, GifDecImageDefect), false;
  s->Stack[sp++] = static_cast<GifByte>(p);
  while (sp > 0 && *i < count) dest[(*i)++] = s->Stack[--sp];
  *sp_out = sp;
  return true;
}

// Decodes the next `count` pixels of the image into `dest`.
//
// Loop state: `in` holds the bit buffer and sub-block position; next_code,
// width and limit follow every code read; `last` is the previous code and
// `last_start` the index in dest where its string began when it was
// written whole in this call (else kNoStart); `sp` pixels of a string cut
// by the end of a line wait on the stack. Image pixel indices (base + i)
// identify where strings were written, so an origin recorded during an
// earlier call never matches this call's buffer.
bool DecompressLine(GifFile* gif, GifByte* dest, size_t count) {
  GifCodecState* s = gif->Internal;
  if (s->StackDepth > LzwMaxCode) return false;
  const uint64_t base = s->PixelsDone;
  s->PixelsDone += count;
  int sp = s->StackDepth;
  int last = s->PreviousCode;
  size_t i = 0;
  while (sp > 0 && i < count) dest[i++] = s->Stack[--sp];

  constexpr size_t kNoStart = ~size_t{0};
  const int clear_code = s->ClearCode;
  const int end_code = s->EndCode;
  int next_code = s->NextCode;
  int width = s->CodeWidth;
  int limit = s->CodeLimit;
  size_t last_start = kNoStart;
  GifLzwEntry* const table = s->Table;
  BitReader in(gif);
  bool ok = true;

  while (i < count) {
    if (width > 12) {
      ok = in.Fail(GifDecImageDefect);
      break;
    }
    if (in.count < width && !in.Fill(width)) {
      ok = false;
      break;
    }
    const int x = static_cast<int>(in.bits & kCodeMasks[width]);
    in.bits >>= width;
    in.count -= width;
    AdvanceCode(next_code, width, limit);

    if (x == end_code) {
      ok = in.Fail(GifDecEofTooSoon);
      break;
    }
    if (x == clear_code) {
      UndefineAll(s);
      next_code = end_code + 1;
      width = s->PixelDepth + 1;
      limit = 1 << width;
      last = LzwNoSuchCode;
      last_start = kNoStart;
      continue;
    }

    const size_t start = i;
    const size_t room = count - i;
    bool shortcut = false;  // the string was written whole without a trace
    if (x < clear_code) {
      dest[i++] = static_cast<GifByte>(x);
      shortcut = true;
    } else if (!s->Tainted) {
      GifLzwEntry& e = table[x];
      if (e.Prefix != LzwNoSuchCode) {
        const int length = e.Length;
        if (length != 0 && static_cast<size_t>(length) <= room) {
          const uint64_t origin = e.Origin;
          if (origin != kNoOrigin && origin >= base && origin + length <= base + i) {
            CopyString(dest + i, dest + (origin - base), length, room);
          } else {
            WalkString(s, x, length, dest + i);
          }
          e.Origin = static_cast<uint32_t>(base + i);
          i += length;
          shortcut = true;
        }
      } else if (x == next_code - 2 && last != LzwNoSuchCode) {
        // The code being defined right now: the previous string followed
        // by its own first pixel.
        const int last_length = KnownLength(s, last, clear_code);
        if (last_length != 0 && last_length < kMaxString &&
            static_cast<size_t>(last_length) + 1 <= room) {
          if (last_start != kNoStart) {
            CopyString(dest + i, dest + last_start, last_length, room);
          } else {
            WalkString(s, last, last_length, dest + i);
          }
          dest[i + last_length] = static_cast<GifByte>(KnownFirst(s, last, clear_code));
          i += last_length + 1;
          shortcut = true;
        }
      }
    }
    if (!shortcut) {
      int left_on_stack = 0;
      if (!TraceCode(gif, x, last, next_code, dest, &i, count, &left_on_stack)) {
        ok = false;
        break;
      }
      sp = left_on_stack;
    }

    // Table update: the previous string plus this string's first pixel.
    if (last != LzwNoSuchCode && next_code <= LzwMaxCode + 2) {
      const int slot_code = next_code - 2;
      GifLzwEntry& slot = table[slot_code];
      if (slot.Prefix == LzwNoSuchCode) {
        const int root_of = x == slot_code ? last : x;
        const int root_length = KnownLength(s, root_of, clear_code);
        const int root = root_length != 0 ? KnownFirst(s, root_of, clear_code)
                                           : RootPixel(s, root_of, clear_code);
        const int last_length = KnownLength(s, last, clear_code);
        slot.Prefix = static_cast<uint16_t>(last);
        slot.Suffix = static_cast<GifByte>(root);
        if (last_length != 0 && last_length < kMaxString) {
          slot.Length = static_cast<uint16_t>(last_length + 1);
          slot.First = static_cast<GifByte>(KnownFirst(s, last, clear_code));
        } else {
          slot.Length = 0;
        }
        // Where the new string already stands in this buffer: right where
        // this code's string was written when the two are the same code,
        // else as the previous string followed by this string's first pixel.
        slot.Origin = kNoOrigin;
        if (shortcut) {
          if (x == slot_code) {
            slot.Origin = static_cast<uint32_t>(base + start);
          } else if (last_start != kNoStart) {
            slot.Origin = static_cast<uint32_t>(base + last_start);
          }
        }
      }
    }
    last = x;
    last_start = sp == 0 ? start : kNoStart;
  }

  in.Save();
  s->NextCode = next_code;
  s->CodeWidth = width;
  s->CodeLimit = limit;
  if (!ok) return false;
  s->PreviousCode = last;
  s->StackDepth = sp;
  return true;
}

// Consumes the rest of the image data through its block terminator.
int SkipImageData(GifFile* gif) {
  GifByte* block = nullptr;
  do {
    if (DGifGetCodeNext(gif, &block) == GifFail) return GifFail;
  } while (block != nullptr);
  return GifOk;
}

}  // namespace

void ResetLzwDecoder(GifCodecState* s, int depth) {
  s->Buffer[0] = 0;
  s->PreviousCode = LzwNoSuchCode;
  s->StackDepth = 0;
  s->BitCount = 0;
  s->BitBuffer = 0;
  s->PixelDepth = depth;
  s->ClearCode = 1 << depth;
  s->EndCode = s->ClearCode + 1;
  s->NextCode = s->ClearCode + 2;
  s->CodeWidth = depth + 1;
  s->CodeLimit = 1 << (depth + 1);
  s->PixelsDone = 0;
  UndefineAll(s);
}

}  // namespace quillet

using quillet::DecFail;
using quillet::IsReadHandle;

namespace {

int NotReadable(GifFile* gif) {
  if (gif == nullptr || gif->Internal == nullptr) return GifFail;
  return DecFail(gif, GifDecNotReadable);
}

}  // namespace

extern "C" int DGifGetLine(GifFile* gif, GifByte* line, int length) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  GifCodecState* s = gif->Internal;
  if (length == 0) length = gif->CurrentImage.Width;
  if (length < 0 || static_cast<uint64_t>(length) > s->PixelsLeft) {
    return DecFail(gif, GifDecDataTooBig);
  }
  if (length > 0 && line == nullptr) return GifFail;
  s->PixelsLeft -= static_cast<uint64_t>(length);
  if (!quillet::DecompressLine(gif, line, static_cast<size_t>(length))) return GifFail;
  if (s->PixelsLeft == 0) return quillet::SkipImageData(gif);
  return GifOk;
}

extern "C" int DGifGetPixel(GifFile* gif, GifByte* pixel) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  GifCodecState* s = gif->Internal;
  if (s->PixelsLeft == 0) return DecFail(gif, GifDecDataTooBig);
  --s->PixelsLeft;
  // A caller that passes no byte still advances through the image.
  GifByte scratch;
  if (!quillet::DecompressLine(gif, pixel != nullptr ? pixel : &scratch, 1)) return GifFail;
  if (s->PixelsLeft == 0) return quillet::SkipImageData(gif);
  return GifOk;
}

extern "C" int DGifGetCode(GifFile* gif, int* code_size, GifByte** block) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  *code_size = gif->Internal->PixelDepth;
  return DGifGetCodeNext(gif, block);
}

extern "C" int DGifGetCodeNext(GifFile* gif, GifByte** block) {
  if (gif == nullptr || gif->Internal == nullptr) return GifFail;
  GifCodecState* s = gif->Internal;
  GifByte length;
  if (quillet::GifPullBytes(gif, &length, 1) != 1) return DecFail(gif, GifDecReadFailed);
  if (length == 0) {
    *block = nullptr;
    s->Buffer[0] = 0;
    s->PixelsLeft = 0;
    return GifOk;
  }
  *block = s->Buffer;
  s->Buffer[0] = length;
  if (quillet::GifPullBytes(gif, s->Buffer + 1, length) != length) return DecFail(gif, GifDecReadFailed);
  return GifOk;
}

extern "C" int DGifGetLZCodes(GifFile* gif, int* code) {
  if (!IsReadHandle(gif)) return NotReadable(gif);
  GifCodecState* s = gif->Internal;
  int value = 0;
  if (!quillet::ReadCode(gif, &value)) return GifFail;
  if (value == s->EndCode) {
    if (quillet::SkipImageData(gif) == GifFail) return GifFail;
    *code = -1;
    return GifOk;
  }
  if (value == s->ClearCode) {
    // Only the widths restart; the bare-code reader keeps no strings.
    s->NextCode = s->EndCode + 1;
    s->CodeWidth = s->PixelDepth + 1;
    s->CodeLimit = 1 << s->CodeWidth;
  }
  *code = value;
  return GifOk;
}
