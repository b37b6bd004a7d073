/*
 * Turns an RPC status code into the HTTP number kept in audit records, by one switch without
 * state; several codes share a number (InvalidArgument, FailedPrecondition and OutOfRange all give
 * 400), so the number cannot be turned back into the code.
 */
#include "pkg/portune/grpcserver/interceptor/auditlog/http_status.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {

int HTTPStatusFromCode(absl::StatusCode code) {
  switch (code) {
    case absl::StatusCode::kOk: return 200;
    case absl::StatusCode::kCancelled: return 499;
    case absl::StatusCode::kUnknown: return 500;
    case absl::StatusCode::kInvalidArgument: return 400;
    case absl::StatusCode::kDeadlineExceeded: return 504;
    case absl::StatusCode::kNotFound: return 404;
    case absl::StatusCode::kAlreadyExists: return 409;
    case absl::StatusCode::kPermissionDenied: return 403;
    case absl::StatusCode::kResourceExhausted: return 429;
    case absl::StatusCode::kFailedPrecondition: return 400;
    case absl::StatusCode::kAborted: return 409;
    case absl::StatusCode::kOutOfRange: return 400;
    case absl::StatusCode::kUnimplemented: return 501;
    case absl::StatusCode::kInternal: return 500;
    case absl::StatusCode::kUnavailable: return 503;
    case absl::StatusCode::kDataLoss: return 500;
    case absl::StatusCode::kUnauthenticated: return 401;
    // An enum variable can hold a number that has no enumerator, so this keeps a return on every
    // path.
    default: return 500;
  }
}

}  // namespace vorn::portune::grpcserver::interceptor::auditlog
