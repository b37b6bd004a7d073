/*
 * Carries two batch facts, the cluster name and a finished access check, to single-item operations
 * inside the call context. The setters return changed copies, so the caller's own context stays as
 * it was.
 */
#include "pkg/portune/biz/batchtask/context.h"

namespace vorn::portune::biz::batchtask {

domainobj::keys::CallContext ContextWithClusterName(const domainobj::keys::CallContext& ctx, std::string cluster) {
  domainobj::keys::CallContext out = ctx;
  out.batch_cluster_name = std::move(cluster);
  return out;
}

std::string ClusterNameByContext(const domainobj::keys::CallContext& ctx) {
  // An unset name and an empty one look the same to the caller.
  return ctx.batch_cluster_name.value_or(std::string());
}

domainobj::keys::CallContext ContextWithUserResourceChecked(const domainobj::keys::CallContext& ctx) {
  domainobj::keys::CallContext out = ctx;
  out.batch_user_resource_checked = true;
  return out;
}

bool UserResourceCheckedByContext(const domainobj::keys::CallContext& ctx) { return ctx.batch_user_resource_checked; }

}  // namespace vorn::portune::biz::batchtask
