// The one path every call of the API takes, whichever door it came in by:
// origin check, authorization, call audit, recovery, request validation,
// the reach of a workspace-scoped call, handler. The gRPC door serves it on
// the server port; the REST gateway calls it in-process with the request it
// decoded, the metadata its header rules produced and the route it matched,
// and sees what a loopback call would have given.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/ports/audit_sink.h"
#include "pkg/portune/grpcserver/interceptor/authorizer.h"
#include "pkg/portune/grpcserver/interceptor/unary.h"
#include "pkg/portune/grpcserver/interceptor/validate_params.h"
#include "pkg/portune/grpcserver/service_registry.h"

namespace vorn::portune::grpcserver {

// What the caller of a loopback hop sees once its deadline has passed.
absl::Status CallDeadlineExceeded();
// And once it has gone away (cancelled the call).
absl::Status CallCanceled();

struct PipelineOptions {
  bool enable_audit = true;  // modules / server / enableAudit
  // Null drops the audit records.
  std::shared_ptr<ports::AuditSink> audit_sink;
  // Empty: no request has rules.
  interceptor::RequestValidator validator;
  // Null: calls from the network are refused.
  std::shared_ptr<interceptor::Authorizer> authorizer;
};

class CallPipeline {
 public:
  explicit CallPipeline(PipelineOptions options);
  CallPipeline(const CallPipeline&) = delete;
  CallPipeline& operator=(const CallPipeline&) = delete;

  // Filled before StartServing, on one thread; the authorizer compiles each
  // method's reach question as its service registers.
  ServiceRegistry& Registry() { return registry_; }
  const ServiceRegistry& Registry() const { return registry_; }
  // Blocks until the authorization step can judge calls (see
  // Authorizer::WaitUntilReady); false if `stop` came first.
  bool WaitUntilJudging(std::stop_token stop) const { return !authorizer_ || authorizer_->WaitUntilReady(stop); }
  // Freezes the method table; calls are answered from now on.
  void StartServing();
  bool Serving() const { return serving_.load(std::memory_order_acquire); }

  // The in-process door. `ctx.full_method` names the method and
  // `ctx.metadata` holds what the calling front door wrote; `request` is a
  // message of the method's request type. Unavailable while not serving;
  // Unimplemented for a service or method the server does not have.
  absl::StatusOr<std::unique_ptr<google::protobuf::Message>> Call(CallContext& ctx,
                                                                 const google::protobuf::Message& request) const;

  // For front doors: the method of a full name, or Unimplemented as the RPC
  // library answers it ("unknown service <S>", "unknown method <M> for
  // service <S>").
  absl::StatusOr<const MethodEntry*> Lookup(std::string_view full_method) const;
  // Runs the layers and the handler; `response` is a fresh message of the
  // method's response type. Past ctx.deadline, before or after the
  // handler, the answer is CallDeadlineExceeded(); once ctx.cancelled has
  // stopped, CallCanceled(). `rest`: the REST
  // gateway's hand-off, the route it matched for the call.
  absl::Status Invoke(const MethodEntry& method, CallContext& ctx, const google::protobuf::Message& request,
                      google::protobuf::Message& response, interceptor::RestHandOff* rest = nullptr) const;
  // The authorization step alone, for a REST call whose request did not
  // decode; OK without an authorizer.
  absl::Status Authorize(const MethodEntry& method, CallContext& ctx, const google::protobuf::Message& partial,
                         interceptor::RestHandOff& rest) const;

 private:
  absl::Status RunFrom(size_t layer, const MethodEntry& method, const interceptor::UnaryServerInfo& info,
                       CallContext& ctx, const google::protobuf::Message& request,
                       google::protobuf::Message& response) const;

  ServiceRegistry registry_;
  std::shared_ptr<interceptor::Authorizer> authorizer_;
  std::vector<interceptor::UnaryServerInterceptor> layers_;
  std::atomic<bool> serving_ = false;
};

}  // namespace vorn::portune::grpcserver
