/*
 * Carries a call's cancellation over and rebases its system-clock deadline onto the steady clock.
 */
#include "pkg/portune/biz/edgeunit/call_contexts.h"

#include <chrono>

namespace vorn::portune::biz::edgeunit {

namespace {
constexpr auto kNoDeadline = std::chrono::system_clock::time_point::max();
}  // namespace

kubeclient::Context KubeContextOf(const domainobj::keys::CallContext& ctx) {
  kubeclient::Context out{ctx.cancelled, std::nullopt};
  if (ctx.deadline != kNoDeadline) {
    // With 5 s left this gives steady now plus 5 s; a passed deadline stays in the past.
    out.deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(ctx.deadline -
                                                                                   std::chrono::system_clock::now());
  }
  return out;
}

}  // namespace vorn::portune::biz::edgeunit
