/*
 * Checks access for a request that names no cluster: every namespace it names must be within the
 * caller's reach, and with none named one check without a namespace is still made.
 */
#include "pkg/portune/biz/clusterresource/cluster_calls.h"

namespace vorn::portune::biz::clusterresource {

absl::Status CheckUnclustered(const CallContext& ctx, WorkspaceSDK& wscli, std::string_view cluster,
                              std::initializer_list<std::string_view> namespaces) {
  if (!cluster.empty()) return absl::OkStatus();
  // Empty entries do not count as named, so {"", ""} ends in the final check.
  bool named = false;
  for (std::string_view ns : namespaces) {
    if (ns.empty()) continue;
    named = true;
    if (absl::Status st = domainobj::access::CheckCallReach(ctx, wscli, "", ns); !st.ok()) return st;
  }
  return named ? absl::OkStatus() : domainobj::access::CheckCallReach(ctx, wscli, "");
}

}  // namespace vorn::portune::biz::clusterresource
