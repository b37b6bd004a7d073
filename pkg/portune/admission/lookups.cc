/*
 * Answers the EdgeUnit review's two questions: a cluster lookup is one RPC whose error CallError
 * rewrites, a unit lookup one read of the informer.
 */
#include "pkg/portune/admission/lookups.h"

#include "pkg/integration/quarn/call_error.h"
#include "pkg/utils/grpc/client_call.h"

namespace vorn::portune::admission {

absl::Status QuarnClusterLookup::GetCluster(const std::string& name) {
  ::quarn::io::api::clusters::v1alpha1::GetClusterRequest req;
  req.set_name(name);
  ::quarn::io::api::clusters::v1alpha1::Cluster resp;
  utils::grpc::ClientCall call;
  call.set_deadline(std::chrono::system_clock::now() + kClusterLookupTimeout);
  absl::Status st = cluster_client_->GetCluster(&call, req, &resp);
  if (st.ok()) return absl::OkStatus();
  return integration::quarn::CallError(st);
}

absl::StatusOr<std::optional<std::string>> InformerEdgeUnitByCluster::GetByCluster(const std::string& cluster) {
  auto unit = units_->GetByCluster(cluster);
  if (!unit.ok()) return unit.status();
  // A null unit means a free cluster and is a success; a cluster claimed twice has already left as
  // an error above.
  if (*unit == nullptr) return std::optional<std::string>();
  return std::optional<std::string>((*unit)->metadata.name);
}

}  // namespace vorn::portune::admission
