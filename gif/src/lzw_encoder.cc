// GIF encoder image data: the LZW compressor, its sub-block packer, the
// pixel and raw sub-block writes, and the exported dictionary operations.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "egif_internal.h"
#include "gif_codec.h"
#include "gif_state.h"

namespace quillet {
namespace {

constexpr int kHashSize = 8192;
constexpr uint32_t kHashMask = kHashSize - 1;
// An entry whose key bits are all ones is empty: that key would need the
// prefix 4095, a code the compressor never assigns.
constexpr uint32_t kEmptyFloor = 0xFFFFF000u;
constexpr int kMaxCodeWidth = 12;

static_assert(sizeof(GifCodeHashTable) == kHashSize * sizeof(uint32_t));
static_assert(LzwMaxCode + 1 == 1 << kMaxCodeWidth);

constexpr GifByte kCodeMask[kMaxEncodeDepth + 1] = {0x00, 0x01, 0x03, 0x07, 0x0F,
                                                    0x1F, 0x3F, 0x7F, 0xFF};

inline uint32_t HomeSlot(uint32_t key) { return ((key >> 12) ^ key) & kHashMask; }
inline bool IsEmpty(uint32_t entry) { return entry >= kEmptyFloor; }

// ---- The compressor's own dictionary --------------------------------------
//
// The exported table operations (at the end of this file) keep their exact
// behaviour for their callers; the compressor keeps its strings apart, in a
// table eight times larger with the same entries ((key << 12) | code, key =
// (prefix code << 8) | pixel).
// Three things make it fast:
// - A probe starts at a hash of the string's pixels rather than of its key.
//   That hash is carried from pixel to pixel (one rotate and one add) and
//   needs nothing from the table, so the address of each lookup is known
//   before the lookup ahead of it has returned; only the key compares wait
//   for the loads. The key still decides a hit: a string is found exactly
//   when it was entered.
// - At most 4093 strings in 65536 slots: a probe almost never goes past its
//   first slot, so the only branch that often goes the unexpected way is
//   the one at the end of each string.
// - That branch is decided by one bit per slot, set while the slot holds an
//   entry. The string that ends the search is new, so its slot is cold and
//   its entry would come from a far cache; the 8 KB of bits stay close, so
//   the end of a string is known, and the mispredicted path restarted,
//   several cycles sooner. An empty first slot means the key is absent,
//   since probing never passes an empty slot.
// Greedy matching finds the same strings whatever the layout, so the output
// is the one the exported table would give.
}  // namespace
}  // namespace quillet

struct GifStringTable {
  static constexpr int kBits = 16;
  static constexpr uint32_t kSize = 1u << kBits;
  static constexpr uint32_t kMask = kSize - 1;
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // would need prefix 4095
  uint32_t Entries[kSize];
  uint64_t Occupied[kSize / 64];    // one bit per entry: not empty
  uint16_t SlotOf[LzwMaxCode + 1];  // where each assigned code went
};
// Between two clears fewer than 4096 keys go in, so every probe meets an
// empty entry, and a slot number fits SlotOf.
static_assert(2 * (LzwMaxCode + 1) <= GifStringTable::kSize && GifStringTable::kBits <= 16);

