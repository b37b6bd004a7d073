// The outgoing side of a call to the container-management product: the
// caller's deadline (or sooner the call timeout), and cancellation when the
// caller gives up.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <grpcpp/client_context.h>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/quarn/call_timeout.h"

namespace vorn::integration::quarn {

class OutgoingCall {
 public:
  explicit OutgoingCall(const domainobj::keys::CallContext& ctx) {
    const auto deadline = OutboundDeadline(ctx.deadline);
    if (deadline != std::chrono::system_clock::time_point::max()) context_.set_deadline(deadline);
    if (ctx.cancelled.stop_possible()) cancel_.emplace(ctx.cancelled, [this] { context_.TryCancel(); });
  }
  OutgoingCall(const OutgoingCall&) = delete;
  OutgoingCall& operator=(const OutgoingCall&) = delete;

  grpc::ClientContext* get() { return &context_; }

 private:
  grpc::ClientContext context_;
  // Declared after the context: removed before the context goes.
  std::optional<std::stop_callback<std::function<void()>>> cancel_;
};

}  // namespace vorn::integration::quarn
