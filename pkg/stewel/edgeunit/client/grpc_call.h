// A gRPC client context bound to a call's cancellation and deadline (or
// sooner the container-management call timeout).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include <grpcpp/client_context.h>

#include "pkg/kubeclient/client/http_client.h"
#include "pkg/integration/quarn/call_timeout.h"

namespace vorn::stewel::edgeunit::client {

class GrpcCall {
 public:
  explicit GrpcCall(const kubeclient::Context& ctx) {
    auto deadline = std::chrono::system_clock::time_point::max();
    if (ctx.deadline) {
      // gRPC takes wall-clock deadlines only.
      deadline = std::chrono::system_clock::now() + (*ctx.deadline - std::chrono::steady_clock::now());
    }
    deadline = integration::quarn::OutboundDeadline(deadline);
    if (deadline != std::chrono::system_clock::time_point::max()) context.set_deadline(deadline);
    if (ctx.cancel.stop_possible()) cancel_.emplace(ctx.cancel, [this] { context.TryCancel(); });
  }
  GrpcCall(const GrpcCall&) = delete;
  GrpcCall& operator=(const GrpcCall&) = delete;

  grpc::ClientContext context;

 private:
  std::optional<std::stop_callback<std::function<void()>>> cancel_;
};

}  // namespace vorn::stewel::edgeunit::client
