// LZW decoding of image data: pixels by line or one at a time, raw
// sub-blocks and bare codes.
//
// The code table keeps, besides each code's prefix and suffix, the length
// and first eight pixels of every well-formed string and where it was last
// written in the caller's buffer. That lets a short string be stored in one
// write and a longer one be copied from earlier output (or written
// backwards straight into the destination) instead of being traced onto
// the stack and popped pixel by pixel. A stored string may spill up to
// seven bytes past its end, only where the line has room for them; the
// strings that follow overwrite them. Whenever a shortcut's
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

// A clear code forgets every code from the clear code up; the one-pixel
// entries below it never change within an image. Only the entries defined
// since the last clear need the work: the rest are undefined already.
void UndefineCodes(GifDecoderState* d, int clear_code) {
  for (int k = clear_code; k < d->DefinedBelow; ++k) {
    d->Table[k].Prefix = LzwNoSuchCode;
    d->Table[k].Length = 0;
  }
  d->DefinedBelow = clear_code;
  d->Tainted = false;
}

// Notes that entry `slot_code` may now be defined.
inline void NoteDefined(GifDecoderState* d, int slot_code) {
  if (slot_code >= d->DefinedBelow) d->DefinedBelow = slot_code + 1;
}

// Codes below the clear code stand for their own pixel. Their Prefix is a
// mark other than LzwNoSuchCode; traces stop before reading it.
constexpr uint16_t kRootMark = LzwFirstCode;

void InitTable(GifDecoderState* d, int clear_code) {
  for (int k = 0; k < clear_code; ++k) {
    GifLzwEntry& e = d->Table[k];
    e.Prefix = kRootMark;
    d->Suffix[k] = static_cast<GifByte>(k);
    e.Bytes = static_cast<uint64_t>(k);
    e.Length = 1;
    e.Origin = kNoOrigin;
  }
  // What the image before defined (its one-pixel entries included) is
  // below DefinedBelow; everything from there up is undefined already.
  UndefineCodes(d, clear_code);
}

