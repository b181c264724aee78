// The boolean entropy decoder of VP8 partitions.
//
// `value_` keeps up to 64 bits of the partition; the decision window is the
// 8 bits above the lowest `bits_` bits. The decoder loads up to seven bytes
// at a time, which returns the same bools as a byte-at-a-time decoder: the
// window only ever sees bits in stream order. Bytes past the end of the
// partition read as zero, as the format requires; BitsConsumed() tells how
// far decisions have reached so the caller can judge truncation.
#ifndef DOVRIN_VP8_BOOL_DECODER_H_
#define DOVRIN_VP8_BOOL_DECODER_H_

#include <cstddef>
#include <cstdint>

namespace dovrin::vp8 {

// Renormalisation by table: for a range r (held as r - 1, 0..254), the
// shift that brings it into 128..255 and the shifted range, again minus 1.
struct RangeTables {
  uint8_t shift[255];
  uint8_t next[255];
  constexpr RangeTables() : shift(), next() {
    for (int m = 0; m < 255; ++m) {
      int s = 0;
      while (((m + 1) << s) < 128) ++s;
      shift[m] = static_cast<uint8_t>(s);
      next[m] = static_cast<uint8_t>(((m + 1) << s) - 1);
    }
  }
};
inline constexpr RangeTables kRangeTables;

class BoolDecoder {
 public:
  BoolDecoder() = default;

  void Init(const uint8_t* data, size_t size) {
    pos_ = data;
    end_ = data + size;
    size_ = size;
    value_ = 0;
    bits_ = -8;
    loaded_bits_ = 0;
    range_m1_ = 254;
    Load();
  }

  // One decision; `prob` is the chance (in 256ths) of a 0. With the range
  // held as range - 1 the split is 1 + `split` below, and a window above
  // `split` is a 1.
  inline int Bit(int prob) {
    const uint32_t split = (range_m1_ * static_cast<uint32_t>(prob)) >> 8;
    if (bits_ < 0) Load();
    const uint64_t window = value_ >> bits_;
    int bit;
    if (window > split) {
      range_m1_ -= split + 1;
      value_ -= static_cast<uint64_t>(split + 1) << bits_;
      bit = 1;
    } else {
      range_m1_ = split;
      bit = 0;
    }
    // Renormalise so that 128 <= range <= 255.
    bits_ -= kRangeTables.shift[range_m1_];
    range_m1_ = kRangeTables.next[range_m1_];
    return bit;
  }

  uint32_t Literal(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = (v << 1) | static_cast<uint32_t>(Bit(128));
    return v;
  }

  // Magnitude of `n` bits then a sign flag (1 = negative).
  int SignedLiteral(int n) {
    const int m = static_cast<int>(Literal(n));
    return Bit(128) ? -m : m;
  }

  // A flag, then when it is set a SignedLiteral(n); otherwise 0.
  int OptionalSigned(int n) { return Bit(128) ? SignedLiteral(n) : 0; }

  // Walks a flat tree (see vp8_tables.h) from node `start`.
  int Tree(const int8_t* tree, const uint8_t* probs, int start = 0) {
    int i = start;
    do {
      i = tree[i + Bit(probs[i >> 1])];
    } while (i > 0);
    return -i;
  }

  // Bits of the partition that decisions have shifted past: the next
  // decision reads bits BitsConsumed() .. BitsConsumed() + 7.
  uint64_t BitsConsumed() const {
    return loaded_bits_ - 8 - static_cast<uint64_t>(static_cast<int64_t>(bits_));
  }
  size_t size() const { return size_; }

 private:
  void Load() {
    // Keep at least 8 bits of headroom below bit 63: value_ < range << bits_.
    if (end_ - pos_ >= 8) {
      uint64_t chunk;
      __builtin_memcpy(&chunk, pos_, 8);
      chunk = __builtin_bswap64(chunk) >> 8;  // 7 bytes, stream order
      pos_ += 7;
      value_ = (value_ << 56) | chunk;
      bits_ += 56;
      loaded_bits_ += 56;
      return;
    }
    while (bits_ < 0 || (bits_ < 40 && pos_ < end_)) {
      const uint64_t byte = pos_ < end_ ? *pos_++ : 0;
      value_ = (value_ << 8) | byte;
      bits_ += 8;
      loaded_bits_ += 8;
    }
  }

  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  size_t size_ = 0;
  uint64_t value_ = 0;
  int bits_ = -8;
  uint64_t loaded_bits_ = 0;
  uint32_t range_m1_ = 254;  // the range minus 1
};

}  // namespace dovrin::vp8

#endif  // DOVRIN_VP8_BOOL_DECODER_H_