namespace quillet {
namespace {

struct ScatterTable {
  uint64_t v[256];
};
constexpr ScatterTable MakeScatter() {
  ScatterTable t{};
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (uint64_t& e : t.v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    e = x;
  }
  return t;
}
constexpr ScatterTable kScatter = MakeScatter();

// The hash of a string extended by one pixel; the empty string hashes to 0.
// The rotation keeps every earlier pixel in play, so long runs of one value
// do not settle on one slot.
inline uint64_t ExtendHash(uint64_t hash, uint32_t pixel) {
  return ((hash << 5) | (hash >> 59)) + kScatter.v[pixel];
}
inline uint32_t SlotOf(uint64_t hash) {
  return static_cast<uint32_t>(hash >> (64 - GifStringTable::kBits));
}
// The word of occupancy bits that holds the bit of the slot SlotOf(hash)
// (the slot shifted right by 6), taken from the hash so that the load does
// not wait for the slot.
inline uint32_t WordOf(uint64_t hash) {
  return static_cast<uint32_t>(hash >> (64 - GifStringTable::kBits + 6));
}

// Empties the table, whose strings are the codes [from, to). Even after a
// full dictionary the scattered stores beat emptying all entries: they
// touch at most 4093 lines, most still in cache from their entry, where a
// pass over the entries writes all 4096 of their lines and evicts what the
// next strings need (a quarter fewer instructions and fewer cache misses on
// a photo). The occupancy bits are 128 lines: those are cleared whole.
void ForgetStrings(GifStringTable* t, int from, int to) {
  for (int code = from; code < to; ++code) t->Entries[t->SlotOf[code]] = GifStringTable::kEmpty;
  memset(t->Occupied, 0, sizeof t->Occupied);
}

// ---- Output --------------------------------------------------------------
//
// The open sub-block is staged in a buffer of the caller's frame (byte 0 the
// count byte, data from byte 1) with room past its 255 data bytes, so a
// code is added with one unaligned 8-byte store and no loop. A full
// sub-block leaves as soon as a byte beyond it exists, exactly when
// byte-by-byte appending would send it: no empty data sub-block is ever
// written before the terminator.
constexpr size_t kStageSize = 1 + 255 + 16;

// Sends the 255 staged data bytes as one sub-block and moves the bytes
// beyond them down; returns how many stay staged. On a short write the
// extra bytes are dropped and the full block stays staged (-1): the image
// data are broken from there on.
[[gnu::noinline]] int SendFullBlock(GifFile* gif, GifByte* block, unsigned n) {
  block[0] = 255;
  if (GifPushBytes(gif, block, 256) != 256) {
    gif->ErrorCode = GifEncWriteFailed;
    return -1;
  }
  memmove(block + 1, block + 256, n - 255);
  return static_cast<int>(n - 255);
}

// The compressor's output registers, copied out of the handle for a run of
// codes and stored back afterwards; kept apart from the staging buffer so
// that they can live in machine registers in the hot loop.
struct Packer {
  GifFile* gif;
  GifByte* block;  // kStageSize bytes
  unsigned n;      // data bytes staged
  int count;       // pending bits in `bits`, 0 to 7 between codes
  uint64_t bits;
  int width;
  int limit;
  int next;

  Packer(GifFile* g, GifByte* stage) : gif(g), block(stage) {
    const GifCodecState* s = g->Internal;
    n = s->Buffer[0];
    count = s->BitCount;
    bits = s->BitBuffer;
    width = s->CodeWidth;
    limit = s->CodeLimit;
    next = s->NextCode;
    memcpy(block + 1, s->Buffer + 1, n);
  }

  void Store() const {
    GifCodecState* s = gif->Internal;
    s->Buffer[0] = static_cast<GifByte>(n);
    memcpy(s->Buffer + 1, block + 1, n);
    s->BitCount = count;
    s->BitBuffer = bits;
    s->CodeWidth = width;
    s->CodeLimit = limit;
    s->NextCode = next;
  }

  // Codes are packed lowest bit first. The width grows after the code that
  // was written while NextCode had reached the limit: the decoder adds the
  // matching entry one code later and widens at the same point.
  [[gnu::always_inline]] bool Put(int code) {
    bits |= static_cast<uint64_t>(code) << count;
    count += width;
    memcpy(block + 1 + n, &bits, sizeof bits);
    n += static_cast<unsigned>(count) >> 3;
    bits >>= count & ~7;
    count &= 7;
    bool ok = true;
    if (n >= 256) {
      const int left = SendFullBlock(gif, block, n);
      ok = left >= 0;
      n = ok ? static_cast<unsigned>(left) : 255;
    }
    if (next >= limit && code <= LzwMaxCode) {
      ++width;
      limit = 1 << width;
    }
    return ok;
  }

