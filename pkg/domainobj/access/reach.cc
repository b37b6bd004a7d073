#include "pkg/domainobj/access/reach.h"

#include <algorithm>
#include <optional>
#include <string>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "glog/logging.h"
#include "pkg/domainobj/access/permission_decision.h"
#include "pkg/domainobj/keys/caller.h"

namespace vorn::domainobj::access {
namespace {

// What workspace `id` holds, as the SDK lists it, into `grants`.
absl::Status Fill(const keys::CallContext& ctx, ResourceSource& source, int64_t id, Grants& grants) {
  auto resources = source.ListWorkspaceResources(ctx, id);
  if (!resources.ok()) {
    return absl::InternalError(
        absl::StrFormat("failed to get user resources, err: failed to list visible workspace %d resources: %s", id,
                        std::string(resources.status().message())));
  }
  grants.AddWorkspace(id);
  for (const WorkspaceResource& r : *resources) {
    VLOG(3) << "resources[name: " << r.name << ", scope: " << r.scope << ", type: " << r.type << "]";
    if (!grants.Add(id, r)) LOG(WARNING) << "unsupport resource: " << r.name << " type: " << r.type << ", ignored";
  }
  return absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<const Grants>> Build(const keys::CallContext& ctx, ResourceSource& source,
                                                    int64_t workspace_id) {
  // The door's caller is read in place; only a context built by hand makes one.
  std::optional<keys::Caller> made;
  const keys::Caller* door = ctx.identity ? ctx.identity->caller.get() : nullptr;
  const keys::Caller& caller = door != nullptr ? *door : made.emplace(keys::CallerOf(ctx));
  const bool unrestricted = HoldsEveryPermission(caller) || caller.platform_role;
  std::vector<int64_t> ids;
  if (workspace_id > 0) {
    ids.push_back(workspace_id);
  } else {
    ids = caller.workspace_ids;
  }
  // A workspace whose roles do not grant what the call does holds nothing
  // for it: a role held in one workspace does not act in another's clusters.
  std::vector<int64_t> inert;
  if (!unrestricted && caller.acting_workspaces) {
    const std::vector<int64_t>& acting = *caller.acting_workspaces;
    std::erase_if(ids, [&](int64_t id) {
      if (std::find(acting.begin(), acting.end(), id) != acting.end()) return false;
      inert.push_back(id);
      return true;
    });
  }
  VLOG(3) << "generates user resources platform role: " << (unrestricted ? "true" : "false")
          << ", workspace ids: [" << absl::StrJoin(ids, " ") << "]";
  auto grants = std::make_shared<Grants>(unrestricted);
  // A workspace the call names still answers with its own record, though
  // nothing it holds acts for the call; one the caller cannot see holds
  // nothing.
  const std::vector<int64_t>& visible = caller.workspace_ids;
  for (int64_t id : inert) {
    if (workspace_id <= 0 || std::find(visible.begin(), visible.end(), id) == visible.end()) {
      grants->AddWorkspace(id);
      continue;
    }
    auto own = std::make_shared<Grants>(false);
    if (absl::Status st = Fill(ctx, source, id, *own); !st.ok()) return st;
    grants->AddInert(id, std::move(own));
  }
  if (unrestricted && ids.empty()) return grants;
  for (int64_t id : ids) {
    if (absl::Status st = Fill(ctx, source, id, *grants); !st.ok()) return st;
  }
  return grants;
}

}  // namespace

absl::StatusOr<std::shared_ptr<const Grants>> GrantsOf(const keys::CallContext& ctx, ResourceSource& source,
                                                       int64_t workspace_id) {
  if (!ctx.identity) return Build(ctx, source, workspace_id);
  return ctx.identity->Grants().GetOrBuild(workspace_id, [&] { return Build(ctx, source, workspace_id); });
}

absl::Status CheckReach(const keys::CallContext& ctx, ResourceSource& source, const Question& question) {
  auto grants = GrantsOf(ctx, source, question.workspace_id);
  if (!grants.ok()) return grants.status();
  return Decide(**grants, question);
}

absl::StatusOr<ListFilter> CheckList(const keys::CallContext& ctx, ResourceSource& source, int64_t workspace_id,
                                     std::string_view cluster) {
  auto grants = GrantsOf(ctx, source, workspace_id);
  if (!grants.ok()) return grants.status();
  const Question q{.workspace_id = workspace_id, .cluster = cluster, .op = Operation::kListClusterWide};
  if (absl::Status st = Decide(**grants, q); !st.ok()) return st;
  return ListFilter::Of(**grants, workspace_id, cluster);
}

}  // namespace vorn::domainobj::access
