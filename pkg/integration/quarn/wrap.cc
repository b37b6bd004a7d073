/*
 * Puts a message before a status text and keeps the code, so callers can still branch on it.
 */
#include "pkg/integration/quarn/wrap.h"

#include "absl/strings/str_cat.h"

namespace vorn::integration::quarn {

absl::Status Wrap(const absl::Status& cause, const std::string& message) {
  return absl::Status(cause.code(), absl::StrCat(message, ": ", std::string(cause.message())));
}

}  // namespace vorn::integration::quarn
