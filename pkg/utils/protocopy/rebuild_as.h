// A message as another type takes it: the same message copied, or one of a
// different type rebuilt field by field under the same names.
#pragma once

#include <type_traits>

#include "absl/status/statusor.h"
#include "pkg/utils/protocopy/copy_by_name.h"

namespace vorn::utils::protocopy {

template <class To, class From>
absl::StatusOr<To> RebuildAs(const From& from, const CopyOptions& options = {}) {
  if constexpr (std::is_same_v<To, From>) {
    return from;
  } else {
    To out;
    if (absl::Status st = CopyByName(from, out, options); !st.ok()) return st;
    return out;
  }
}

}  // namespace vorn::utils::protocopy
