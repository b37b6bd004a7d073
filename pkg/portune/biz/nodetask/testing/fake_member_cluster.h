// In-process stand-ins for the node-task services' tests: the custom
// resources of member clusters behind quarn's calls and the edge units.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client_unimplemented.h"

namespace vorn::portune::biz::nodetask::testing {

namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;

// Cluster-scoped objects by cluster, resource and name; safe for concurrent
// calls. Lists come newest first, one page as asked (page 0: the size is a
// limit, 0 means all; a page above 0 with size 0 holds 10).
class FakeClusterObjects final : public ::quarn::io::api::v1alpha1::ApiextensionsClientUnimplemented {
 public:
  struct Call {
    std::string method;  // "CreateClusterCustomResource", ...
    std::string cluster;
    std::string resource;
    std::string name;
    std::string data;
  };

  void Put(const std::string& cluster, const std::string& resource, const std::string& name, std::string json);
  bool Has(const std::string& cluster, const std::string& resource, const std::string& name) const;
  std::vector<Call> Calls() const;
  // Runs before each delete, outside the lock (to let deletes overlap).
  std::function<void(const std::string& name)> before_delete;

  absl::Status CreateClusterCustomResource(utils::grpc::ClientCall*,
                                           const apiext::CreateClusterCustomResourceRequest& req,
                                           apiext::CreateClusterCustomResourceResponse* resp) override;
  absl::Status GetClusterCustomResourceJSON(utils::grpc::ClientCall*,
                                            const apiext::GetClusterCustomResourceJSONRequest& req,
                                            apiext::GetClusterCustomResourceJSONResponse* resp) override;
  absl::Status ListClusterCustomResources(utils::grpc::ClientCall*,
                                          const apiext::ListClusterCustomResourcesRequest& req,
                                          apiext::ListClusterCustomResourcesResponse* resp) override;
  absl::Status DeleteClusterCustomResource(utils::grpc::ClientCall*,
                                           const apiext::DeleteClusterCustomResourceRequest& req,
                                           google::protobuf::Empty* resp) override;

 private:
  struct Stored {
    int64_t order = 0;  // creation order
    std::string json;
  };
  void Record(Call call);

  mutable std::mutex mu_;
  int64_t created_ = 0;
  std::map<std::string, Stored> objects_;  // "<cluster>/<resource>/<name>"
  std::vector<Call> calls_;
};

class FakeEdgeUnits final : public integration::kube::EdgeUnitInformer {
 public:
  FakeEdgeUnits() : EdgeUnitInformer(nullptr) {}
  void Add(const std::string& name, const std::string& cluster);

  absl::StatusOr<std::shared_ptr<const integration::kube::EdgeUnit>> Get(const std::string& name) const override;

 private:
  std::map<std::string, std::shared_ptr<const integration::kube::EdgeUnit>> units_;
};

// A call of a plain user of these workspaces, with an audit record to fill.
domainobj::keys::CallContext UserCall(std::vector<int64_t> workspace_ids);
domainobj::keys::CallContext AdminCall();

}  // namespace vorn::portune::biz::nodetask::testing
