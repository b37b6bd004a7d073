#pragma once

#include "absl/status/status.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {

// The HTTP status a REST caller sees for an RPC status code (the gateway's
// mapping: NotFound 404, Unimplemented 501, Canceled 499, ...); 500 for a
// code outside the table.
int HTTPStatusFromCode(absl::StatusCode code);

}  // namespace vorn::portune::grpcserver::interceptor::auditlog
