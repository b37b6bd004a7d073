/*
 * Turns the cluster and namespaces a request names into questions for the access engine and passes
 * its refusals back unchanged. CheckNamed handles requests that may name several namespaces, while
 * CheckListIn handles lists, where an empty namespace calls for a filter instead of a yes or no.
 */
#include "pkg/portune/biz/clusterresource/request_reach.h"

#include <algorithm>
#include <vector>

#include "pkg/domainobj/access/reach.h"

namespace vorn::portune::biz::clusterresource {

namespace access = domainobj::access;

absl::Status CheckNamed(const CallContext& ctx, WorkspaceSDK& wscli, int64_t workspace_id, std::string_view cluster,
                        std::initializer_list<std::string_view> namespaces, Operation op, Operation unnamed) {
  std::vector<std::string_view> asked;
  for (std::string_view ns : namespaces) {
    // With {"apps", "", "apps"} only the first entry leads to a question.
    if (ns.empty() || std::find(asked.begin(), asked.end(), ns) != asked.end()) continue;
    asked.push_back(ns);
    const access::Question q{.workspace_id = workspace_id, .cluster = cluster, .namespace_name = ns, .op = op};
    if (absl::Status st = access::CheckReach(ctx, wscli, q); !st.ok()) return st;
  }
  // Each name in asked has passed by now. It is empty when the list was empty or held only empty
  // names, such as {"", ""}.
  if (!asked.empty()) return absl::OkStatus();
  return access::CheckReach(ctx, wscli, {.workspace_id = workspace_id, .cluster = cluster, .op = unnamed});
}

absl::StatusOr<ListFilter> CheckListIn(const CallContext& ctx, WorkspaceSDK& wscli, int64_t workspace_id,
                                       std::string_view cluster, std::string_view list_namespace) {
  if (list_namespace.empty()) return access::CheckList(ctx, wscli, workspace_id, cluster);
  const access::Question q{.workspace_id = workspace_id,
                           .cluster = cluster,
                           .namespace_name = list_namespace,
                           .op = Operation::kReadNamespaced};
  if (absl::Status st = access::CheckReach(ctx, wscli, q); !st.ok()) return st;
  // The request is already confined to the namespace just checked, so no item needs filtering.
  return ListFilter::All();
}

}  // namespace vorn::portune::biz::clusterresource
