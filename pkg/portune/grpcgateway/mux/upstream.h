// Where the transcoder sends a decoded call: the server's call pipeline,
// in-process.
#pragma once

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/portune/grpcgateway/mux/route.h"
#include "pkg/portune/grpcserver/interceptor/authorizer.h"

namespace vorn::portune::grpcgateway::mux {

class Upstream {
 public:
  virtual ~Upstream() = default;
  // Runs route.method with `ctx` (full method, metadata, deadline already
  // set) and fills `response`, a fresh message of the method's answer type.
  // `hand_off` carries the match to the call's authorization, and back
  // whether it refused the call.
  virtual absl::Status Invoke(const Route& route, domainobj::keys::CallContext& ctx,
                              const google::protobuf::Message& request, google::protobuf::Message& response,
                              grpcserver::interceptor::RestHandOff& hand_off) = 0;
  // The authorization of a call whose request did not decode, on what of
  // it did (`partial`): a refusal is answered before the decoding error.
  virtual absl::Status AuthorizeUndecoded(const Route&, domainobj::keys::CallContext&, const google::protobuf::Message&,
                                          grpcserver::interceptor::RestHandOff&) {
    return absl::OkStatus();
  }
  // True when the route's method answers from what the process holds and
  // never waits, so its call may run on the listener's I/O thread.
  virtual bool AnswersFromCaches(const Route&) { return false; }
};

}  // namespace vorn::portune::grpcgateway::mux
