// LSB-first bit writer for lossless streams: the mirror of BitReader. Bits
// gather in a 64-bit word that is stored four bytes at a time; the buffer
// comes from WebPSafeCalloc and doubles when full. A failed growth is
// sticky: later writes are dropped and Finish() reports no memory, so a hot
// loop needs no status check per symbol.
#ifndef DOVRIN_VP8L_ENC_BIT_WRITER_H_
#define DOVRIN_VP8L_ENC_BIT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vp8l_enc_common.h"

namespace dovrin {

class BitWriter {
 public:
  // `expected_bytes` sizes the first buffer; it grows as needed.
  explicit BitWriter(size_t expected_bytes);

  // Writes the low `n` bits of `value` (n <= 32, higher bits clear).
  inline void PutBits(uint32_t value, int n) {
    acc_ |= static_cast<uint64_t>(value) << used_;
    used_ += n;
    if (used_ >= 32) Store32();
  }

  // Makes room for `bytes` more bytes at once, so that a stage whose size
  // is known in advance never copies the buffer while it writes.
  void Reserve(size_t bytes) {
    if (!failed_ && cap_ - pos_ < bytes + 8 && !Grow(bytes + 8)) failed_ = true;
  }

  size_t BitCount() const { return pos_ * 8 + static_cast<size_t>(used_); }
  bool failed() const { return failed_; }

  // Pads to a byte and hands the bytes over (free with WebPSafeFree).
  [[nodiscard]] Status Finish(uint8_t** out, size_t* size);

 private:
  inline void Store32() {
    if (cap_ - pos_ < 4 && !Grow(4)) {
      failed_ = true;
      pos_ = 0;  // keep going without writing; the result is discarded
    } else {
      const uint32_t word = static_cast<uint32_t>(acc_);
      uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                          static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
      memcpy(buf_.get() + pos_, bytes, 4);
      pos_ += 4;
    }
    acc_ >>= 32;
    used_ -= 32;
  }
  bool Grow(size_t at_least);

  SafeArray<uint8_t> buf_;
  size_t cap_ = 0;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  int used_ = 0;
  bool failed_ = false;
};

}  // namespace dovrin

#endif  // DOVRIN_VP8L_ENC_BIT_WRITER_H_
