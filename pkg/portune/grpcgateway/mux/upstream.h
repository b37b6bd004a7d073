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
};

}  // namespace vorn::portune::grpcgateway::mux
