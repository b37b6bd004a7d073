/*
 * Reads and parses the permission table anew on each call and keeps no copy. A failed read passes
 * on its status code with a prefix, while a parse error becomes InvalidArgument.
 */
#include "pkg/portune/authorization/api_permission_store.h"

#include "glog/logging.h"

namespace vorn::portune::authorization {

absl::StatusOr<APIPermissions> APIPermissionStore::GetAPIPermissions() const {
  if (!kube_cli_) return absl::UnavailableError("failed to get configmap: no kubernetes client");
  auto data = kube_cli_->GetConfigMapData(namespaces_, cm_name_);
  if (!data.ok()) return absl::Status(data.status().code(), "failed to get configmap: " + std::string(data.status().message()));
  std::string text;
  // A missing key leaves the text empty, which parses to a table without entries, not to an error.
  if (auto it = data->find(kAPIPermissionKey); it != data->end()) text = it->second;
  auto perms = ParseWithYAML(text);
  if (!perms.ok()) return absl::InvalidArgumentError("failed to parse YAML config: " + std::string(perms.status().message()));
  for (const APIPermission& p : perms->items) {
    VLOG(3) << "load api permission: {" << p.url << " " << p.permission << " " << p.method << "}";
  }
  return perms;
}

}  // namespace vorn::portune::authorization
