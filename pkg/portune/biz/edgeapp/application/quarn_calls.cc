/*
 * Prefixes an error's text, keeping its code or taking the caller's.
 */
#include "pkg/portune/biz/edgeapp/application/quarn_calls.h"

#include "absl/strings/str_cat.h"

namespace vorn::portune::biz::edgeapp {

absl::Status Wrapped(std::string_view prefix, const absl::Status& error) {
  // A Status built with kOk drops its message, so OK becomes kUnknown here.
  return Wrapped(error.ok() ? absl::StatusCode::kUnknown : error.code(), prefix, error);
}

absl::Status Wrapped(absl::StatusCode code, std::string_view prefix, const absl::Status& error) {
  return absl::Status(code, absl::StrCat(std::string(prefix), error.message()));
}

}  // namespace vorn::portune::biz::edgeapp