  // Pads the last byte with zero bits, sends the open sub-block and the
  // zero-length block that ends the image data.
  bool Flush() {
    if (count > 0) {
      block[1 + n] = static_cast<GifByte>(bits);
      ++n;
      bits = 0;
      count = 0;
      if (n == 256) {
        const int left = SendFullBlock(gif, block, n);
        if (left < 0) {
          n = 255;
          return false;
        }
        n = static_cast<unsigned>(left);
      }
    }
    if (n != 0) {
      block[0] = static_cast<GifByte>(n);
      const int size = static_cast<int>(n) + 1;
      if (GifPushBytes(gif, block, size) != size) {
        gif->ErrorCode = GifEncWriteFailed;
        return false;
      }
    }
    n = 0;
    const GifByte terminator = 0;
    if (GifPushBytes(gif, &terminator, 1) != 1) {
      gif->ErrorCode = GifEncWriteFailed;
      return false;
    }
    return true;
  }
};

int DiskFull(GifFile* gif) {
  gif->ErrorCode = GifEncDiskFull;
  return GifFail;
}

int MaskIndex(int depth) {
  return depth < 0 ? 0 : (depth > kMaxEncodeDepth ? kMaxEncodeDepth : depth);
}

}  // namespace

int EGifCompressOutput(GifFile* gif, int code) {
  GifByte stage[kStageSize];
  Packer p(gif, stage);
  const bool ok = code == LzwFlushRequest ? p.Flush() : p.Put(code);
  p.Store();
  return ok ? GifOk : GifFail;
}

int EGifBeginImageData(GifFile* gif, int depth) {
  GifCodecState* s = gif->Internal;
  int size = depth < 2 ? 2 : depth;
  if (size > kMaxEncodeDepth) size = kMaxEncodeDepth;  // callers refuse deeper maps
  const GifByte size_byte = static_cast<GifByte>(size);
  GifPushBytes(gif, &size_byte, 1);

  // The strings of the image before (none on a new handle) go first.
  ForgetStrings(s->Encoder->Strings, s->EndCode + 1, s->NextCode);
  s->Buffer[0] = 0;
  s->PixelDepth = size;
  s->ClearCode = 1 << size;
  s->EndCode = s->ClearCode + 1;
  s->NextCode = s->ClearCode + 2;
  s->CodeWidth = size + 1;
  s->CodeLimit = 1 << s->CodeWidth;
  s->Encoder->CurrentCode = LzwFirstCode;
  s->BitCount = 0;
  s->BitBuffer = 0;
  // With an empty sub-block this only fills the accumulator: it cannot fail.
  EGifCompressOutput(gif, s->ClearCode);

  // An image without pixels never receives a last pixel to finish it, so
  // its data (a clear and an end code) are completed here.
  if (s->PixelsLeft == 0) {
    if (EGifCompressOutput(gif, s->EndCode) == GifFail ||
        EGifCompressOutput(gif, LzwFlushRequest) == GifFail) {
      return DiskFull(gif);
    }
  }
  return GifOk;
}

namespace {

// Pixels taken per run. The codes of a run are found first and packed
// afterwards: the string search then carries no packer state, and the
// branch taken at the end of each string (the one no predictor foresees)
// leads into a few stores instead of the packer. Fewer than 4089 pixels,
// so a run holds at most one clear.
constexpr size_t kRunPixels = 2048;
static_assert(kRunPixels < LzwMaxCode - 6);

// Codes of one run: at most one per pixel, plus the clear. `clear_at` is
// the index before which the clear goes (none: past the end).
struct RunCodes {
  uint16_t codes[kRunPixels];
  size_t count;
  size_t clear_at;
};

// Packs the run's codes in order, stepping the packer's copy of NextCode
// as the search stepped its own: each code but the one that met a full
// dictionary made an entry, and the clear starts the dictionary again.
// The codes go into one flat buffer first and then into sub-blocks in
// whole pieces, so that the loop per code has no sub-block test.
bool PackRun(Packer* p, const RunCodes& run, int clear_code, int first_free, int reset_width) {
  // Every code of a run, and its clear, at 12 bits at most, with room for
  // the 8-byte store past the last.
  GifByte flat[(kRunPixels + 1) * kMaxCodeWidth / 8 + 8];
  size_t len = 0;
  uint64_t bits = p->bits;
  int count = p->count;
  int width = p->width;
  int limit = p->limit;
  int next = p->next;
  // Codes of one width, each making an entry (NextCode steps on until
  // the dictionary is full); the width grows after the code written while
  // NextCode had reached the limit.
  auto put_codes = [&](const uint16_t* codes, size_t m) {
    while (m > 0) {
      size_t piece = m;
      bool widen = false;
      if (limit <= LzwMaxCode && static_cast<size_t>(limit - next) < m) {
        piece = static_cast<size_t>(limit - next) + 1;
        widen = true;
      }
      // Four codes of one width make at most 48 bits, which join the 0 to 7
      // pending bits in one step: the chain through `bits` and `count` is
      // walked once per four codes.
      size_t k = 0;
      for (; k + 4 <= piece; k += 4) {
        const uint64_t four = static_cast<uint64_t>(codes[k]) |
                              static_cast<uint64_t>(codes[k + 1]) << width |
                              static_cast<uint64_t>(codes[k + 2]) << (2 * width) |
                              static_cast<uint64_t>(codes[k + 3]) << (3 * width);
        bits |= four << count;
        count += 4 * width;
        memcpy(flat + len, &bits, sizeof bits);
        len += static_cast<unsigned>(count) >> 3;
        bits >>= count & ~7;
        count &= 7;
      }
      for (; k < piece; ++k) {
        bits |= static_cast<uint64_t>(codes[k]) << count;
        count += width;
        memcpy(flat + len, &bits, sizeof bits);
        len += static_cast<unsigned>(count) >> 3;
        bits >>= count & ~7;
        count &= 7;
      }
      next += static_cast<int>(piece);
      if (next > LzwMaxCode) next = LzwMaxCode;
      if (widen) {
        ++width;
        limit = 1 << width;
      }
      codes += piece;
      m -= piece;
    }
  };
  // The clear is written at the width of the full dictionary, 12 bits.
  auto put_clear = [&]() {
    bits |= static_cast<uint64_t>(clear_code) << count;
    count += width;
    memcpy(flat + len, &bits, sizeof bits);
    len += static_cast<unsigned>(count) >> 3;
    bits >>= count & ~7;
    count &= 7;
    next = first_free;
    width = reset_width;
    limit = 1 << reset_width;
  };
  if (run.clear_at <= run.count) {
    put_codes(run.codes, run.clear_at);
    put_clear();
    put_codes(run.codes + run.clear_at, run.count - run.clear_at);
  } else {
    put_codes(run.codes, run.count);
  }
  p->bits = bits;
  p->count = count;
  p->width = width;
  p->limit = limit;
  p->next = next;

  // A full sub-block leaves once a byte beyond it exists, as with Put.
  const GifByte* src = flat;
  while (len > 0) {
    if (p->n == 255) {
      p->block[0] = 255;
      if (GifPushBytes(p->gif, p->block, 256) != 256) {
        p->gif->ErrorCode = GifEncWriteFailed;
        return false;
      }
      p->n = 0;
    }
    const size_t take = len < 255 - p->n ? len : 255 - p->n;
    memcpy(p->block + 1 + p->n, src, take);
    p->n += static_cast<unsigned>(take);
    src += take;
    len -= take;
  }
  return true;
}

// The search's registers between runs.
struct Search {
  const GifByte* at;
  uint32_t cur;   // code of the string read so far
  uint64_t hash;  // its hash
  uint32_t next;  // the dictionary's next code
};

// Greedy LZW over the pixels up to `stop`, the codes into `run`. The probe
// that fails to find a key ends on the empty slot where that key then goes.
// Kept apart from the packer so that its few registers stay in machine
// registers; the hit is the straight path.
[[gnu::noinline]] void FindCodes(GifStringTable* strings, Search* search, const GifByte* stop,
                                 uint32_t first_free, RunCodes* run) {
  const uint64_t* const scatter = kScatter.v;
  const GifByte* at = search->at;
  uint32_t cur = search->cur;
  uint64_t hash = search->hash;
  uint32_t next = search->next;
  size_t n = 0;
  run->clear_at = SIZE_MAX;
  // One pixel `px` whose scatter value is `sp`.
  auto step = [&](uint32_t px, uint64_t sp) __attribute__((always_inline)) {
    const uint64_t longer = ((hash << 5) | (hash >> 59)) + sp;
    const uint32_t key = (cur << 8) | px;
    uint32_t slot = SlotOf(longer);
    uint32_t entry = strings->Entries[slot];
    if (__builtin_expect(((strings->Occupied[WordOf(longer)] >> (slot & 63)) & 1) != 0, 1)) {
      if (__builtin_expect((entry >> 12) == key, 1)) {
        cur = entry & 0xFFF;
        hash = longer;
        return;
      }
      while (entry != GifStringTable::kEmpty) {
        slot = (slot + 1) & GifStringTable::kMask;
        entry = strings->Entries[slot];
        if ((entry >> 12) == key) break;
      }
      if (entry != GifStringTable::kEmpty) {
        cur = entry & 0xFFF;
        hash = longer;
        return;
      }
    }
    run->codes[n++] = static_cast<uint16_t>(cur);
    if (next < LzwMaxCode) {
      strings->Entries[slot] = (key << 12) | next;
      strings->Occupied[slot >> 6] |= uint64_t{1} << (slot & 63);
      strings->SlotOf[next] = static_cast<uint16_t>(slot);
      ++next;
    } else {
      // Table full: the clear goes out at 12 bits and the dictionary
      // starts again, so no code above 4094 is ever assigned.
      run->clear_at = n;
      ForgetStrings(strings, static_cast<int>(first_free), static_cast<int>(next));
      next = first_free;
    }
    cur = px;
    hash = sp;  // the hash of the one-pixel string
  };
  // The scatter values of the next three pixels are loaded ahead. Loads
  // older than the branch at the end of a string survive its
  // misprediction, so the new string's first hashes, and with them the
  // addresses of its first probes, are ready soon after the restart instead
  // of waiting for a pixel load and a scatter load each. Unrolled by that
  // distance, so that each value keeps its register without moves; the
  // last pixels of the run, with nothing ahead to read, take the plain loop.
  if (stop - at > 5) {
    uint64_t a0 = scatter[at[0]], a1 = scatter[at[1]], a2 = scatter[at[2]];
    const GifByte* const end = stop - 5;
    while (at < end) {
      step(at[0], a0);
      a0 = scatter[at[3]];
      step(at[1], a1);
      a1 = scatter[at[4]];
      step(at[2], a2);
      a2 = scatter[at[5]];
      at += 3;
    }
  }
  while (at != stop) {
    const uint32_t px = *at++;
    step(px, scatter[px]);
  }
  run->count = n;
  search->at = at;
  search->cur = cur;
  search->hash = hash;
  search->next = next;
}

}  // namespace

// Carried across calls in the handle: the prefix (CurrentCode) and its
// hash, NextCode, the code width and the bit and sub-block buffers, so the
// bytes depend only on the pixel sequence.
int EGifCompressLine(GifFile* gif, const GifByte* pixels, size_t count) {
  GifCodecState* s = gif->Internal;
  const int clear_code = s->ClearCode;
  const int first_free = s->EndCode + 1;
  const int reset_width = s->PixelDepth + 1;
  GifByte stage[kStageSize];
  RunCodes run;
  Packer packer(gif, stage);

  const GifByte* const last = pixels + count;
  Search search{pixels, 0, 0, static_cast<uint32_t>(s->NextCode)};
  if (s->Encoder->CurrentCode == LzwFirstCode) {
    search.cur = *search.at++;
    search.hash = ExtendHash(0, search.cur);
  } else {
    search.cur = static_cast<uint32_t>(s->Encoder->CurrentCode);
    search.hash = s->Encoder->CurrentHash;
  }
  while (search.at != last) {
    const GifByte* const stop = static_cast<size_t>(last - search.at) > kRunPixels
                                    ? search.at + kRunPixels
                                    : last;
    FindCodes(s->Encoder->Strings, &search, stop, static_cast<uint32_t>(first_free), &run);
    if (!PackRun(&packer, run, clear_code, first_free, reset_width)) {
      // The dictionary is ahead of the output: NextCode follows the
      // dictionary, so that its strings are all forgotten with it.
      packer.next = static_cast<int>(search.next);
      packer.Store();
      return DiskFull(gif);
    }
  }
  s->Encoder->CurrentCode = static_cast<int>(search.cur);
  s->Encoder->CurrentHash = search.hash;

  if (s->PixelsLeft == 0) {
    const bool ok =
        packer.Put(static_cast<int>(search.cur)) && packer.Put(s->EndCode) && packer.Flush();
    packer.Store();
    return ok ? GifOk : DiskFull(gif);
  }
  packer.Store();
  return GifOk;
}

GifStringTable* NewStringTable() {
  auto* t = static_cast<GifStringTable*>(malloc(sizeof(GifStringTable)));
  if (t != nullptr) {
    memset(t->Entries, 0xFF, sizeof t->Entries);
    memset(t->Occupied, 0, sizeof t->Occupied);
  }
  return t;
}

void FreeStringTable(GifStringTable* table) { free(table); }

}  // namespace quillet

