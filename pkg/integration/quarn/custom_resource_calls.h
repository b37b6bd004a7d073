// The container-management service's custom-resource calls for one kind
// (group, version, resource) in member clusters. Each call follows the
// caller's deadline and cancellation and answers the peer's status
// unchanged; the services put their own words before a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/kubeclient/machinery/group_version.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::integration::quarn {

namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;

// One page of a listing; each object's JSON always comes along.
struct ListPage {
  int32_t page = 0;
  int32_t page_size = 0;
  std::string name;
  // Newest first by creation time; otherwise in the order quarn keeps.
  bool newest_first = false;
};

class CustomResourceCalls {
 public:
  CustomResourceCalls(std::shared_ptr<::quarn::io::api::v1alpha1::ApiextensionsClient> client,
                      kubeclient::GroupVersionResource gvr)
      : client_(std::move(client)), gvr_(std::move(gvr)) {}

  // Namespaced calls; a kind without namespaces passes an empty one.
  // The list request is made apart so that a caller can narrow it further.
  apiext::ListCustomResourcesRequest ListRequest(const std::string& cluster, const std::string& ns,
                                                 const ListPage& page) const;
  absl::Status List(const domainobj::keys::CallContext& ctx, const apiext::ListCustomResourcesRequest& request,
                    apiext::ListCustomResourcesResponse& answer) const;
  absl::Status Get(const domainobj::keys::CallContext& ctx, const std::string& cluster, const std::string& ns,
                   const std::string& name, apiext::GetCustomResourceJSONResponse& answer) const;
  absl::Status Create(const domainobj::keys::CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& data, apiext::CreateCustomResourceResponse& answer) const;
  absl::Status Update(const domainobj::keys::CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& name, const std::string& data,
                      apiext::UpdateCustomResourceResponse& answer) const;
  absl::Status Patch(const domainobj::keys::CallContext& ctx, const std::string& cluster, const std::string& ns,
                     const std::string& name, apiext::PatchCustomResourceRequest::PatchType type,
                     const std::string& data) const;
  absl::Status Delete(const domainobj::keys::CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& name) const;

  // Every namespace at once, or the objects of a cluster-scoped kind.
  absl::Status ListCluster(const domainobj::keys::CallContext& ctx, const std::string& cluster, const ListPage& page,
                           apiext::ListClusterCustomResourcesResponse& answer) const;
  // The calls for cluster-scoped kinds.
  absl::Status CreateClusterScoped(const domainobj::keys::CallContext& ctx, const std::string& cluster,
                                   const std::string& data,
                                   apiext::CreateClusterCustomResourceResponse& answer) const;
  absl::Status GetClusterScoped(const domainobj::keys::CallContext& ctx, const std::string& cluster,
                                const std::string& name,
                                apiext::GetClusterCustomResourceJSONResponse& answer) const;
  absl::Status DeleteClusterScoped(const domainobj::keys::CallContext& ctx, const std::string& cluster,
                                   const std::string& name) const;

 private:
  template <class Request>
  void Address(Request& r, const std::string& cluster) const;

  std::shared_ptr<::quarn::io::api::v1alpha1::ApiextensionsClient> client_;
  kubeclient::GroupVersionResource gvr_;
};

}  // namespace vorn::integration::quarn
