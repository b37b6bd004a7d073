/*
 * Both CallError forms keep the cause's code and take their wording from CallText, so the text of
 * a failed call is decided in one place.
 */
#include "pkg/integration/quarn/call_error.h"

#include "absl/strings/str_cat.h"
#include "pkg/utils/grpc/status_text.h"

namespace vorn::integration::quarn {

absl::Status CallError(const absl::Status& cause, const std::string& message) {
  return absl::Status(cause.code(), absl::StrCat(message, ": ", CallText(cause)));
}

absl::Status CallError(const absl::Status& cause) {
  return absl::Status(cause.code(), CallText(cause));
}

std::string CallText(const absl::Status& cause) { return utils::grpc::StatusText(cause); }

}  // namespace vorn::integration::quarn
