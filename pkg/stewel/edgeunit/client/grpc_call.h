// A gRPC client context bound to a call's cancellation and deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include <grpcpp/client_context.h>

#include "pkg/kubeclient/client/http_client.h"

namespace vorn::stewel::edgeunit::client {

class GrpcCall {
 public:
  explicit GrpcCall(const kubeclient::Context& ctx) {
    if (ctx.deadline) {
      // gRPC takes wall-clock deadlines only.
      context.set_deadline(std::chrono::system_clock::now() + (*ctx.deadline - std::chrono::steady_clock::now()));
    }
    if (ctx.cancel.stop_possible()) cancel_.emplace(ctx.cancel, [this] { context.TryCancel(); });
  }
  GrpcCall(const GrpcCall&) = delete;
  GrpcCall& operator=(const GrpcCall&) = delete;

  grpc::ClientContext context;

 private:
  std::optional<std::stop_callback<std::function<void()>>> cancel_;
};

}  // namespace vorn::stewel::edgeunit::client
