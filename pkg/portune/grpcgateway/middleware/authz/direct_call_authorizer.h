// Direct callers of the RPC port are authorized as REST callers are: the
// same validator, its checks made on the method's primary HTTP route (the
// rule itself, not its additional bindings) with the path variables filled
// from the request.
#pragma once

#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "pkg/portune/grpcgateway/middleware/authz/validator.h"
#include "pkg/portune/grpcgateway/mux/route.h"
#include "pkg/portune/grpcserver/interceptor/authorizer.h"

namespace vorn::portune::grpcgateway::middleware::authz {

class DirectCallAuthorizer final : public grpcserver::interceptor::Authorizer {
 public:
  explicit DirectCallAuthorizer(std::shared_ptr<IValidator> validator) : validator_(std::move(validator)) {}

  absl::Status AuthorizeDirectCall(const google::protobuf::MethodDescriptor& method,
                                   const google::protobuf::Message& request,
                                   domainobj::keys::CallContext& ctx) override;

  // The route the checks are made on, with its variables filled from `request`.
  static AccessRequest AccessRequestFor(const mux::Route& route, const google::protobuf::Message& request);

 private:
  // Null for a method without an HTTP rule.
  std::shared_ptr<const mux::Route> PrimaryRoute(const google::protobuf::MethodDescriptor& method);

  std::shared_ptr<IValidator> validator_;
  std::shared_mutex mu_;
  std::unordered_map<const google::protobuf::MethodDescriptor*, std::shared_ptr<const mux::Route>> routes_;
};

}  // namespace vorn::portune::grpcgateway::middleware::authz