using namespace quillet;

extern "C" int EGifPutLine(GifFile* gif, GifByte* line, int length) {
  if (!HasState(gif)) return GifFail;
  GifCodecState* s = gif->Internal;
  if (!IsWritable(gif)) {
    gif->ErrorCode = GifEncNotWritable;
    return GifFail;
  }
  if (length == 0) length = gif->CurrentImage.Width;
  // A negative length is never a byte count, however many pixels are left.
  if (length < 0 || s->PixelsLeft < static_cast<uint32_t>(length) ||
      (length > 0 && line == nullptr)) {
    gif->ErrorCode = GifEncDataTooBig;
    return GifFail;
  }
  // Only a zero-width image gives a row of no pixels: nothing to take.
  if (length == 0) return GifOk;
  s->PixelsLeft -= static_cast<uint32_t>(length);
  const GifByte mask = kCodeMask[MaskIndex(s->PixelDepth)];
  if (mask != 0xFF) {
    for (int i = 0; i < length; ++i) line[i] &= mask;
  }
  return EGifCompressLine(gif, line, static_cast<size_t>(length));
}

extern "C" int EGifPutPixel(GifFile* gif, GifByte pixel) {
  if (!HasState(gif)) return GifFail;
  GifCodecState* s = gif->Internal;
  if (!IsWritable(gif)) {
    gif->ErrorCode = GifEncNotWritable;
    return GifFail;
  }
  if (s->PixelsLeft == 0) {
    gif->ErrorCode = GifEncDataTooBig;
    return GifFail;
  }
  --s->PixelsLeft;
  const GifByte masked = pixel & kCodeMask[MaskIndex(s->PixelDepth)];
  return EGifCompressLine(gif, &masked, 1);
}

