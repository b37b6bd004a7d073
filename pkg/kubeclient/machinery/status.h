// The Kubernetes Status record and the API status errors built on it. An API
// status error is an absl::Status that carries the Status record as payload,
// so callers branch on its HTTP code (404, 409, ...) and reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::kubeclient::inline machinery {

inline constexpr std::string_view kStatusSuccess = "Success";
inline constexpr std::string_view kStatusFailure = "Failure";

// Reasons the API server gives.
namespace reason {
inline constexpr std::string_view kUnknown = "";
inline constexpr std::string_view kUnauthorized = "Unauthorized";
inline constexpr std::string_view kForbidden = "Forbidden";
inline constexpr std::string_view kNotFound = "NotFound";
inline constexpr std::string_view kAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kConflict = "Conflict";
inline constexpr std::string_view kGone = "Gone";
inline constexpr std::string_view kInvalid = "Invalid";
inline constexpr std::string_view kServerTimeout = "ServerTimeout";
inline constexpr std::string_view kTimeout = "Timeout";
inline constexpr std::string_view kTooManyRequests = "TooManyRequests";
inline constexpr std::string_view kBadRequest = "BadRequest";
inline constexpr std::string_view kMethodNotAllowed = "MethodNotAllowed";
inline constexpr std::string_view kNotAcceptable = "NotAcceptable";
inline constexpr std::string_view kRequestEntityTooLarge = "RequestEntityTooLarge";
inline constexpr std::string_view kUnsupportedMediaType = "UnsupportedMediaType";
inline constexpr std::string_view kInternalError = "InternalError";
inline constexpr std::string_view kExpired = "Expired";
inline constexpr std::string_view kServiceUnavailable = "ServiceUnavailable";
}  // namespace reason

struct StatusCause {
  std::string reason;
  std::string message;
  std::string field;
  friend bool operator==(const StatusCause&, const StatusCause&) = default;
};

struct StatusDetails {
  std::string name;
  std::string group;
  std::string kind;
  std::string uid;
  std::vector<StatusCause> causes;
  int32_t retry_after_seconds = 0;
  friend bool operator==(const StatusDetails&, const StatusDetails&) = default;
};

struct Status {
  ListMeta metadata;
  std::string status;  // "Success" or "Failure"
  std::string message;
  std::string reason;
  std::optional<StatusDetails> details;
  int32_t code = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

void to_json(Json& j, const StatusCause& v);
void from_json(const Json& j, StatusCause& v);
void to_json(Json& j, const StatusDetails& v);
void from_json(const Json& j, StatusDetails& v);
// Written with "kind": "Status" and "apiVersion": "v1".
void to_json(Json& j, const Status& v);
void from_json(const Json& j, Status& v);

// The error for a refused request; its message is the Status message.
absl::Status ApiError(const Status& status);
// The Status record of an API status error; none for any other error.
std::optional<Status> ApiStatusOf(const absl::Status& err);
// The HTTP code of an API status error, 0 for any other error.
int32_t ApiCode(const absl::Status& err);
std::string ApiReason(const absl::Status& err);

bool IsApiNotFound(const absl::Status& err);
bool IsApiAlreadyExists(const absl::Status& err);
bool IsApiConflict(const absl::Status& err);
bool IsApiInvalid(const absl::Status& err);
// 410: the resource version asked for is no longer kept (reason Expired or Gone).
bool IsApiExpired(const absl::Status& err);

// A group-qualified resource as the server names it: "edgeunits.core.vorn.io",
// or "configmaps" for the core group.
std::string QualifiedResource(std::string_view group, std::string_view resource);

// Go's %q of a string: quoted, with quotes, backslashes and control bytes escaped.
std::string Quote(std::string_view s);

// The errors the server gives, with its texts.
Status NotFoundStatus(std::string_view group, std::string_view resource, std::string_view name);
Status AlreadyExistsStatus(std::string_view group, std::string_view resource, std::string_view name);
Status ConflictStatus(std::string_view group, std::string_view resource, std::string_view name, std::string_view cause);
Status InvalidStatus(std::string_view group, std::string_view kind, std::string_view name, std::vector<StatusCause> causes);
Status BadRequestStatus(std::string_view message);
Status MethodNotAllowedStatus(std::string_view message);
Status UnsupportedMediaTypeStatus(std::string_view message);
Status ResourceExpiredStatus(std::string_view message);
Status InternalErrorStatus(std::string_view message);
Status SuccessStatus(std::optional<StatusDetails> details = std::nullopt);
// The status made from a reply that carries no Status record.
Status GenericServerResponse(int code, std::string_view verb, std::string_view server_message);

absl::Status NewNotFound(std::string_view group, std::string_view resource, std::string_view name);

}  // namespace vorn::kubeclient::machinery