// The first pixel of a code's string by walking prefixes; bounded so that
// a cyclic table cannot loop. Undefined links give LzwNoSuchCode.
int RootPixel(const GifDecoderState* d, int code, int clear_code) {
  for (int steps = 0; steps < kTableSize && code > clear_code; ++steps) {
    if (code > LzwMaxCode) return LzwNoSuchCode;
    code = d->Table[code].Prefix;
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

  // Gives back the whole bytes taken ahead of need, leaving the position a
  // reader taking one byte at a time, only while fewer bits than a code
  // wait, would have after the same codes: the bits of its last byte not
  // yet used. A raw sub-block read or a bare-code read may come next, and
  // must see the bytes as if none had been taken early. Call it only
  // between codes. Bytes taken ahead all come from the current sub-block
  // (a new one is fetched only while a code still lacks bits, and that
  // code then uses up every bit of the old one), and never its first byte,
  // so pos stays at 2 or above.
  void Settle() {
    const int ahead = count >> 3;
    pos -= ahead;
    left += ahead;
    count &= 7;
    bits &= (uint64_t{1} << count) - 1;
  }

  // One byte the plain way: fetch a sub-block when none is held. Also
  // serves positions left by raw reads, where the index may wrap.
  bool NextByte(GifByte* out) {
    if (left == 0) {
      switch (ReadSubBlock(gif, buffer)) {
        case SubBlock::Data:
          break;
        case SubBlock::End:
          // A terminator cannot come while code bits are still needed.
          return Fail(GifDecImageDefect);
        case SubBlock::ReadFailed:
          return false;
      }
      *out = buffer[1];
      pos = 2;
      left = buffer[0] - 1;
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
  __attribute__((noinline)) bool Fill(int need) {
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
    in.Settle();
  }
  in.Save();
  return ok;
}

// Writes a well-formed string of `length` pixels backwards from its last
// pixel; the walk is bounded by the length, and masked indices keep even a
// broken table inside the array.
inline void WalkString(const GifLzwEntry* __restrict table, const GifByte* __restrict suffix,
                       int code, int length, GifByte* __restrict out) {
  for (int n = length - 1; n > 0; --n) {
    code &= LzwMaxCode;
    out[n] = suffix[code];
    code = table[code].Prefix;
  }
  out[0] = static_cast<GifByte>(code);
}

// The table update after a code: entry `slot_code` becomes the previous
// code's string followed by `first`, the first pixel of the string just
// written. Its first eight pixels and length come from the previous
// entry's (`last_length` 0 when unknown, which keeps the new one unknown
// too, as does a string of the longest length); `origin` is where the new
// string already stands in the caller's buffer, if anywhere.
inline void DefineEntry(GifLzwEntry* __restrict table, GifByte* __restrict suffix,
                        int slot_code, int last, unsigned last_length, uint64_t last_bytes,
                        GifByte first, uint32_t origin) {
  GifLzwEntry& slot = table[slot_code];
  slot.Prefix = static_cast<uint16_t>(last);
  suffix[slot_code] = first;
  slot.Bytes = last_length < 8 ? last_bytes | (uint64_t{first} << (8 * last_length)) : last_bytes;
  slot.Length = last_length - 1u < kMaxString - 1u ? static_cast<uint16_t>(last_length + 1)
                                                   : uint16_t{0};
  slot.Origin = origin;
}

// The plain path for one code X other than the clear and end codes, with
// an empty stack: trace its string onto the stack (an undefined code gets a
// root pixel first) and deliver what fits. Fails with a status on a defect.
struct Traced {
  bool ok;
  size_t i;  // pixels of the line written so far
  int sp;    // pixels left on the stack
};

__attribute__((noinline)) Traced TraceCode(GifFile* gif, int x, int last, int next_code,
                                           GifByte* dest, size_t i, size_t count) {
  GifCodecState* s = gif->Internal;
  GifDecoderState* d = s->Decoder;
  const int clear_code = s->ClearCode;
  int sp = 0;
  int p;
  if (d->Table[x].Prefix == LzwNoSuchCode) {
    const int root = x == next_code - 2 ? RootPixel(d, last, clear_code)
                                        : RootPixel(d, x, clear_code);
    d->Stack[sp++] = static_cast<GifByte>(root);
    // Changing the last pixel of a defined string makes every copy of it
    // written so far stale.
    if (d->Table[next_code - 2].Prefix != LzwNoSuchCode) d->Tainted = true;
    d->Suffix[next_code - 2] = static_cast<GifByte>(root);
    p = last;
  } else {
    p = x;
  }
  while (sp <= kMaxString - 1 && p > clear_code) {
    if (p > LzwMaxCode) return DecFail(gif, GifDecImageDefect), Traced{false, i, 0};
    d->Stack[sp++] = d->Suffix[p];
    p = d->Table[p].Prefix;
  }
  if (sp > kMaxString - 1 || p > LzwMaxCode) {
    return DecFail(gif, GifDecImageDefect), Traced{false, i, 0};
  }
  d->Stack[sp++] = static_cast<GifByte>(p);
  while (sp > 0 && i < count) dest[i++] = d->Stack[--sp];
  return Traced{true, i, sp};
}

// Bytes a chunked copy may write past the end of its string.
constexpr size_t kCopyOverrun = 8;

// What the fast loop carries in and out; see RunFast.
struct FastRun {
  uint64_t bits;
  int nbits, pos, left;
  int next_code, width, limit;
  int last;
  uint32_t last_origin;  // image pixel index where last's string began
  size_t i;
};

// The common case in a tight loop of its own: codes whose strings are
// known and fit the line with room to spare for a copy's overrun, read
// while the current sub-block still holds bytes. A code it does
// not take is left unread for the general loop. Strings are copied from
// where they were last written (their Origin, an image pixel index; `base`
// is the index of dest[0], so an origin outside this buffer wraps to a
// large offset) or, failing that, written backwards along their prefixes.
// It needs a defined previous code and a next entry above the end code.
//
// Per code the loop carries, in registers: the bit buffer, the code width
// and mask, the next code and the code at which the width next grows, the
// previous code with its string's length, first pixels and position, and
// the output index, which never passes `last_start`, so that a string
// that fits needs one unsigned compare (an undefined entry has length 0
// and fails it like a string that does not fit).
__attribute__((noinline)) void RunFast(FastRun& run, GifLzwEntry* __restrict table,
                                       GifByte* __restrict suffix,
                                       const GifByte* __restrict buffer,
                                       GifByte* __restrict dest, size_t count, uint64_t base,
                                       int end_code) {
  int last = run.last;
  int next_code = run.next_code;
  // An undefined previous code keeps the stale length and pixels of an
  // entry from before the last clear.
  if (last > LzwMaxCode || table[last].Prefix == LzwNoSuchCode || next_code <= end_code + 1 ||
      run.pos < 2 || run.pos + run.left > 256 || run.i + kCopyOverrun > count) {
    return;
  }
  const size_t last_start = count - kCopyOverrun;
  const GifByte* in = buffer + run.pos;
  const GifByte* in_end = in + run.left;
  uint64_t bits = run.bits;
  int nbits = run.nbits;
  int width = run.width;
  uint32_t mask = static_cast<uint32_t>(run.limit) - 1;
  // Past this next code the width grows, or, at 12 bits, the table is full.
  int growth = width < 12 ? static_cast<int>(mask) + 1 : LzwMaxCode + 1;
  uint32_t last_origin = run.last_origin;
  unsigned last_length = table[last].Length;
  uint64_t last_bytes = table[last].Bytes;
  const uint32_t base32 = static_cast<uint32_t>(base);
  size_t i = run.i;
  for (;;) {
    if (nbits < width) {
      if (in_end - in >= 8) {
        uint64_t word;
        memcpy(&word, in, 8);
        const int take = (63 - nbits) >> 3;
        bits |= (word & (~uint64_t{0} >> (64 - 8 * take))) << nbits;
        nbits += 8 * take;
        in += take;
      } else {
        while (in < in_end && nbits <= 56) {
          bits |= uint64_t{*in++} << nbits;
          nbits += 8;
        }
        if (nbits < width) break;
      }
    }
    const int x = static_cast<int>(bits & mask);
    GifLzwEntry& e = table[x];
    unsigned length = e.Length;
    uint64_t head = e.Bytes;  // the string's first eight pixels
    uint32_t new_origin;      // where the entry defined now already stands
    const uint32_t here = base32 + static_cast<uint32_t>(i);
    GifByte* dst = dest + i;
    if (length - 1u < last_start - i) {
      // Short strings are stored whole; the bytes past them are
      // overwritten by the strings that follow.
      memcpy(dst, &head, 8);
      if (length > 8) {
        const uint32_t offset = e.Origin - base32;
        if (offset < i) {
          const GifByte* src = dest + offset;
          if (i - offset >= 8) {
            unsigned n = 8;
            do {
              uint64_t chunk;
              memcpy(&chunk, src + n, 8);
              memcpy(dst + n, &chunk, 8);
              n += 8;
            } while (n < length);
          } else {
            for (unsigned n = 8; n < length; ++n) dst[n] = src[n];
          }
        } else {
          WalkString(table, suffix, x, static_cast<int>(length), dst);
        }
        e.Origin = here;
      }
      new_origin = last_origin;
    } else if (x == next_code - 1 && e.Prefix == LzwNoSuchCode &&
               last_length - 1u < kMaxString - 1u && last_length + 1u <= last_start - i) {
      // Defined by this very code (always above the end code here): the
      // previous string plus its own first pixel.
      head = last_bytes;
      const GifByte first = static_cast<GifByte>(head);
      if (last_length < 8) {
        head |= uint64_t{first} << (8 * last_length);
        memcpy(dst, &head, 8);
      } else {
        const uint32_t offset = last_origin - base32;
        if (offset < i) {
          const GifByte* src = dest + offset;
          for (unsigned n = 0; n < last_length; ++n) dst[n] = src[n];
        } else {
          WalkString(table, suffix, last, static_cast<int>(last_length), dst);
        }
        dst[last_length] = first;
      }
      length = last_length + 1;
      new_origin = here;
    } else {
      break;
    }
    i += length;
    bits >>= width;
    nbits -= width;
    if (++next_code > growth) {
      // The rule as written, applied to the code before this one's step:
      // NextCode stops at 4097, the width grows one bit at a time up to 12.
      --next_code;
      if (next_code <= LzwMaxCode + 1) {
        ++next_code;
        if (width < 12 && static_cast<uint32_t>(next_code) > mask + 1) {
          mask = mask * 2 + 1;
          ++width;
        }
      }
      growth = width < 12 ? static_cast<int>(mask) + 1 : LzwMaxCode + 1;
    }
    const int slot_code = next_code - 2;
    if (table[slot_code].Prefix == LzwNoSuchCode) {
      DefineEntry(table, suffix, slot_code, last, last_length, last_bytes,
                  static_cast<GifByte>(head), new_origin);
    }
    last = x;
    last_origin = here;
    last_length = length;
    last_bytes = head;
  }
  run.bits = bits;
  run.nbits = nbits;
  run.pos = static_cast<int>(in - buffer);
  run.left = static_cast<int>(in_end - in);
  run.next_code = next_code;
  run.width = width;
  run.limit = static_cast<int>(mask + 1);
  run.last = last;
  run.last_origin = last_origin;
  run.i = i;
}

// The length of a code's string when it is known to be well formed, else 0.
inline unsigned KnownLength(const GifLzwEntry* table, int code) {
  if (code > LzwMaxCode || table[code].Prefix == LzwNoSuchCode) return 0;
  return table[code].Length;
}

// Decodes the next `count` pixels of the image into `dest`: pixels left
// on the stack first, then runs of the fast loop, with one code the plain
// way (read, clear and end codes, trace, table update) wherever the fast
// loop stops. `last_origin` is where the previous code's string began in
// this call's buffer (kNoOrigin when it was cut or began in an earlier
// call); `sp` pixels of a string cut by the end of the line wait on the
// stack for the next call.
bool DecompressLine(GifFile* gif, GifByte* __restrict dest, size_t count) {
  GifCodecState* s = gif->Internal;
  GifDecoderState* d = s->Decoder;
  if (d->StackDepth > LzwMaxCode) return false;
  const uint64_t base = d->PixelsDone;
  d->PixelsDone += count;
  int sp = d->StackDepth;
  int last = d->PreviousCode;
  size_t i = 0;
  while (sp > 0 && i < count) dest[i++] = d->Stack[--sp];

  const int clear_code = s->ClearCode;
  const int end_code = s->EndCode;
  GifLzwEntry* const table = d->Table;
  // A string begun in an earlier call is not in this buffer.
  uint32_t last_origin = kNoOrigin;
  BitReader in(gif);
  int status = GifSucceeded;

  // A failure while gathering a code's bits leaves the bytes taken so far
  // where they are: each was needed for that code.
  bool between_codes = true;
  while (i < count) {
    if (!d->Tainted && sp == 0) {
      FastRun run{in.bits,       in.count,      in.pos, in.left,     s->NextCode,
                  s->CodeWidth, s->CodeLimit, last,   last_origin, i};
      RunFast(run, table, d->Suffix, in.buffer, dest, count, base, end_code);
      in.bits = run.bits;
      in.count = run.nbits;
      in.pos = run.pos;
      in.left = run.left;
      s->NextCode = run.next_code;
      s->CodeWidth = run.width;
      s->CodeLimit = run.limit;
      NoteDefined(d, run.next_code - 2);
      last = run.last;
      last_origin = run.last_origin;
      i = run.i;
      if (i >= count) break;
    }
    // The plain way for one code: what the fast loop left unread.
    if (s->CodeWidth > 12) {
      status = GifDecImageDefect;
      break;
    }
    if (!in.Fill(s->CodeWidth)) {
      status = gif->ErrorCode;
      between_codes = false;
      break;
    }
    const int x = static_cast<int>(in.bits & kCodeMasks[s->CodeWidth]);
    in.bits >>= s->CodeWidth;
    in.count -= s->CodeWidth;
    AdvanceCode(s->NextCode, s->CodeWidth, s->CodeLimit);
    if (x == end_code) {
      status = GifDecEofTooSoon;
      break;
    }
    if (x == clear_code) {
      UndefineCodes(d, clear_code);
      s->NextCode = end_code + 1;
      s->CodeWidth = s->PixelDepth + 1;
      s->CodeLimit = 1 << s->CodeWidth;
      last = LzwNoSuchCode;
      continue;
    }
    const size_t start = i;
    const Traced traced = TraceCode(gif, x, last, s->NextCode, dest, i, count);
    if (!traced.ok) {
      status = gif->ErrorCode;
      break;
    }
    i = traced.i;
    sp = traced.sp;

    // Table update: the previous string plus this string's first pixel.
    const int slot_code = s->NextCode - 2;
    if (last != LzwNoSuchCode && d->Table[slot_code].Prefix == LzwNoSuchCode) {
      const int root_of = x == slot_code ? last : x;
      const int root = KnownLength(table, root_of) != 0
                           ? static_cast<GifByte>(table[root_of].Bytes)
                           : RootPixel(d, root_of, clear_code);
      const unsigned last_length = KnownLength(table, last);
      DefineEntry(table, d->Suffix, slot_code, last, last_length,
                  last_length != 0 ? table[last].Bytes : 0, static_cast<GifByte>(root), kNoOrigin);
      NoteDefined(d, slot_code);
      // Only codes after the end code are ever defined by well-formed
      // data; anything else turns the fast loop off until a clear.
      if (slot_code <= end_code) d->Tainted = true;
    }
    last = x;
    last_origin = sp == 0 ? static_cast<uint32_t>(base + start) : kNoOrigin;
  }

  if (between_codes) in.Settle();
  in.Save();
  if (status != GifSucceeded) {
    gif->ErrorCode = status;
    return false;
  }
  d->PreviousCode = last;
  d->StackDepth = sp;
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
  GifDecoderState* d = s->Decoder;
  s->Buffer[0] = 0;
  d->PreviousCode = LzwNoSuchCode;
  d->StackDepth = 0;
  s->BitCount = 0;
  s->BitBuffer = 0;
  s->PixelDepth = depth;
  s->ClearCode = 1 << depth;
  s->EndCode = s->ClearCode + 1;
  s->NextCode = s->ClearCode + 2;
  s->CodeWidth = depth + 1;
  s->CodeLimit = 1 << (depth + 1);
  d->PixelsDone = 0;
  InitTable(d, s->ClearCode);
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
  // Nothing is consumed: the caller may retry with a buffer.
  if (length > 0 && line == nullptr) return DecFail(gif, GifDecDataTooBig);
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
  switch (quillet::ReadSubBlock(gif, s->Buffer)) {
    case quillet::SubBlock::Data:
      *block = s->Buffer;
      return GifOk;
    case quillet::SubBlock::End:
      // The image's data are over, whichever way they were read.
      *block = nullptr;
      s->Buffer[0] = 0;
      s->PixelsLeft = 0;
      return GifOk;
    case quillet::SubBlock::ReadFailed:
      break;
  }
  return GifFail;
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
