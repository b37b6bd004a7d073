// The outgoing side of a call to the container-management product: the
// caller's deadline, and cancellation when the caller gives up. The clients
// NewClient builds cap the deadline with the call timeout.
#pragma once

#include <chrono>
#include <stop_token>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/utils/grpc/client_call.h"

namespace vorn::integration::quarn {

class OutgoingCall {
 public:
  explicit OutgoingCall(const domainobj::keys::CallContext& ctx) { Follow(ctx.deadline, ctx.cancelled); }
  explicit OutgoingCall(const kubeclient::Context& ctx) {
    auto deadline = std::chrono::system_clock::time_point::max();
    if (ctx.deadline) {
      // The call takes wall-clock deadlines only.
      deadline = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                         *ctx.deadline - std::chrono::steady_clock::now());
    }
    Follow(deadline, ctx.cancel);
  }
  OutgoingCall(const OutgoingCall&) = delete;
  OutgoingCall& operator=(const OutgoingCall&) = delete;

  utils::grpc::ClientCall* get() { return &call_; }

 private:
  // time_point::max() stands for no deadline.
  void Follow(std::chrono::system_clock::time_point deadline, const std::stop_token& cancelled) {
    call_.set_deadline(deadline);
    // The transport cancels the call when the caller leaves, unless its
    // deadline passed first.
    call_.set_cancel(cancelled);
  }

  utils::grpc::ClientCall call_;
};

}  // namespace vorn::integration::quarn
