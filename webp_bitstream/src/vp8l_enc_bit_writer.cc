/*
 * Sets up, enlarges and empties the writer's buffer. The constructor allocates at least 256 bytes,
 * and Grow moves the written bytes into a larger block. Finish flushes the leftover bits low byte
 * first, then hands the block to the caller.
 */
#include "vp8l_enc_bit_writer.h"

namespace dovrin {

BitWriter::BitWriter(size_t expected_bytes) {
  const size_t first = expected_bytes < 256 ? 256 : expected_bytes;
  if (buf_.Allocate(first)) {
    cap_ = first;
  } else {
    failed_ = true;
  }
}

bool BitWriter::Grow(size_t at_least) {
  if (failed_) return false;
  size_t bigger;
  size_t needed;
  if (__builtin_mul_overflow(cap_, size_t{2}, &bigger) ||
      __builtin_add_overflow(pos_, at_least, &needed)) {
    return false;
  }
  // Doubling usually wins; the request itself wins only when pos_ + at_least exceeds twice cap_.
  if (bigger < needed) bigger = needed;
  SafeArray<uint8_t> grown;
  if (!grown.Allocate(bigger)) return false;
  memcpy(grown.get(), buf_.get(), pos_);
  buf_ = static_cast<SafeArray<uint8_t>&&>(grown);
  cap_ = bigger;
  return true;
}

Status BitWriter::Finish(uint8_t** out, size_t* size) {
  // Pad with zero bits to whole bytes, then store what is left.
  while (used_ > 0 && !failed_) {
    if (cap_ == pos_ && !Grow(1)) {
      failed_ = true;
      break;
    }
    buf_[pos_++] = static_cast<uint8_t>(acc_);
    acc_ >>= 8;
    used_ = used_ > 8 ? used_ - 8 : 0;
  }
  if (failed_) return BitstreamNoMemory;
  *size = pos_;
  *out = buf_.Release();
  return BitstreamOk;
}

}  // namespace dovrin
