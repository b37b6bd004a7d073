// The shape of the server's call layers: each wraps the next one and may
// look at or change the call before and after it.
#pragma once

#include <functional>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::domainobj::access {
struct CompiledQuestion;
}
namespace vorn::portune::grpcserver::interceptor {
struct RestHandOff;
}

namespace vorn::portune::grpcserver::interceptor {

using domainobj::keys::CallContext;

struct UnaryServerInfo {
  std::string_view full_method;  // "/<package>.<Service>/<Method>"
  const google::protobuf::MethodDescriptor* method = nullptr;
  // The method's reach question, compiled when it was registered.
  const domainobj::access::CompiledQuestion* question = nullptr;
  // Set for a call the REST gateway handed over with its route.
  RestHandOff* rest = nullptr;
};

// Runs the rest of the call: the inner layers and the handler, which fills
// the response. On an error the response is not sent.
using UnaryHandler =
    absl::FunctionRef<absl::Status(CallContext&, const google::protobuf::Message&, google::protobuf::Message&)>;

using UnaryServerInterceptor =
    std::function<absl::Status(CallContext& ctx, const google::protobuf::Message& request,
                               google::protobuf::Message& response, const UnaryServerInfo& info, UnaryHandler next)>;

}  // namespace vorn::portune::grpcserver::interceptor