extern "C" int EGifPutCode(GifFile* gif, int code_size, const GifByte* block) {
  (void)code_size;  // the code size was already written with the descriptor
  if (!HasState(gif)) return GifFail;
  if (!IsWritable(gif)) {
    gif->ErrorCode = GifEncNotWritable;
    return GifFail;
  }
  return EGifPutCodeNext(gif, block);
}

extern "C" int EGifPutCodeNext(GifFile* gif, const GifByte* block) {
  if (!HasState(gif)) return GifFail;
  if (block != nullptr) {
    const int size = block[0] + 1;
    if (GifPushBytes(gif, block, size) != size) {
      gif->ErrorCode = GifEncWriteFailed;
      return GifFail;
    }
    return GifOk;
  }
  const GifByte terminator = 0;
  if (GifPushBytes(gif, &terminator, 1) != 1) {
    gif->ErrorCode = GifEncWriteFailed;
    return GifFail;
  }
  gif->Internal->PixelsLeft = 0;
  return GifOk;
}

extern "C" GifCodeHashTable* _InitHashTable(void) {
  GifCodeHashTable* table = static_cast<GifCodeHashTable*>(malloc(sizeof(GifCodeHashTable)));
  if (table != nullptr) _ClearHashTable(table);
  return table;
}

extern "C" void _ClearHashTable(GifCodeHashTable* table) {
  // Every entry 0xFFFFFFFF: all key bits set, the mark of an empty slot.
  if (table != nullptr) memset(table->HTable, 0xFF, sizeof(table->HTable));
}

// A table with no empty slot left (reachable only through these exported
// calls) must not loop forever: both probes give up after one full turn.
// The insert then stores nothing; the lookup answers -1.
extern "C" void _InsertHashTable(GifCodeHashTable* table, uint32_t key, int code) {
  if (table == nullptr) return;
  uint32_t slot = HomeSlot(key);
  for (int n = 0; n < kHashSize; ++n) {
    if (IsEmpty(table->HTable[slot])) {
      table->HTable[slot] = (key << 12) | (static_cast<uint32_t>(code) & 0xFFF);
      return;
    }
    slot = (slot + 1) & kHashMask;
  }
}

extern "C" int _ExistsHashTable(GifCodeHashTable* table, uint32_t key) {
  if (table == nullptr) return -1;
  uint32_t slot = HomeSlot(key);
  for (int n = 0; n < kHashSize; ++n) {
    const uint32_t entry = table->HTable[slot];
    if (IsEmpty(entry)) return -1;
    if ((entry >> 12) == key) return static_cast<int>(entry & 0xFFF);
    slot = (slot + 1) & kHashMask;
  }
  return -1;
}
