/*
 * Prepares a gRPC context from the caller's deadline and stop token, with the call timeout as an
 * upper bound.
 */
#include "pkg/integration/quarn/client_call.h"

#include <chrono>

#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call_timeout.h"

namespace vorn::integration::quarn {

ClientCall::ClientCall(const kubeclient::Context& ctx) {
  auto deadline = std::chrono::system_clock::time_point::max();
  if (ctx.deadline) {
    // The remaining time is carried over between clocks: 5 seconds left on the steady clock
    // becomes the wall-clock time 5 seconds from now.
    auto left = *ctx.deadline - std::chrono::steady_clock::now();
    deadline = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
  }
  deadline = OutboundDeadline(deadline);
  if (deadline != std::chrono::system_clock::time_point::max()) client_.set_deadline(deadline);
  // on_stop_ is declared after client_ and so destroyed first, which keeps the callback from
  // reaching a dead context.
  if (ctx.cancel.stop_possible()) on_stop_.emplace(ctx.cancel, Cancel{&client_});
}

absl::Status Wrap(const absl::Status& cause, const std::string& message) {
  return absl::Status(cause.code(), absl::StrCat(message, ": ", std::string(cause.message())));
}

}  // namespace vorn::integration::quarn
