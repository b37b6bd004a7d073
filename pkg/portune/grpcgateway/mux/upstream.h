// Where the transcoder sends a decoded call: the server's call pipeline,
// in-process.
#pragma once

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/portune/grpcgateway/mux/route.h"

namespace vorn::portune::grpcgateway::mux {

class Upstream {
 public:
  virtual ~Upstream() = default;
  // Runs route.method with `ctx` (full method, metadata, deadline already
  // set) and fills `response`, a fresh message of the method's answer type.
  virtual absl::Status Invoke(const Route& route, domainobj::keys::CallContext& ctx,
                              const google::protobuf::Message& request, google::protobuf::Message& response) = 0;
  // True when the route's method answers from what the process holds and
  // never waits, so its call may run on the listener's I/O thread.
  virtual bool AnswersFromCaches(const Route&) { return false; }
};

}  // namespace vorn::portune::grpcgateway::mux
