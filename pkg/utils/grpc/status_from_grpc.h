// A gRPC peer's answer as our own status.
#pragma once

#include "absl/status/status.h"
#include "grpcpp/support/status.h"

namespace vorn::utils::grpc {

// The same code and message; OK for an OK answer. The two code tables share
// their numbers, so a code outside them keeps its number too.
absl::Status StatusFromGrpc(const ::grpc::Status& status);

}  // namespace vorn::utils::grpc
