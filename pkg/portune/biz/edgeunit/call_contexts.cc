#include "pkg/portune/biz/edgeunit/call_contexts.h"

#include <chrono>

namespace vorn::portune::biz::edgeunit {

namespace {
constexpr auto kNoDeadline = std::chrono::system_clock::time_point::max();
}  // namespace

integration::kube::Context KubeContextOf(const domainobj::keys::CallContext& ctx) {
  integration::kube::Context out{ctx.cancelled, std::nullopt};
  if (ctx.deadline != kNoDeadline) {
    out.deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(ctx.deadline -
                                                                                   std::chrono::system_clock::now());
  }
  return out;
}

std::unique_ptr<grpc::ClientContext> QuarnContextOf(const domainobj::keys::CallContext& ctx) {
  auto out = std::make_unique<grpc::ClientContext>();
  if (ctx.deadline != kNoDeadline) out->set_deadline(ctx.deadline);
  return out;
}

}  // namespace vorn::portune::biz::edgeunit
