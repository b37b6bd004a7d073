// The header rules: what of an HTTP request becomes call metadata, and the
// deadline a Grpc-Timeout header sets.
//   Authorization             → "authorization" (one value per header)
//   Grpc-Metadata-<key>       → <key> lower-cased, except the identity and
//                               audit keys and "authorization", which only our
//                               own layers set
//   the permanent HTTP headers → "grpcgateway-<name>" (Cookie excepted)
//   X-Forwarded-Host / -For   → "x-forwarded-host" (the Host when absent),
//                               "x-forwarded-for" (with the peer appended)
// A key the RPC library would refuse, and a value with bytes outside
// printable ASCII (of a header other than Authorization), are skipped and
// logged.
#pragma once

#include <chrono>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::mux {

// Fills ctx.metadata and ctx.deadline; a malformed Grpc-Timeout is
// InvalidArgument "invalid grpc-timeout: <value>".
absl::Status AnnotateIncoming(const utils::httpserver::Request& request, domainobj::keys::CallContext& ctx);

}  // namespace vorn::portune::grpcgateway::mux
