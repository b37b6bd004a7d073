// A failed container-management call as the KubeEdge-object services pass
// it on: the call's own code (Unknown when it has none) and the operation's
// words before the call's text.
#pragma once

#include <grpcpp/support/status.h>

#include <string_view>

#include "absl/status/status.h"

namespace vorn::portune::biz::nodegroup {

// "<action>: rpc error: code = <Name> desc = <message>".
absl::Status QuarnFailure(std::string_view action, const grpc::Status& status);

// An error of this system's own step inside another: `code`,
// "<action>: rpc error: code = <Name> desc = <message>" of the inner one.
absl::Status Wrapped(absl::StatusCode code, std::string_view action, const absl::Status& inner);

}  // namespace vorn::portune::biz::nodegroup
