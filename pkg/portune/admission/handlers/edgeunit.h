// The EdgeUnit review: a created or updated unit must name a member cluster
// that exists and that no other unit uses.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/integration/kube/admission/review.h"

namespace vorn::portune::admission::handlers {

// Lets the controller update a unit whose cluster has gone.
inline constexpr std::string_view kForceDeleteAnnotation = "vorn.io/edgeunit-force-delete";

// The container-management lookup of one cluster; NotFound when it does not
// exist.
class ClusterLookup {
 public:
  virtual ~ClusterLookup() = default;
  virtual absl::Status GetCluster(const std::string& name) = 0;
};

// The name of the unit that claims a cluster, from the informer's cache;
// none when no unit does, an error when several do.
class EdgeUnitByCluster {
 public:
  virtual ~EdgeUnitByCluster() = default;
  virtual absl::StatusOr<std::optional<std::string>> GetByCluster(const std::string& cluster) = 0;
};

// What the review reads of an EdgeUnit.
struct ReviewedEdgeUnit {
  std::string name;
  std::map<std::string, std::string> annotations;
  std::string cluster_ref;
};

// Only core.vorn.io/v1beta1 EdgeUnit objects decode.
absl::StatusOr<ReviewedEdgeUnit> DecodeEdgeUnit(const kubeclient::Json& raw);

class Edgeunit {
 public:
  Edgeunit(std::shared_ptr<ClusterLookup> clusters, std::shared_ptr<EdgeUnitByCluster> units)
      : clusters_(std::move(clusters)), units_(std::move(units)) {}

  integration::kube::admission::AdmissionResponse Webhook(const integration::kube::admission::AdmissionReview& review);

  // (code, error): 400 for an unknown or taken cluster, 500 for a failed
  // lookup, 200 otherwise.
  std::pair<int32_t, absl::Status> VerifyCluster(const ReviewedEdgeUnit& unit);

 private:
  std::shared_ptr<ClusterLookup> clusters_;
  std::shared_ptr<EdgeUnitByCluster> units_;
};

}  // namespace vorn::portune::admission::handlers
