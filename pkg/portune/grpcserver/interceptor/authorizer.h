// The authorization step of the call pipeline, which both doors pass after
// the request is decoded and before anything else reads the call: who the
// caller is, its permission for the method and its reach.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/access/compiled_question.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::grpcserver::interceptor {

// The REST route a call came by, as the gateway matched it: the permission
// table is checked on it, never on a second parse of the path.
struct HttpMatch {
  std::string_view http_method;
  const std::vector<std::string>* path_segments = nullptr;  // decoded, split at "/", leading "" included
  size_t binding = 0;  // which HTTP binding of the method: 0 the rule itself, 1, 2, ... its additional ones
};

// What the REST door hands the pipeline with a call, and what it learns back.
struct RestHandOff {
  HttpMatch match;
  // Set when the authorization step refused the call: the gateway answers
  // such a refusal in its own form, not as a service's status.
  bool refused = false;
};

class Authorizer {
 public:
  virtual ~Authorizer() = default;
  // The method's reach question, compiled once when its service is
  // registered and kept with its entry; an error is a registration mistake.
  virtual absl::StatusOr<domainobj::access::CompiledQuestion> Compile(
      const google::protobuf::MethodDescriptor& method) = 0;
  // Verifies the caller's bearer token (the first "authorization" value of
  // ctx.metadata), checks its right to call `method.method` with `request`
  // (on `match`, or the method's primary HTTP binding when null) and its
  // reach as `method` asks it, sets ctx.identity, and on success writes
  // the identity keys ("is-admin", "is-platform-role", "workspaces-ids")
  // into ctx.metadata. A refusal ends the call with the returned status,
  // before the call audit: a refused call is not audited. The reach of a
  // workspace-scoped method is left to AuthorizeReach.
  virtual absl::Status Authorize(const domainobj::access::CompiledQuestion& method,
                                 const google::protobuf::Message& request, domainobj::keys::CallContext& ctx,
                                 const HttpMatch* match) = 0;
  // A REST request no route of the API takes (an unknown path, the Swagger
  // UI): the caller and the permission its path needs, as for a route.
  virtual absl::Status AuthorizePath(const HttpMatch& path, domainobj::keys::CallContext& ctx) = 0;
  // The reach of a call its service judges itself (a workspace-scoped
  // version), asked once the call is decoded and validated, as the
  // handler's first step, of the caller Authorize resolved. Its refusal is
  // the handler's: the call audit records it. OK for any other method.
  virtual absl::Status AuthorizeReach(const domainobj::access::CompiledQuestion& method,
                                      const google::protobuf::Message& request,
                                      const domainobj::keys::CallContext& ctx) {
    (void)method, (void)request, (void)ctx;
    return absl::OkStatus();
  }
  // Blocks until what the checks read to judge a call is loaded, so that
  // no call is refused for what is still loading; false if `stop` came
  // first.
  virtual bool WaitUntilReady(std::stop_token stop) {
    (void)stop;
    return true;
  }
};

}  // namespace vorn::portune::grpcserver::interceptor
