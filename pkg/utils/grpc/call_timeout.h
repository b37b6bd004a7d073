// A connection whose unary calls end after a default time unless the caller
// asked for less, so a peer that stops answering cannot hold a caller for
// good. The caller's own deadline still wins when it is sooner.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace vorn::utils::grpc {

// Channel arguments carrying the default as the connection's service
// configuration (every method); zero or less sets none.
::grpc::ChannelArguments CallTimeoutArguments(std::chrono::milliseconds timeout);

std::shared_ptr<::grpc::Channel> CreateChannelWithCallTimeout(const std::string& target,
                                                             const std::shared_ptr<::grpc::ChannelCredentials>& creds,
                                                             std::chrono::milliseconds timeout);

}  // namespace vorn::utils::grpc
