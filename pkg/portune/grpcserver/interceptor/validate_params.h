#pragma once

#include <functional>

#include "absl/status/status.h"
#include "google/protobuf/message.h"
#include "pkg/portune/grpcserver/interceptor/unary.h"

namespace vorn::portune::grpcserver::interceptor {

// Checks a request against the rules of its message type: OK for a message
// without rules or one that keeps them, else an error with the rule's text.
using RequestValidator = std::function<absl::Status(const google::protobuf::Message&)>;

// A request that breaks its rules ends the call with InvalidArgument and the
// validator's text; the handler is not run. An empty validator passes all.
UnaryServerInterceptor ValidateParams(RequestValidator validator);

}  // namespace vorn::portune::grpcserver::interceptor
