// Authorization of the callers that reach the RPC port directly, so that
// they are checked like REST callers are.
#pragma once

#include "absl/status/status.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::grpcserver::interceptor {

class Authorizer {
 public:
  virtual ~Authorizer() = default;
  // Verifies the caller's bearer token (the first "authorization" value of
  // ctx.metadata), checks its right to call `method` with `request`, and on
  // success writes the identity keys ("is-admin", "is-platform-role",
  // "workspaces-ids") into ctx.metadata. A refusal ends the call with the
  // returned status; the call is then not audited, as a refused REST call
  // never reaches the server.
  virtual absl::Status AuthorizeDirectCall(const google::protobuf::MethodDescriptor& method,
                                           const google::protobuf::Message& request,
                                           domainobj::keys::CallContext& ctx) = 0;
};

}  // namespace vorn::portune::grpcserver::interceptor
