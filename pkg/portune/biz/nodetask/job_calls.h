// The container-management service's cluster-scoped custom-resource calls
// for one kind of node task in an edge unit's member cluster. Each call
// follows the caller's deadline and cancellation and answers the peer's
// status unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pkg/domainobj/keys/call_context.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::nodetask {

using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;
namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;
using domainobj::keys::CallContext;

class JobCalls {
 public:
  // `resource`: "nodeupgradejobs" or "imageprepulljobs".
  JobCalls(std::shared_ptr<ApiextensionsClient> cli, std::string resource)
      : cli_(std::move(cli)), resource_(std::move(resource)) {}

  absl::Status Create(const CallContext& ctx, const std::string& cluster, const std::string& data,
                      apiext::CreateClusterCustomResourceResponse& answer) const;
  absl::Status Get(const CallContext& ctx, const std::string& cluster, const std::string& name,
                   apiext::GetClusterCustomResourceJSONResponse& answer) const;
  // Newest first, the objects' JSON included; page and size as given.
  absl::Status List(const CallContext& ctx, const std::string& cluster, int32_t page, int32_t page_size,
                    apiext::ListClusterCustomResourcesResponse& answer) const;
  absl::Status Delete(const CallContext& ctx, const std::string& cluster, const std::string& name) const;

 private:
  template <class Request>
  void FillTarget(Request& r, const std::string& cluster) const;

  std::shared_ptr<ApiextensionsClient> cli_;
  std::string resource_;
};

}  // namespace vorn::portune::biz::nodetask
