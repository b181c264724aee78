#include "vp8l_huffman.h"

#include <cstdlib>
#include <cstring>

namespace dovrin {
namespace {

uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Width in bits of the second-level table that starts with a code of
// `length`: grows until the codes sharing its root prefix fill it. `remaining`
// counts, per length, the symbols not yet placed (the current one included).
int SubTableBits(const int* remaining, int length, int root_bits) {
  int bits = length - root_bits;
  int left = 1 << bits;
  while (length < kMaxCodeLength) {
    left -= remaining[length];
    if (left <= 0) break;
    ++length;
    ++bits;
    left <<= 1;
  }
  return bits;
}

// Code lengths of a simple code: one or two symbols of 8 (or 1) bits each.
Status ReadSimpleLengths(BitReader& br, int alphabet, uint8_t* lengths) {
  const int count = static_cast<int>(br.ReadBits(1)) + 1;
  const int first_bits = br.ReadBits(1) ? 8 : 1;
  const uint32_t s0 = br.ReadBits(first_bits);
  if (s0 >= static_cast<uint32_t>(alphabet)) return BitstreamCorrupt;
  lengths[s0] = 1;
  if (count == 2) {
    const uint32_t s1 = br.ReadBits(8);
    if (s1 >= static_cast<uint32_t>(alphabet)) return BitstreamCorrupt;
    lengths[s1] = 1;
  }
  return BitstreamOk;
}

Status ReadNormalLengths(BitReader& br, int alphabet, uint8_t* lengths) {
  uint8_t cl_lengths[kCodeLengthCodes] = {};
  const int num_cl = static_cast<int>(br.ReadBits(4)) + 4;
  for (int i = 0; i < num_cl; ++i) {
    cl_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(br.ReadBits(3));
  }
  HuffEntry cl_table[1 << kMaxCodeLengthCodeLength];
  PrefixCode cl_code;
  if (BuildPrefixTable(cl_lengths, kCodeLengthCodes, cl_table, &cl_code.root_bits) == 0) {
    return BitstreamCorrupt;
  }
  cl_code.table = cl_table;
  cl_code.root_mask = (1u << cl_code.root_bits) - 1;

  int max_tokens = alphabet;
  if (br.ReadBits(1)) {
    const int nb = 2 + 2 * static_cast<int>(br.ReadBits(3));
    max_tokens = 2 + static_cast<int>(br.ReadBits(nb));
    if (max_tokens > alphabet) return BitstreamCorrupt;
  }

  // Token 16 repeats the last nonzero length; before any, that is 8.
  int i = 0;
  uint8_t previous = 8;
  while (i < alphabet && max_tokens-- > 0) {
    br.Fill();
    const int token = ReadSymbol(cl_code, br);
    if (token < 16) {
      lengths[i++] = static_cast<uint8_t>(token);
      if (token != 0) previous = static_cast<uint8_t>(token);
      continue;
    }
    static constexpr int kExtraBits[3] = {2, 3, 7};
    static constexpr int kBase[3] = {3, 3, 11};
    const int repeat = kBase[token - 16] + static_cast<int>(br.ReadBits(kExtraBits[token - 16]));
    if (repeat > alphabet - i) return BitstreamCorrupt;
    memset(lengths + i, token == 16 ? previous : 0, static_cast<size_t>(repeat));
    i += repeat;
    if (br.Exhausted()) return BitstreamTruncated;
  }
  return BitstreamOk;
}

// Reads one code's lengths into `lengths`, which must be zeroed.
Status ReadCodeLengths(BitReader& br, int alphabet, uint8_t* lengths) {
  const Status s = br.ReadBits(1) ? ReadSimpleLengths(br, alphabet, lengths)
                                  : ReadNormalLengths(br, alphabet, lengths);
  if (br.Exhausted()) return BitstreamTruncated;
  return s;
}

}  // namespace

int BuildPrefixTable(const uint8_t* lengths, int alphabet, HuffEntry* table, int* root_bits) {
  int count[kMaxCodeLength + 1] = {};
  int used = 0;
  int last = 0;
  for (int s = 0; s < alphabet; ++s) {
    if (lengths[s] == 0) continue;
    if (lengths[s] > kMaxCodeLength) return 0;
    ++count[lengths[s]];
    ++used;
    last = s;
  }
  if (used == 0) return 0;
  if (used == 1) {
    // A lone symbol is read without consuming bits, whatever its length.
    if (table != nullptr) table[0] = HuffEntry{static_cast<uint16_t>(last), 0};
    *root_bits = 0;
    return 1;
  }
  // The lengths must fill the code space exactly: incomplete and
  // over-subscribed codes are both invalid.
  uint32_t space = 0;
  int max_length = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    space += static_cast<uint32_t>(count[len]) << (kMaxCodeLength - len);
    if (count[len] != 0) max_length = len;
  }
  if (space != (1u << kMaxCodeLength)) return 0;

