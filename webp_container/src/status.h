// The one status inside libvorlan, and its two exported forms.
#ifndef VORLAN_STATUS_H_
#define VORLAN_STATUS_H_

#include <cstdint>

#include "webp_container.h"

namespace vorlan {

// ContainerOk, one of the library's own ContainerStatus reasons, or a
// BitstreamStatus of libdovrin passed on unchanged, so that nothing between
// the failure and the caller forgets why. Chunk readers use it in three
// classes: ContainerOk (the walk reached its end), ContainerTruncated (the
// input stops before it does; more bytes may complete it) and anything else
// (the input is refused, for that reason).
class [[nodiscard]] Status {
 public:
  constexpr Status(ContainerStatus code) : code_(code) {}  // implicit: `return ContainerOk;`
  // What libdovrin answered, other than BitstreamOk.
  static constexpr Status Bitstream(int code) { return Status(static_cast<int32_t>(code)); }

  constexpr bool ok() const { return code_ == ContainerOk; }
  constexpr int32_t code() const { return code_; }
  friend constexpr bool operator==(Status, Status) = default;

 private:
  constexpr explicit Status(int32_t code) : code_(code) {}
  int32_t code_;
};

// The exported forms: the result of a function that returns 1 or 0, and the
// optional status out-parameter of the ...WithStatus functions.
constexpr int ExportedResult(Status s) { return s.ok() ? 1 : 0; }
inline void ReportStatus(Status s, int32_t* status_out) {
  if (status_out != nullptr) *status_out = s.code();
}

}  // namespace vorlan

#endif  // VORLAN_STATUS_H_
