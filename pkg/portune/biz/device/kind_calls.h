// The container-management service's custom-resource calls for one KubeEdge
// kind of one version; each call follows the caller's deadline and
// cancellation and answers the peer's status unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pkg/domainobj/keys/call_context.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::device {

using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;
namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;
using domainobj::keys::CallContext;

// One page of a listing; the objects' details always come along.
struct ListPage {
  // Both numbers are sent as given, with no range check; a caller that leaves the defaults sends 0
  // for each.
  int32_t page = 0;
  int32_t page_size = 0;
  std::string name;
};

// Holds a client plus the version and resource stamped on every request. These are set once in the
// constructor and the call methods are const, so one object can serve many calls, while a second
// version or resource needs a second object.
class KindCalls {
 public:
  // Parameters are taken by value and moved in, so temporaries cost no string copy. The client
  // must not be null, because the calls dereference it unchecked.
  KindCalls(std::shared_ptr<ApiextensionsClient> cli, std::string version, std::string resource)
      : cli_(std::move(cli)), version_(std::move(version)), resource_(std::move(resource)) {}

  // The reference points into this object and must not outlive it.
  const std::string& Version() const { return version_; }

  // The client fills the answer; after a failed status it holds whatever the client left there.
  absl::Status ListCluster(const CallContext& ctx, const std::string& cluster, const ListPage& page,
                           apiext::ListClusterCustomResourcesResponse& answer) const;
  absl::Status List(const CallContext& ctx, const std::string& cluster, const std::string& ns, const ListPage& page,
                    apiext::ListCustomResourcesResponse& answer) const;
  absl::Status Get(const CallContext& ctx, const std::string& cluster, const std::string& ns, const std::string& name,
                   apiext::GetCustomResourceJSONResponse& answer) const;
  absl::Status Create(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& data, apiext::CreateCustomResourceResponse& answer) const;
  absl::Status Update(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& name, const std::string& data,
                      apiext::UpdateCustomResourceResponse& answer) const;
  absl::Status Patch(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                     const std::string& name, apiext::PatchCustomResourceRequest::PatchType type,
                     const std::string& data) const;
  absl::Status Delete(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                      const std::string& name) const;

 private:
  // Defined in the .cc file, so a use from any other file would not link.
  template <class Request>
  void FillTarget(Request& r) const;

  // Shared ownership keeps the client alive for as long as this object exists.
  std::shared_ptr<ApiextensionsClient> cli_;
  std::string version_;
  std::string resource_;
};

}  // namespace vorn::portune::biz::device
