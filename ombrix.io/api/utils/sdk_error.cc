/*
 * Renders an SDKError as text and as an absl::Status, attaches a cause to a copy, and matches a
 * status against an error by code and text. Error's format and Is must therefore change together.
 */
#include "ombrix.io/api/utils/sdk_error.h"

namespace ombrix::api::utils {

std::string SDKError::Error() const {
  std::string text = "SDK error: code: " + std::to_string(code) + ", message: " + message;
  if (err) text += ", err: " + std::string(err->message());
  return text;
}

absl::Status SDKError::ToStatus() const { return absl::Status(static_cast<absl::StatusCode>(code), Error()); }

SDKError WithError(const SDKError& sdk_err, const absl::Status& err) {
  SDKError out = sdk_err;
  out.err = std::make_shared<const absl::Status>(err);
  return out;
}

bool Is(const absl::Status& status, const SDKError& value) {
  const std::string prefix = SDKError{value.code, value.message, nullptr}.Error();
  const std::string text(status.message());
  // Requiring ", err: " after the prefix keeps message "a" from matching "ab", while "a, err: x"
  // still matches.
  return static_cast<uint32_t>(status.code()) == value.code &&
         (text == prefix || text.rfind(prefix + ", err: ", 0) == 0);
}

}  // namespace ombrix::api::utils
