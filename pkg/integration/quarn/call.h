// The outgoing side of a call to the container-management product: the
// caller's deadline, and cancellation when the caller gives up. The clients
// NewClient builds cap the deadline with the call timeout.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include <grpcpp/client_context.h>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/kubeclient/client/http_client.h"

namespace vorn::integration::quarn {

class OutgoingCall {
 public:
  explicit OutgoingCall(const domainobj::keys::CallContext& ctx) { Follow(ctx.deadline, ctx.cancelled); }
  explicit OutgoingCall(const kubeclient::Context& ctx) {
    auto deadline = std::chrono::system_clock::time_point::max();
    if (ctx.deadline) {
      // gRPC takes wall-clock deadlines only.
      deadline = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                         *ctx.deadline - std::chrono::steady_clock::now());
    }
    Follow(deadline, ctx.cancel);
  }
  OutgoingCall(const OutgoingCall&) = delete;
  OutgoingCall& operator=(const OutgoingCall&) = delete;

  grpc::ClientContext* get() { return &context_; }

 private:
  // time_point::max() stands for no deadline.
  void Follow(std::chrono::system_clock::time_point deadline, const std::stop_token& cancelled) {
    if (deadline != std::chrono::system_clock::time_point::max()) context_.set_deadline(deadline);
    // A caller whose deadline passed did not leave: the call ends by that
    // deadline, DeadlineExceeded, as the caller's side sees it.
    if (cancelled.stop_possible()) {
      cancel_.emplace(cancelled, [this] {
        if (context_.deadline() > std::chrono::system_clock::now()) context_.TryCancel();
      });
    }
  }

  grpc::ClientContext context_;
  // Declared after the context: removed before the context goes.
  std::optional<std::stop_callback<std::function<void()>>> cancel_;
};

}  // namespace vorn::integration::quarn
