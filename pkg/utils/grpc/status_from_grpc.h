// A gRPC peer's answer as our own status.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "grpcpp/support/status.h"

namespace vorn::utils::grpc {

// The same code and message; OK for an OK answer. The two code tables share
// their numbers, so a code outside them keeps its number too. A call that
// our own side ended (its deadline passed, or its caller left) reads
// "context deadline exceeded" or "context canceled", as the peers' clients
// write it, not the RPC library's own text; so do the library's texts for a
// peer it could not reach, a connection lost under the call and an answer
// too long or not decoding.
absl::Status StatusFromGrpc(const ::grpc::Status& status);

// The message StatusFromGrpc gives an answer that is not OK.
std::string MessageFromGrpc(const ::grpc::Status& status);

}  // namespace vorn::utils::grpc
