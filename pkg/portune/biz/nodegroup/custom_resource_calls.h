// The container-management service's custom-resource calls for one KubeEdge
// resource (group, version, resource); cluster-scoped resources pass an
// empty namespace. Each call follows the caller's deadline and cancellation
// and answers the peer's status unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/crds/schema.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::nodegroup {

using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;
namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;
using domainobj::keys::CallContext;
using integration::crds::GroupVersionResource;

class CustomResourceCalls {
 public:
  CustomResourceCalls(std::shared_ptr<ApiextensionsClient> cli, GroupVersionResource gvr)
      : cli_(std::move(cli)), gvr_(std::move(gvr)) {}

  // The caller's page, newest first, the objects' JSON along.
  apiext::ListCustomResourcesRequest PageRequest(const std::string& cluster, const std::string& ns, int32_t page,
                                                 int32_t page_size, const std::string& name) const;

  absl::Status List(const CallContext& ctx, const apiext::ListCustomResourcesRequest& req,
                    apiext::ListCustomResourcesResponse& answer) const;
  absl::Status Get(const CallContext& ctx, const std::string& cluster, const std::string& ns, const std::string& name,
                   apiext::GetCustomResourceJSONResponse& answer) const;
  absl::Status Create(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& data, apiext::CreateCustomResourceResponse& answer) const;
  absl::Status Update(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& name, const std::string& data,
                      apiext::UpdateCustomResourceResponse& answer) const;
  absl::Status Delete(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& name) const;

 private:
  template <class Request>
  void Address(Request& r, const std::string& cluster, const std::string& ns) const;

  std::shared_ptr<ApiextensionsClient> cli_;
  GroupVersionResource gvr_;
};

}  // namespace vorn::portune::biz::nodegroup
