// How the KubeEdge-object services word a failed step: a failed
// container-management call as quarn's CallError gives it, and a failure of
// a step of their own as below.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "pkg/integration/quarn/call_error.h"

namespace vorn::portune::biz::nodegroup {

// An error of this system's own step inside another: `code`,
// "<action>: rpc error: code = <Name> desc = <message>" of the inner one.
absl::Status Wrapped(absl::StatusCode code, std::string_view action, const absl::Status& inner);

}  // namespace vorn::portune::biz::nodegroup
