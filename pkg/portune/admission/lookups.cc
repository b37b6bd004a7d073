#include "pkg/portune/admission/lookups.h"

#include <grpcpp/client_context.h>

#include "pkg/utils/grpc/status_text.h"

namespace vorn::portune::admission {

absl::Status QuarnClusterLookup::GetCluster(const std::string& name) {
  ::quarn::io::api::clusters::v1alpha1::GetClusterRequest req;
  req.set_name(name);
  ::quarn::io::api::clusters::v1alpha1::Cluster resp;
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + kClusterLookupTimeout);
  grpc::Status st = cluster_client_->GetCluster(&call, req, &resp);
  if (st.ok()) return absl::OkStatus();
  return absl::Status(static_cast<absl::StatusCode>(st.error_code()), utils::grpc::StatusText(st));
}

absl::StatusOr<std::optional<std::string>> InformerEdgeUnitByCluster::GetByCluster(const std::string& cluster) {
  auto unit = units_->GetByCluster(cluster);
  if (!unit.ok()) return unit.status();
  if (*unit == nullptr) return std::optional<std::string>();
  return std::optional<std::string>((*unit)->metadata.name);
}

}  // namespace vorn::portune::admission
