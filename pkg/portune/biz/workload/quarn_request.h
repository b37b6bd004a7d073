// A product request handed to the container-management service: as it is
// when the product takes that service's own message, else rebuilt field by
// field under the same names (the caller's workspace left behind).
#pragma once

#include <type_traits>

#include "absl/status/statusor.h"
#include "pkg/utils/protocopy/copy_by_name.h"

namespace vorn::portune::biz::workload {

template <class QuarnRequest, class Request>
absl::StatusOr<QuarnRequest> AsQuarnRequest(const Request& request) {
  if constexpr (std::is_same_v<QuarnRequest, Request>) {
    return request;
  } else {
    QuarnRequest rebuilt;
    if (absl::Status st = utils::protocopy::CopyByName(request, rebuilt); !st.ok()) return st;
    return rebuilt;
  }
}

}  // namespace vorn::portune::biz::workload
