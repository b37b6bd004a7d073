// What the EdgeUnit review asks of the platform: the container-management
// product for the cluster, the informer cache for the unit that claims it.
#pragma once

#include <chrono>
#include <memory>

#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/portune/admission/handlers/edgeunit.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"

namespace vorn::portune::admission {

// The API server gives a webhook call 10 s by default; a lookup must not
// outlast it.
inline constexpr std::chrono::seconds kClusterLookupTimeout{10};

class QuarnClusterLookup final : public handlers::ClusterLookup {
 public:
  explicit QuarnClusterLookup(std::shared_ptr<::quarn::io::api::v1alpha1::ClusterClient> cluster_client)
      : cluster_client_(std::move(cluster_client)) {}
  // The call's code, and its text as "rpc error: code = <Name> desc = <message>".
  absl::Status GetCluster(const std::string& name) override;

 private:
  std::shared_ptr<::quarn::io::api::v1alpha1::ClusterClient> cluster_client_;
};

class InformerEdgeUnitByCluster final : public handlers::EdgeUnitByCluster {
 public:
  explicit InformerEdgeUnitByCluster(std::shared_ptr<const integration::kube::EdgeUnitInformer> units)
      : units_(std::move(units)) {}
  absl::StatusOr<std::optional<std::string>> GetByCluster(const std::string& cluster) override;

 private:
  std::shared_ptr<const integration::kube::EdgeUnitInformer> units_;
};

}  // namespace vorn::portune::admission
