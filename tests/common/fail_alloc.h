// Allocation failure injection for the failure-path tests (GIF model
// utilities and encoder, lossless encoder): replaces the process allocator, counts live blocks and can make
// the Nth allocation from now fail. Include in exactly one file of a test
// executable. Under AddressSanitizer, which owns the allocator, it is off and
// the tests that need it skip themselves (the sanitizer checks leaks there).
#ifndef CODECS_TESTS_FAIL_ALLOC_H_
#define CODECS_TESTS_FAIL_ALLOC_H_

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_FAIL_ALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLET_FAIL_ALLOC 0
#endif
#endif
#ifndef QUILLET_FAIL_ALLOC
#define QUILLET_FAIL_ALLOC 1
#endif

namespace fail_alloc {

inline long live = 0;         // blocks handed out and not yet freed
inline long countdown = -1;   // allocations left before one fails; -1 never

inline constexpr bool kSupported = QUILLET_FAIL_ALLOC != 0;

// Makes allocation number `n` from now (0 = the next) fail, once.
inline void FailAfter(long n) { countdown = n; }
inline void Off() { countdown = -1; }

inline bool ShouldFail() {
  if (countdown < 0) return false;
  return countdown-- == 0;
}

}  // namespace fail_alloc

#if QUILLET_FAIL_ALLOC
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void __libc_free(void* ptr);

void* malloc(size_t size) {
  if (fail_alloc::ShouldFail()) return nullptr;
  void* p = __libc_malloc(size);
  if (p != nullptr) ++fail_alloc::live;
  return p;
}

void* calloc(size_t count, size_t size) {
  if (fail_alloc::ShouldFail()) return nullptr;
  void* p = __libc_calloc(count, size);
  if (p != nullptr) ++fail_alloc::live;
  return p;
}

void* realloc(void* ptr, size_t size) {
  if (fail_alloc::ShouldFail()) return nullptr;
  void* p = __libc_realloc(ptr, size);
  if (ptr == nullptr && p != nullptr) ++fail_alloc::live;
  if (ptr != nullptr && size == 0 && p == nullptr) --fail_alloc::live;
  return p;
}

void free(void* ptr) {
  if (ptr != nullptr) --fail_alloc::live;
  __libc_free(ptr);
}
}
#endif

#endif  // CODECS_TESTS_FAIL_ALLOC_H_
