// A cluster-resource service called as both doors call it: the
// authorization step's reach for the method first (it sets the call's
// identity as the step does), then the handler.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "pkg/domainobj/access/reach.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/portune/testing/reach_step.h"

namespace vorn::portune::biz::clusterresource::testing {

// "/vorn.io.api.core.<version>.<Service>/<Method>" of "<Service>/<Method>"
// in the version `Messages` stands for.
template <class Messages>
std::string CoreMethod(std::string_view service_method) {
  return std::string("/vorn.io.api.core.") + (Messages::kWorkspaceScoped ? "v1alpha2" : "v1alpha1") + "." +
         std::string(service_method);
}

template <class Service, class Request, class Response>
absl::Status Stepped(domainobj::keys::CallContext& ctx, domainobj::access::ResourceSource& source,
                     std::string_view method, Service& svc,
                     absl::Status (Service::*handler)(domainobj::keys::CallContext&, const Request&, Response&),
                     const Request& req, Response& resp) {
  return portune::testing::ThroughReach(ctx, source, method, req, [&] { return (svc.*handler)(ctx, req, resp); });
}

}  // namespace vorn::portune::biz::clusterresource::testing
