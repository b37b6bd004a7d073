/*
 * Converts between Kubernetes Status records and absl::Status, so that API errors can pass through
 * code that only knows the latter. ApiError maps the HTTP code to an absl code and attaches the
 * whole record as a JSON payload; ApiStatusOf reads it back, and ApiCode, ApiReason and the IsApi
 * checks build on that. Other functions compose Status records with fixed wording for common
 * failures, and GenericServerResponse makes one from an HTTP code, the verb and the server's text.
 */
#include "pkg/kubeclient/machinery/status.h"

#include "pkg/utils/textconv/quote.h"

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"

namespace vorn::kubeclient::inline machinery {
namespace {

// ApiError writes and ApiStatusOf reads under this key; an absl::Status without it does not count
// as an API error.
constexpr char kPayloadUrl[] = "type.vorn.io/kube.Status";

// The mapping loses detail: 400, 415 and 422 all become kInvalidArgument, so a caller that needs
// the HTTP code must take it from the payload through ApiCode.
absl::StatusCode CodeFor(const Status& s) {
  switch (s.code) {
    case 400:
    case 415:
    case 422:
      return absl::StatusCode::kInvalidArgument;
    case 401:
      return absl::StatusCode::kUnauthenticated;
    case 403:
      return absl::StatusCode::kPermissionDenied;
    case 404:
      return absl::StatusCode::kNotFound;
    case 405:
      return absl::StatusCode::kUnimplemented;
    case 409:
      // Only the reason separates the two meanings of 409. Without a reason it becomes kAborted.
      return s.reason == reason::kAlreadyExists ? absl::StatusCode::kAlreadyExists : absl::StatusCode::kAborted;
    case 410:
      return absl::StatusCode::kOutOfRange;
    case 429:
      return absl::StatusCode::kResourceExhausted;
    case 503:
      return absl::StatusCode::kUnavailable;
    case 504:
      return absl::StatusCode::kDeadlineExceeded;
    default:
      // 500 and 502 become kInternal, while 0 or 418 become kUnknown. No code maps to kOk, which
      // matters because absl ignores a payload set on an OK status.
      return s.code >= 500 ? absl::StatusCode::kInternal : absl::StatusCode::kUnknown;
  }
}

// The failure constructors below go through here, so status, code and reason are set together.
// Details stay unset for the caller to add.
Status Failure(int32_t code, std::string_view why, std::string message) {
  Status s;
  s.status = kStatusFailure;
  s.code = code;
  s.reason = std::string(why);
  s.message = std::move(message);
  return s;
}

}  // namespace

void to_json(Json& j, const StatusCause& v) {
  j = Json::object();
  SetIfNotEmpty(j, "reason", v.reason);
  SetIfNotEmpty(j, "message", v.message);
  SetIfNotEmpty(j, "field", v.field);
}

void from_json(const Json& j, StatusCause& v) {
  // Resetting first keeps values of an earlier read from surviving where j lacks the key.
  v = {};
  ReadField(j, "reason", v.reason);
  ReadField(j, "message", v.message);
  ReadField(j, "field", v.field);
}

void to_json(Json& j, const StatusDetails& v) {
  j = Json::object();
  SetIfNotEmpty(j, "name", v.name);
  SetIfNotEmpty(j, "group", v.group);
  SetIfNotEmpty(j, "kind", v.kind);
  SetIfNotEmpty(j, "uid", v.uid);
  SetIfNotEmpty(j, "causes", v.causes);
  // Zero counts as unset, so a delay of 0 cannot be told from no delay once written.
  if (v.retry_after_seconds != 0) j["retryAfterSeconds"] = v.retry_after_seconds;
}

void from_json(const Json& j, StatusDetails& v) {
  v = {};
  ReadField(j, "name", v.name);
  ReadField(j, "group", v.group);
  ReadField(j, "kind", v.kind);
  ReadField(j, "uid", v.uid);
  ReadField(j, "causes", v.causes);
  ReadField(j, "retryAfterSeconds", v.retry_after_seconds);
}

void to_json(Json& j, const Status& v) {
  j = Json::object();
  // Kind and apiVersion are fixed here, and the reader below does not look at them.
  j["kind"] = "Status";
  j["apiVersion"] = "v1";
  j["metadata"] = v.metadata;
  SetIfNotEmpty(j, "status", v.status);
  SetIfNotEmpty(j, "message", v.message);
  SetIfNotEmpty(j, "reason", v.reason);
  if (v.details) j["details"] = *v.details;
  if (v.code != 0) j["code"] = v.code;
}

void from_json(const Json& j, Status& v) {
  v = {};
  ReadField(j, "metadata", v.metadata);
  ReadField(j, "status", v.status);
  ReadField(j, "message", v.message);
  ReadField(j, "reason", v.reason);
  ReadField(j, "details", v.details);
  ReadField(j, "code", v.code);
}

absl::Status ApiError(const Status& status) {
  absl::Status err(CodeFor(status), status.message);
  Json j = status;
  err.SetPayload(kPayloadUrl, absl::Cord(DumpJson(j)));
  return err;
}

// An OK status, a missing payload and a payload that does not parse or decode all give nullopt, so
// callers treat them alike as no API error.
std::optional<Status> ApiStatusOf(const absl::Status& err) {
  if (err.ok()) return std::nullopt;
  auto payload = err.GetPayload(kPayloadUrl);
  if (!payload) return std::nullopt;
  auto j = ParseJson(std::string(*payload));
  if (!j.ok()) return std::nullopt;
  Status s;
  if (!FromJson(*j, s).ok()) return std::nullopt;
  return s;
}

// 0 stands for an error without an API status as well as for a status that carries no code.
int32_t ApiCode(const absl::Status& err) {
  auto s = ApiStatusOf(err);
  return s ? s->code : 0;
}

std::string ApiReason(const absl::Status& err) {
  auto s = ApiStatusOf(err);
  return s ? s->reason : std::string();
}

// The reason decides when there is one, and the code counts only if the reason is empty: a 404
// with some other reason is not a match. IsApiConflict and IsApiInvalid follow the same rule with
// 409 and 422.
bool IsApiNotFound(const absl::Status& err) {
  auto s = ApiStatusOf(err);
  return s && (s->reason == reason::kNotFound || (s->reason.empty() && s->code == 404));
}

// Goes by the reason alone. A 409 without a reason is taken by IsApiConflict instead, so the two
// checks do not both match one error.
bool IsApiAlreadyExists(const absl::Status& err) { return ApiReason(err) == reason::kAlreadyExists; }

bool IsApiConflict(const absl::Status& err) {
  auto s = ApiStatusOf(err);
  return s && (s->reason == reason::kConflict || (s->reason.empty() && s->code == 409));
}

bool IsApiInvalid(const absl::Status& err) {
  auto s = ApiStatusOf(err);
  return s && (s->reason == reason::kInvalid || (s->reason.empty() && s->code == 422));
}

bool IsApiExpired(const absl::Status& err) {
  auto s = ApiStatusOf(err);
  // Unlike the checks above, the code 410 is enough here whatever the reason says.
  return s && (s->reason == reason::kExpired || s->reason == reason::kGone || s->code == 410);
}

// Group "apps" and resource "deployments" give "deployments.apps"; an empty group adds no dot.
std::string QualifiedResource(std::string_view group, std::string_view resource) {
  if (group.empty()) return std::string(resource);
  return absl::StrCat(absl::string_view(resource.data(), resource.size()), ".",
                      absl::string_view(group.data(), group.size()));
}

std::string Quote(std::string_view s) { return utils::textconv::QuoteEscaped(s); }

Status NotFoundStatus(std::string_view group, std::string_view resource, std::string_view name) {
  Status s = Failure(404, reason::kNotFound, absl::StrCat(QualifiedResource(group, resource), " ", Quote(name), " not found"));
  // The kind member of the details carries the resource name, such as "pods", here and in the next
  // two functions. InvalidStatus puts the kind itself there.
  s.details = StatusDetails{.name = std::string(name), .group = std::string(group), .kind = std::string(resource)};
  return s;
}

Status AlreadyExistsStatus(std::string_view group, std::string_view resource, std::string_view name) {
  Status s =
      Failure(409, reason::kAlreadyExists, absl::StrCat(QualifiedResource(group, resource), " ", Quote(name), " already exists"));
  s.details = StatusDetails{.name = std::string(name), .group = std::string(group), .kind = std::string(resource)};
  return s;
}

Status ConflictStatus(std::string_view group, std::string_view resource, std::string_view name, std::string_view cause) {
  Status s = Failure(409, reason::kConflict,
                     absl::StrCat("Operation cannot be fulfilled on ", QualifiedResource(group, resource), " ", Quote(name),
                                  ": ", absl::string_view(cause.data(), cause.size())));
  s.details = StatusDetails{.name = std::string(name), .group = std::string(group), .kind = std::string(resource)};
  return s;
}

Status InvalidStatus(std::string_view group, std::string_view kind, std::string_view name, std::vector<StatusCause> causes) {
  std::vector<std::string> texts;
  // A cause with a field reads "spec.port: too large", one without a field just its message. A
  // single text stands bare, while several are bracketed as "[a, b]"; no causes at all give "[]".
  for (const auto& c : causes) texts.push_back(c.field.empty() ? c.message : c.field + ": " + c.message);
  std::string all = texts.size() == 1 ? texts[0] : "[" + absl::StrJoin(texts, ", ") + "]";
  std::string qualified_kind = group.empty() ? std::string(kind) : absl::StrCat(std::string(kind), ".", std::string(group));
  Status s = Failure(422, reason::kInvalid, absl::StrCat(qualified_kind, " ", Quote(name), " is invalid: ", all));
  // causes is moved from only here, after its texts have been copied out above.
  s.details = StatusDetails{.name = std::string(name), .group = std::string(group), .kind = std::string(kind), .causes = std::move(causes)};
  return s;
}

Status BadRequestStatus(std::string_view message) { return Failure(400, reason::kBadRequest, std::string(message)); }
Status MethodNotAllowedStatus(std::string_view message) {
  return Failure(405, reason::kMethodNotAllowed, std::string(message));
}
Status UnsupportedMediaTypeStatus(std::string_view message) {
  return Failure(415, reason::kUnsupportedMediaType, std::string(message));
}
Status ResourceExpiredStatus(std::string_view message) { return Failure(410, reason::kExpired, std::string(message)); }
Status InternalErrorStatus(std::string_view message) {
  Status s = Failure(500, reason::kInternalError, absl::StrCat("Internal error occurred: ", std::string(message)));
  // The cause repeats the message without the prefix, so a reader can get the plain text back.
  s.details = StatusDetails{.causes = {StatusCause{.reason = "", .message = std::string(message)}}};
  return s;
}

Status SuccessStatus(std::optional<StatusDetails> details) {
  Status s;
  s.status = kStatusSuccess;
  s.details = std::move(details);
  return s;
}

// Starts from the wording for codes without a case of their own: 418 keeps kUnknown and the
// generic sentence with the number in it. The cases then replace both reason and message.
Status GenericServerResponse(int code, std::string_view verb, std::string_view server_message) {
  std::string_view why = reason::kUnknown;
  std::string message = absl::StrCat("the server responded with the status code ", code, " but did not return more information");
  switch (code) {
    case 409:
      // A conflict on POST is read as an object that already exists, on another verb as a
      // conflicting change. The comparison is case-sensitive, so "post" would give kConflict.
      why = verb == "POST" ? reason::kAlreadyExists : reason::kConflict;
      message = "the server reported a conflict";
      break;
    case 404:
      why = reason::kNotFound;
      message = "the server could not find the requested resource";
      break;
    case 400:
      why = reason::kBadRequest;
      message = "the server rejected our request for an unknown reason";
      break;
    case 401:
      why = reason::kUnauthorized;
      message = "the server has asked for the client to provide credentials";
      break;
    case 403:
      why = reason::kForbidden;
      // For 403, as for 415 below, the server's own text becomes the message, so an empty text
      // leaves the message empty.
      message = std::string(server_message);
      break;
    case 405:
      why = reason::kMethodNotAllowed;
      message = "the server does not allow this method on the requested resource";
      break;
    case 415:
      why = reason::kUnsupportedMediaType;
      message = std::string(server_message);
      break;
    case 422:
      why = reason::kInvalid;
      message = "the server rejected our request due to an error in our request";
      break;
    case 429:
      why = reason::kTooManyRequests;
      message = "the server has received too many requests and has asked us to try again later";
      break;
    case 503:
      why = reason::kServiceUnavailable;
      message = "the server is currently unable to handle the request";
      break;
    case 504:
      why = reason::kTimeout;
      message = "the server was unable to return a response in the time allotted, but may still be processing the request";
      break;
    default:
      // Takes 500 and the server errors not listed above, such as 502; codes below 500 keep the
      // defaults.
      if (code >= 500) {
        why = reason::kInternalError;
        message = absl::StrCat("an error on the server (", Quote(server_message), ") has prevented the request from succeeding");
      }
  }
  Status s = Failure(code, why, std::move(message));
  // Keeps the server's text as a cause, since fixed wording has replaced it in several of the
  // cases above. With no text the details stay unset.
  if (!server_message.empty()) s.details = StatusDetails{.causes = {StatusCause{.reason = "UnexpectedServerResponse", .message = std::string(server_message)}}};
  return s;
}

// Shortcut for code that returns absl::Status. The reason kNotFound travels in the payload, which
// is what IsApiNotFound looks for.
absl::Status NewNotFound(std::string_view group, std::string_view resource, std::string_view name) {
  return ApiError(NotFoundStatus(group, resource, name));
}

}  // namespace vorn::kubeclient::machinery
