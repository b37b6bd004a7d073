// What a batch tells its single-item operations through the call context.
#pragma once

#include <string>

#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::biz::batchtask {

// A copy of `ctx` that also holds the batch's cluster name.
domainobj::keys::CallContext ContextWithClusterName(const domainobj::keys::CallContext& ctx, std::string cluster);
// Empty when the context holds none.
std::string ClusterNameByContext(const domainobj::keys::CallContext& ctx);

// A copy of `ctx` that marks the caller's access as already verified.
domainobj::keys::CallContext ContextWithUserResourceChecked(const domainobj::keys::CallContext& ctx);
bool UserResourceCheckedByContext(const domainobj::keys::CallContext& ctx);

}  // namespace vorn::portune::biz::batchtask
