// Prefix codes of lossless streams: reading code lengths, building lookup
// tables and decoding symbols.
#ifndef DOVRIN_VP8L_HUFFMAN_H_
#define DOVRIN_VP8L_HUFFMAN_H_

#include <cstddef>
#include <cstdint>

#include "bit_reader.h"
#include "decoder_internal.h"
#include "vp8l_format.h"

namespace dovrin {

constexpr int kMaxRootBits = 10;
// Memory budget for the lookup tables of one entropy-coded image; a stream
// that needs more is refused as out of memory.
constexpr size_t kMaxTableBytes = size_t{256} << 20;

// One lookup entry, packed so that one load gives all of it and its low
// byte, taken whole, is the count to consume (one byte extract, where a
// narrower field costs a copy and a mask on the chain of every symbol):
//   bits 0..7   the bits to consume (code word length; beyond the root bits
//               in a second-level table; the root bits for a link)
//   bits 8..11  for a link, the index width of that table
//   bit 12      a link to a second-level table
//   bits 16..31 the symbol, or for a link the index of its table
using HuffEntry = uint32_t;
constexpr HuffEntry kEntryLink = 0x1000;
constexpr uint32_t kEntryLengthMask = 0xFF;

constexpr HuffEntry SymbolEntry(int symbol, int length) {
  return static_cast<uint32_t>(symbol) << 16 | static_cast<uint32_t>(length);
}
constexpr HuffEntry LinkEntry(int table_index, int root_bits, int sub_bits) {
  return static_cast<uint32_t>(table_index) << 16 | static_cast<uint32_t>(sub_bits) << 8 |
         kEntryLink | static_cast<uint32_t>(root_bits);
}
constexpr int EntrySymbol(HuffEntry e) { return static_cast<int>(e >> 16); }

struct PrefixCode {
  const HuffEntry* table = nullptr;
  uint32_t offset = 0;     // of `table` in its pool, while the pool grows
  uint32_t root_mask = 0;  // (1 << root_bits) - 1
  int root_bits = 0;       // 0: a single symbol that costs no bits
};

// Builds the lookup table for code lengths `lengths[0..alphabet)` into
// `table`, or with a null `table` only sizes it. Returns the number of
// entries (a root table of at most 2^10 entries, and at most one table of
// 2^(15-10) entries behind each root entry), or 0 when the lengths do not form a
// valid code (no symbol, or several symbols that do not fill the code space
// exactly).
int BuildPrefixTable(const uint8_t* lengths, int alphabet, HuffEntry* table, int* root_bits);

// Decodes one symbol. The reader must hold at least 15 bits (or be at the
// end of its input) before the call.
inline int ReadSymbol(const PrefixCode& code, BitReader& br) {
  HuffEntry e = code.table[br.Peek() & code.root_mask];
  br.Skip(static_cast<int>(e & kEntryLengthMask));
  if (e & kEntryLink) [[unlikely]] {
    const uint32_t sub_mask = (1u << ((e >> 8) & 15)) - 1;
    e = code.table[EntrySymbol(e) + (br.Peek() & sub_mask)];
    br.Skip(static_cast<int>(e & kEntryLengthMask));
  }
  return EntrySymbol(e);
}

// The five codes of one group, in stream order.
enum CodeIndex { kGreen = 0, kRed = 1, kBlue = 2, kAlpha = 3, kDistance = 4 };

struct PrefixGroup {
  PrefixCode codes[5];
  // Red, blue and alpha all cost no bits: a literal is its green symbol
  // shifted into place OR'ed with these fixed channels.
  bool fixed_rba = false;
  uint32_t rba = 0;
  // Only alpha costs no bits (opaque pictures): `alpha` holds it in place.
  bool fixed_alpha = false;
  uint32_t alpha = 0;
  // Green costs no bits either and its one symbol is a literal (then
  // `fill_pixel` is the pixel) or a colour cache index (then `fill_cache`
  // is the index: a cache hit puts the pixel back where it hashes, which
  // leaves the indexed entry as it was). Either way every pixel this group
  // codes is the same, so its runs decode as fills. (Groups are calloc'ed:
  // Read sets these, not the initialisers.)
  bool fill = false;
  int fill_cache = -1;
  uint32_t fill_pixel = 0;
};

// All prefix-code groups of one entropy-coded image, with their tables in
// one pool. Owns its memory.
class PrefixGroups {
 public:
  PrefixGroups() = default;
  PrefixGroups(const PrefixGroups&) = delete;
  PrefixGroups& operator=(const PrefixGroups&) = delete;
  ~PrefixGroups();

  // Reads `count` groups; `cache_bits` is 0 without a colour cache.
  Status Read(BitReader& br, int count, int cache_bits);
  const PrefixGroup* groups() const { return groups_; }

 private:
  bool Reserve(size_t count);

  PrefixGroup* groups_ = nullptr;
  HuffEntry* pool_ = nullptr;
  size_t pool_used_ = 0;
  size_t pool_capacity_ = 0;
};

}  // namespace dovrin

#endif  // DOVRIN_VP8L_HUFFMAN_H_
