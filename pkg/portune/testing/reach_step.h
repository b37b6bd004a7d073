// For tests that call a service straight, without the call pipeline: the
// authorization step's reach for the call, as both doors ask it before any
// handler runs. The question compiled for the method is asked of the
// request with the grants of ctx's caller, and the call's identity is set
// with that reach as the step sets it, so that what the service asks after
// reading sees the call's workspace and operation.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/access/reach.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::testing {

// `full_method`: "/<package>.<Service>/<Method>"; "" takes ctx.full_method.
absl::Status AskReach(domainobj::keys::CallContext& ctx, domainobj::access::ResourceSource& source,
                      const google::protobuf::Message& request, std::string_view full_method = {});

// The step, then the handler when the step lets the call through.
template <class Handler>
absl::Status ThroughReach(domainobj::keys::CallContext& ctx, domainobj::access::ResourceSource& source,
                          std::string_view full_method, const google::protobuf::Message& request, Handler handler) {
  if (absl::Status st = AskReach(ctx, source, request, full_method); !st.ok()) return st;
  return handler();
}

}  // namespace vorn::portune::testing
