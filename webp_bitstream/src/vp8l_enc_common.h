// Helpers shared by the stages of the lossless encoder: owned arrays from
// the library's allocator, the prefix-plus-extra-bits split of lengths and
// distances, distance-to-code mapping and fast base-2 logarithms for cost
// estimates.
#ifndef DOVRIN_VP8L_ENC_COMMON_H_
#define DOVRIN_VP8L_ENC_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "bitstream_decoder.h"
#include "decoder_internal.h"
#include "vp8l_format.h"

namespace dovrin {

// A zero-filled array from WebPSafeCalloc, released with WebPSafeFree.
// Only for trivially copyable element types: nothing is constructed.
template <typename T>
class SafeArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SafeArray() = default;
  SafeArray(const SafeArray&) = delete;
  SafeArray& operator=(const SafeArray&) = delete;
  SafeArray(SafeArray&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  SafeArray& operator=(SafeArray&& o) noexcept {
    if (this != &o) {
      WebPSafeFree(p_);
      p_ = o.p_;
      n_ = o.n_;
      o.p_ = nullptr;
      o.n_ = 0;
    }
    return *this;
  }
  ~SafeArray() { WebPSafeFree(p_); }

  // Replaces the contents with `count` zeroed elements (at least one is
  // allocated, so that get() is never null after success).
  [[nodiscard]] bool Allocate(size_t count) {
    WebPSafeFree(p_);
    n_ = 0;
    p_ = static_cast<T*>(WebPSafeCalloc(count == 0 ? 1 : count, sizeof(T)));
    if (p_ == nullptr) return false;
    n_ = count;
    return true;
  }
  T* get() const { return p_; }
  size_t size() const { return n_; }
  T& operator[](size_t i) const { return p_[i]; }
  // Hands the block to the caller, who frees it with WebPSafeFree.
  T* Release() {
    T* p = p_;
    p_ = nullptr;
    n_ = 0;
    return p;
  }

 private:
  T* p_ = nullptr;
  size_t n_ = 0;
};

constexpr int kMaxImageSize = 16384;
// Longest copy and farthest distance the length and distance prefixes can
// express (the distance code adds kCodeToPlaneCodes to the distance).
constexpr int kMaxCopyLength = 4096;
constexpr int kMaxCopyDistance = (1 << 20) - kCodeToPlaneCodes;

inline int DivRoundUp(int value, int bits) { return (value + (1 << bits) - 1) >> bits; }

// A length or distance value (>= 1) as a prefix symbol and extra bits: the
// inverse of the decoder's rule value = ((2 + (p & 1)) << e) + extra + 1.
struct PrefixSplit {
  int symbol;
  int extra_bits;
  int extra_value;
};
inline PrefixSplit SplitPrefix(uint32_t value) {
  const uint32_t v = value - 1;
  if (v < 4) return {static_cast<int>(v), 0, 0};
  const int high = 31 - __builtin_clz(v);
  const int second = static_cast<int>((v >> (high - 1)) & 1);
  const int extra = high - 1;
  return {2 * high + second, extra, static_cast<int>(v & ((1u << extra) - 1))};
}

// The distance code for a pixel distance in an image `width` wide: one of
// the 120 short codes when (xi, yi) is among them, else distance + 120.
int DistanceToCode(int width, uint32_t distance);

// log2(v) and v * log2(v), from a table for small values.
float FastLog2(uint32_t v);
float FastSLog2(uint32_t v);

// Pixels in ARGB words from straight RGBA bytes.
inline uint32_t RgbaToArgb(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// a - b in each channel, modulo 256: the inverse of AddPixels.
inline uint32_t SubPixels(uint32_t a, uint32_t b) {
  const uint32_t ag = 0x00FF00FFu + (a & 0xFF00FF00u) - (b & 0xFF00FF00u);
  const uint32_t rb = 0xFF00FF00u + (a & 0x00FF00FFu) - (b & 0x00FF00FFu);
  return (ag & 0xFF00FF00u) | (rb & 0x00FF00FFu);
}

}  // namespace dovrin

#endif  // DOVRIN_VP8L_ENC_COMMON_H_
