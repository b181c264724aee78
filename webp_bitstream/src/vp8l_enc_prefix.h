// Prefix codes for the lossless encoder: length-limited canonical codes
// built from symbol counts, written in the simple or the normal form with
// the run-length tokens of code lengths, and cost estimates used to choose
// between coding options.
#ifndef DOVRIN_VP8L_ENC_PREFIX_H_
#define DOVRIN_VP8L_ENC_PREFIX_H_

#include <cstdint>

#include "vp8l_enc_bit_writer.h"

namespace dovrin {

// Code lengths of at most `max_length` bits for `counts[0..n)`, n <= 2328:
// zero for unused symbols; a Huffman code, with the counts of rare symbols
// raised until no length exceeds the limit.
void BuildCodeLengths(const uint32_t* counts, int n, int max_length, uint8_t* lengths);

// How to write each symbol of a code: the number of bits (0 for a code of
// one symbol, which costs nothing) and the code word, bit-reversed so that
// the LSB-first writer puts its first bit first.
struct SymbolCodes {
  uint8_t* bits;
  uint16_t* words;
};

// Writes the code for `counts[0..n)` to `bw` and fills `out` (n entries).
// Symbols with a zero count must not be written with it afterwards.
void WritePrefixCode(BitWriter& bw, const uint32_t* counts, int n, SymbolCodes out);

inline void PutSymbol(BitWriter& bw, const SymbolCodes& code, int symbol) {
  bw.PutBits(code.words[symbol], code.bits[symbol]);
}

// Estimated bits to send `counts[0..n)`: the symbols' entropy plus a rough
// size for the code itself.
float EstimateCodeBits(const uint32_t* counts, int n);

}  // namespace dovrin

#endif  // DOVRIN_VP8L_ENC_PREFIX_H_
