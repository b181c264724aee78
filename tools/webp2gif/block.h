// A malloc'd array freed on destruction: the converter sizes its buffers by
// the canvas, and a failed allocation is reported, never thrown.
#ifndef CODECS_TOOLS_WEBP2GIF_BLOCK_H_
#define CODECS_TOOLS_WEBP2GIF_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
  // written are never mapped.
  bool Reserve(size_t count) {
    free(p_);
    p_ = count <= SIZE_MAX / sizeof(T)
             ? static_cast<T*>(malloc((count == 0 ? 1 : count) * sizeof(T)))
             : nullptr;
    return p_ != nullptr;
  }
  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }

 private:
  T* p_ = nullptr;
};

}  // namespace webp2gif

#endif  // CODECS_TOOLS_WEBP2GIF_BLOCK_H_
