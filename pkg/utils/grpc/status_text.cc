/*
 * Turns a failed call's code and message into one line of text. The overloads that take a status
 * reduce it to number and message, the number becomes a name, and the overload taking a name does
 * the joining, so the wording stands in one place.
 */
#include "pkg/utils/grpc/status_text.h"

#include "absl/strings/str_cat.h"

namespace vorn::utils::grpc {
namespace {

// The index is the code's number, 0 to 16, so the order must not change.
constexpr std::string_view kNames[] = {
    "OK",          "Canceled",          "Unknown",          "InvalidArgument", "DeadlineExceeded", "NotFound",
    "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",       "OutOfRange",
    "Unimplemented", "Internal",         "Unavailable",      "DataLoss",        "Unauthenticated",
};

}  // namespace

std::string CodeName(int code) {
  // Negative numbers and those from 17 up have no entry: 21 gives "Code(21)".
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return std::string(kNames[code]);
  return absl::StrCat("Code(", code, ")");
}

std::string StatusText(int code, std::string_view message) { return StatusText(CodeName(code), message); }

std::string StatusText(std::string_view code_name, std::string_view message) {
  std::string text = "rpc error: code = ";
  text += code_name;
  text += " desc = ";
  text += message;
  return text;
}

std::string StatusText(const absl::Status& status) {
  const auto message = status.message();
  return StatusText(static_cast<int>(status.code()), std::string_view(message.data(), message.size()));
}

std::string StatusText(const ::grpc::Status& status) {
  return StatusText(static_cast<int>(status.error_code()), status.error_message());
}

}  // namespace vorn::utils::grpc
