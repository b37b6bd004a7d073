// The gateway's upstream: the server's call pipeline, called in-process with
// the decoded request and the metadata the header rules produced. While the
// RPC server is not serving, calls answer Unavailable as a loopback hop to
// a closed port would.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "pkg/portune/grpcgateway/mux/upstream.h"
#include "pkg/portune/grpcserver/call_pipeline.h"

namespace vorn::portune::grpcgateway {

class PipelineUpstream final : public mux::Upstream {
 public:
  explicit PipelineUpstream(std::shared_ptr<const grpcserver::CallPipeline> pipeline);

  absl::Status Invoke(const mux::Route& route, domainobj::keys::CallContext& ctx,
                      const google::protobuf::Message& request, google::protobuf::Message& response,
                      grpcserver::interceptor::RestHandOff& hand_off) override;
  absl::Status AuthorizeUndecoded(const mux::Route& route, domainobj::keys::CallContext& ctx,
                                  const google::protobuf::Message& partial,
                                  grpcserver::interceptor::RestHandOff& hand_off) override;
  bool AnswersFromCaches(const mux::Route& route) override;

 private:
  absl::StatusOr<const grpcserver::MethodEntry*> Entry(const mux::Route& route);

  std::shared_ptr<const grpcserver::CallPipeline> pipeline_;
  // Resolved on first use per route (by its order); the method table is
  // frozen once serving starts.
  std::unique_ptr<std::atomic<const grpcserver::MethodEntry*>[]> entries_;
  static constexpr size_t kMaxRoutes = 4096;
};

}  // namespace vorn::portune::grpcgateway