  // Symbols sorted by (length, value): canonical order.
  int offset[kMaxCodeLength + 2] = {};
  for (int len = 1; len <= kMaxCodeLength; ++len) offset[len + 1] = offset[len] + count[len];
  uint16_t sorted[kMaxGreenAlphabet];
  for (int s = 0; s < alphabet; ++s) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }

  const int root = max_length < kMaxRootBits ? max_length : kMaxRootBits;
  const int root_size = 1 << root;
  int remaining[kMaxCodeLength + 1];
  memcpy(remaining, count, sizeof(count));
  int next_free = root_size;
  int current_prefix = -1;
  int sub_start = 0;
  int sub_bits = 0;
  uint32_t code = 0;
  int previous_length = 0;
  for (int i = 0; i < used; ++i) {
    const int sym = sorted[i];
    const int len = lengths[sym];
    code = i == 0 ? 0 : (code + 1) << (len - previous_length);
    previous_length = len;
    // Code words arrive first bit first, but the reader peeks LSB-first, so
    // tables are indexed by the reversed word.
    const uint32_t rev = ReverseBits(code, len);
    if (len <= root) {
      if (table == nullptr) continue;
      for (uint32_t j = rev; j < static_cast<uint32_t>(root_size); j += 1u << len) {
        table[j] = HuffEntry{static_cast<uint16_t>(sym), static_cast<uint8_t>(len)};
      }
    } else {
      const int prefix = static_cast<int>(rev & (root_size - 1));
      if (prefix != current_prefix) {
        current_prefix = prefix;
        sub_bits = SubTableBits(remaining, len, root);
        sub_start = next_free;
        next_free += 1 << sub_bits;
        if (table != nullptr) {
          table[prefix] = HuffEntry{static_cast<uint16_t>(sub_start),
                                    static_cast<uint8_t>(root + sub_bits)};
        }
      }
      if (table == nullptr) {
        --remaining[len];
        continue;
      }
      for (uint32_t j = rev >> root; j < (1u << sub_bits); j += 1u << (len - root)) {
        table[sub_start + j] =
            HuffEntry{static_cast<uint16_t>(sym), static_cast<uint8_t>(len - root)};
      }
    }
    --remaining[len];
  }
  *root_bits = root;
  return next_free;
}

PrefixGroups::~PrefixGroups() {
  free(groups_);
  free(pool_);
}

bool PrefixGroups::Reserve(size_t count) {
  if (pool_capacity_ - pool_used_ >= count) return true;
  // Up to 65536 groups of large tables can be described in far fewer bytes
  // than the tables take; real streams stay orders of magnitude below this.
  if ((pool_used_ + count) * sizeof(HuffEntry) > kMaxTableBytes) return false;
  size_t capacity = pool_capacity_ == 0 ? 1024 : pool_capacity_;
  while (capacity - pool_used_ < count) capacity *= 2;
  void* grown = realloc(pool_, capacity * sizeof(HuffEntry));
  if (grown == nullptr) return false;
  pool_ = static_cast<HuffEntry*>(grown);
  pool_capacity_ = capacity;
  return true;
}

Status PrefixGroups::Read(BitReader& br, int count, int cache_bits) {
  groups_ = static_cast<PrefixGroup*>(calloc(static_cast<size_t>(count), sizeof(PrefixGroup)));
  if (groups_ == nullptr) return BitstreamNoMemory;
  const int alphabets[5] = {
      kNumLiteralCodes + kNumLengthCodes + (cache_bits > 0 ? 1 << cache_bits : 0),
      kNumLiteralCodes, kNumLiteralCodes, kNumLiteralCodes, kNumDistanceCodes};
  uint8_t lengths[kMaxGreenAlphabet];
  for (int g = 0; g < count; ++g) {
    PrefixGroup& group = groups_[g];
    for (int c = 0; c < 5; ++c) {
      memset(lengths, 0, static_cast<size_t>(alphabets[c]));
      const Status s = ReadCodeLengths(br, alphabets[c], lengths);
      if (s != BitstreamOk) return s;
      PrefixCode& code = group.codes[c];
      // Sized first, then built in place in the pool.
      const int entries = BuildPrefixTable(lengths, alphabets[c], nullptr, &code.root_bits);
      if (entries == 0) return BitstreamCorrupt;
      if (!Reserve(static_cast<size_t>(entries))) return BitstreamNoMemory;
      BuildPrefixTable(lengths, alphabets[c], pool_ + pool_used_, &code.root_bits);
      code.root_mask = (1u << code.root_bits) - 1;
      code.offset = static_cast<uint32_t>(pool_used_);
      pool_used_ += static_cast<size_t>(entries);
    }
  }
  // The pool has stopped moving: turn offsets into pointers.
  for (int g = 0; g < count; ++g) {
    PrefixGroup& group = groups_[g];
    for (PrefixCode& code : group.codes) code.table = pool_ + code.offset;
    const PrefixCode* c = group.codes;
    group.fixed_alpha = c[kAlpha].root_bits == 0;
    group.alpha = static_cast<uint32_t>(c[kAlpha].table[0].value) << 24;
    group.fixed_rba = c[kRed].root_bits == 0 && c[kBlue].root_bits == 0 && c[kAlpha].root_bits == 0;
    if (group.fixed_rba) {
      group.rba = static_cast<uint32_t>(c[kAlpha].table[0].value) << 24 |
                  static_cast<uint32_t>(c[kRed].table[0].value) << 16 | c[kBlue].table[0].value;
    }
    if (c[kGreen].root_bits == 0) {
      const int symbol = c[kGreen].table[0].value;
      if (symbol < kNumLiteralCodes && group.fixed_rba) {
        group.fill = true;
        group.fill_cache = -1;
        group.fill_pixel = group.rba | static_cast<uint32_t>(symbol) << 8;
      } else if (symbol >= kNumLiteralCodes + kNumLengthCodes) {
        group.fill = true;
        group.fill_cache = symbol - (kNumLiteralCodes + kNumLengthCodes);
      }
    }
  }
  return BitstreamOk;
}

}  // namespace dovrin
