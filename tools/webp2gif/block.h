// A malloc'd array freed on destruction: the converter sizes its buffers by
// the canvas, and a failed allocation is reported, never thrown.
#ifndef CODECS_TOOLS_WEBP2GIF_BLOCK_H_
#define CODECS_TOOLS_WEBP2GIF_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace webp2gif {

template <typename T>
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { free(p_); }
  // Zero-filled room for `count` elements (at least one); false when memory
  // is short.
  bool Allocate(size_t count) {
    free(p_);
    p_ = static_cast<T*>(calloc(count == 0 ? 1 : count, sizeof(T)));
    return p_ != nullptr;
  }
  // Room for `count` elements (at least one), left as it is: pages never
  // written are never mapped. A megabyte or more goes in large pages where
  // the system has them: each page met for the first time costs a fault,
  // and on some machines a fault costs more than filling the page.
  bool Reserve(size_t count) {
    free(p_);
    p_ = nullptr;
    if (count > SIZE_MAX / sizeof(T) - kLargePage) return false;
    const size_t bytes = (count == 0 ? 1 : count) * sizeof(T);
#if defined(MADV_HUGEPAGE)
    if (bytes >= kLargeFrom) {
      const size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
      p_ = static_cast<T*>(aligned_alloc(kLargePage, rounded));
      if (p_ != nullptr) madvise(p_, rounded, MADV_HUGEPAGE);
      return p_ != nullptr;
    }
#endif
    p_ = static_cast<T*>(malloc(bytes));
    return p_ != nullptr;
  }
  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }

 private:
  static constexpr size_t kLargePage = size_t{2} << 20;
  static constexpr size_t kLargeFrom = size_t{1} << 20;
  T* p_ = nullptr;
};

}  // namespace webp2gif

#endif  // CODECS_TOOLS_WEBP2GIF_BLOCK_H_
