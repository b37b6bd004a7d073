// For the node-group, rule and rule-endpoint services' tests: a member
// cluster that knows KubeEdge's node groups (cluster-scoped), rules and rule
// endpoints (namespaced), behind the sandbox container-management service,
// all on loopback; and an edge-unit cache with one unit per cluster a test
// names.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "pkg/integration/crds/schema.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/kubeclient/machinery/json.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/quarn/server.h"

namespace vorn::portune::biz::nodegroup::testing {

inline constexpr char kCluster[] = "edge-1";

class KubeEdgeSandbox {
 public:
  absl::Status Start();

  std::shared_ptr<::quarn::io::api::v1alpha1::ApiextensionsClient> Apiextensions() const { return ext_; }
  std::shared_ptr<::quarn::io::api::v1alpha1::CoreClient> Core() const { return core_; }
  sandbox::quarn::Server& Quarn() { return *quarn_; }
  // The calls of one Apiextensions method ("ListCustomResources").
  size_t CallCount(const std::string& method);

  // Writes an object into kCluster as it is.
  absl::Status Seed(const kubeclient::Json& object);
  // The stored object, or null.
  kubeclient::Json Stored(const integration::crds::GroupVersionResource& gvr, const std::string& ns,
                          const std::string& name);

 private:
  std::unique_ptr<sandbox::kube::ApiServer> kube_;
  std::unique_ptr<sandbox::quarn::Server> quarn_;
  std::shared_ptr<::quarn::io::api::v1alpha1::ApiextensionsClient> ext_;
  std::shared_ptr<::quarn::io::api::v1alpha1::CoreClient> core_;
};

// Cluster → the KubeEdge version of its one edge unit.
class FakeEdgeUnits final : public integration::kube::EdgeUnitInformer {
 public:
  explicit FakeEdgeUnits(std::map<std::string, std::string> versions)
      : EdgeUnitInformer(nullptr), versions_(std::move(versions)) {}
  absl::StatusOr<std::shared_ptr<const integration::kube::EdgeUnit>> GetByCluster(
      const std::string& cluster) const override;

 private:
  std::map<std::string, std::string> versions_;
};

// A Kubernetes node of kCluster; edge nodes carry the edge role label.
kubeclient::Json NodeObject(const std::string& name, bool edge, const std::map<std::string, std::string>& labels = {});

}  // namespace vorn::portune::biz::nodegroup::testing
