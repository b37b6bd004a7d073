// The generated clients' transport over a gRPC channel.
#pragma once

#include <memory>

#include <grpcpp/impl/channel_interface.h>

#include "pkg/utils/grpc/unary_transport.h"

namespace vorn::utils::grpc {

// Each call is one blocking unary call on channel: the call's deadline and
// metadata go with it, and a stop requested before its deadline cancels it.
// The peer's status comes back through StatusFromGrpc.
std::shared_ptr<UnaryTransport> NewChannelTransport(std::shared_ptr<::grpc::ChannelInterface> channel);

}  // namespace vorn::utils::grpc
