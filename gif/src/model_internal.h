// Helpers shared by the code that builds the in-memory model.
#ifndef QUILLET_MODEL_INTERNAL_H_
#define QUILLET_MODEL_INTERNAL_H_

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "gif_codec.h"

namespace quillet {

// Makes room for one more entry at the end of `*array`, which holds `*count`
// entries: the model's arrays grow by exactly one element per append,
// through the overflow-checked reallocation. An absent array holds nothing
// whatever a stale count says, so the count restarts at 0 with it; a count
// that is negative or at its maximum cannot grow. Returns the new slot
// (index *count, not yet initialised or counted: the caller counts it once
// it is whole), or null with the array and count unchanged.
template <typename T>
T* GrowByOne(T** array, int* count) {
  if (*array == nullptr) {
    T* fresh = static_cast<T*>(malloc(sizeof(T)));
    if (fresh == nullptr) return nullptr;
    *array = fresh;
    *count = 0;
    return fresh;
  }
  if (*count < 0 || *count == INT_MAX) return nullptr;
  T* grown = static_cast<T*>(
      openbsd_reallocarray(*array, static_cast<uint64_t>(*count) + 1, sizeof(T)));
  if (grown == nullptr) return nullptr;
  *array = grown;
  return &grown[*count];
}

}  // namespace quillet

#endif  // QUILLET_MODEL_INTERNAL_H_
