/*
 * Flattens an inner status into the message text after the action, so that only the outer code
 * stays readable as a code.
 */
#include "pkg/portune/biz/nodegroup/quarn_failure.h"

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::biz::nodegroup {

absl::Status Wrapped(absl::StatusCode code, std::string_view action, const absl::Status& inner) {
  return absl::Status(code, absl::StrCat(std::string(action), ": ", utils::grpc::StatusText(inner)));
}

}  // namespace vorn::portune::biz::nodegroup
