// The authorization step both doors pass: the one validator's checks made
// on the HTTP binding the call came by (a REST call: the route the gateway
// matched; a direct RPC call: its method's primary binding, the rule
// itself), with the path variables read from the decoded request. Each
// method's bindings are compiled with its access when it registers.
#pragma once

#include <memory>
#include <vector>

#include "pkg/portune/authorization/validator.h"
#include "pkg/portune/grpcserver/interceptor/authorizer.h"

namespace vorn::portune::authorization {

class CallAuthorizer final : public grpcserver::interceptor::Authorizer {
 public:
  explicit CallAuthorizer(std::shared_ptr<IValidator> validator) : validator_(std::move(validator)) {}

  // The method's class read from its .proto, compiled against its request.
  absl::StatusOr<domainobj::access::CompiledQuestion> Compile(const google::protobuf::MethodDescriptor& method) override;
  absl::Status Authorize(const domainobj::access::CompiledQuestion& method, const google::protobuf::Message& request,
                         domainobj::keys::CallContext& ctx, const grpcserver::interceptor::HttpMatch* match) override;
  absl::Status AuthorizePath(const grpcserver::interceptor::HttpMatch& path, domainobj::keys::CallContext& ctx) override;
  absl::Status AuthorizeReach(const domainobj::access::CompiledQuestion& method, const google::protobuf::Message& request,
                              const domainobj::keys::CallContext& ctx) override;
  bool WaitUntilReady(std::stop_token stop) override { return validator_->WaitUntilReady(stop); }

  // The checks' view of a call of `method` by its binding `binding` (null:
  // none), with its variables filled from `request`; the path as the
  // router matched it when `matched_path` is set.
  static AccessRequest AccessRequestFor(const domainobj::access::CompiledQuestion& method,
                                        const domainobj::access::AccessBinding* binding,
                                        const google::protobuf::Message& request,
                                        const std::vector<std::string>* matched_path = nullptr);

 private:
  // The decision on `ar`, with the call's token; sets the call's identity.
  absl::Status Decide(AccessRequest& ar, domainobj::keys::CallContext& ctx,
                      std::optional<domainobj::keys::CallReach> reach);

  std::shared_ptr<IValidator> validator_;
};

}  // namespace vorn::portune::authorization
