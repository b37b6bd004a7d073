/*
 * Tells whether an error carries an API status whose HTTP code equals the given one.
 */
#include "pkg/integration/kube/objects.h"

namespace vorn::integration::kube {

using kubeclient::ApiStatusOf;

bool IsCROperationHTTPErrorCode(const absl::Status& err, int32_t code) {
  auto status = ApiStatusOf(err);
  return status.has_value() && status->code == code;
}

}  // namespace vorn::integration::kube
