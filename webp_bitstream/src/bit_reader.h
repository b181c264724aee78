// LSB-first bit reader for lossless streams.
//
// Bits are taken from each byte starting at its least significant bit, and a
// field's first bit is its bit 0. The reader keeps up to 64 bits in a word and
// refills it eight bytes at a time while at least eight bytes remain, so a hot
// loop pays one branch per refill instead of one per byte.
//
// Running out of input is sticky, not immediate: past the end the window
// reads as zeros and consuming a bit that does not exist drives the bit
// count negative, which `Exhausted()` reports. Consumption itself never
// branches; callers check the flag at stage ends and often enough in between
// to bound the work done on the zeros past the end (the pixel loop: once per
// run of pixels of one row). A read of zero bits never fails, which matters
// because a prefix code with a single symbol costs no bits and may
// legitimately end a stream.
#ifndef DOVRIN_BIT_READER_H_
#define DOVRIN_BIT_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dovrin {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : next_(data), end_(data + size) { Fill(); }

  // Tops the window up to at least 56 bits while input remains. Safe to call
  // with the window already full: the load then only repeats bits already
  // there, so hot loops call it unconditionally instead of paying for a
  // branch that goes either way from one item to the next.
  inline void Fill() {
    // A negative count means the input is used up; nothing more to load.
    if (bits_ >= 0 && end_ - next_ >= 8) {
      uint64_t word;
      memcpy(&word, next_, 8);
      // Little-endian load: the first byte lands at bit `bits_`. Bytes beyond
      // the counted ones are loaded again at the same position later, so the
      // extra bits are always the true next bits.
      window_ |= word << bits_;
      next_ += (63 - bits_) >> 3;
      bits_ |= 56;
    } else {
      while (bits_ >= 0 && bits_ <= 56 && next_ < end_) {
        window_ |= static_cast<uint64_t>(*next_++) << bits_;
        bits_ += 8;
      }
    }
  }

  // Fills only when fewer than `n` bits are held, so that loops that need
  // few bits per step leave the window alone most of the time.
  inline void Reserve(int n) {
    if (bits_ < n) Fill();
  }

  // The unconsumed bits, lowest first; bits past the input read as zero.
  // Valid for the next `bits_` bits, and for 15 bits after a Fill() at the
  // end of input only because the missing ones are zero.
  inline uint64_t Peek() const { return window_; }

  // Callers consume at most 56 bits between fills, so the count stays far
  // from overflowing even once negative.
  inline void Skip(int n) {
    window_ >>= n;
    bits_ -= n;
  }

  // Reads an n-bit field, n <= 24.
  inline uint32_t ReadBits(int n) {
    if (bits_ < n) Fill();
    const uint32_t v = static_cast<uint32_t>(window_ & ((uint64_t{1} << n) - 1));
    Skip(n);
    return v;
  }

  bool Exhausted() const { return bits_ < 0; }

 private:
  uint64_t window_ = 0;
  int bits_ = 0;
  const uint8_t* next_;
  const uint8_t* end_;
};

}  // namespace dovrin

#endif  // DOVRIN_BIT_READER_H_
