// The batch deletes of devices and device models: the call audited as one
// batch delete, the items deleted side by side in segments of ten by the
// service's single delete, each item failing alone. The step has asked the
// batch's cluster; each item's namespace is asked here, an item outside the
// caller's reach failing with the refusal.
#pragma once

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "pkg/domainobj/access/reach.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::biz::device {

namespace common = ::vorn::io::api::common::v1alpha1;

using domainobj::keys::CallContext;

// Deletes one item; called from several threads at once.
using ItemDelete =
    std::function<absl::Status(const CallContext& ctx, const std::string& namespace_name, const std::string& name)>;

struct BatchDeleteTarget {
  std::string resource_type;  // as the audit record names it
  std::string version;
};

absl::Status BatchDelete(CallContext& ctx, domainobj::access::ResourceSource& source,
                         const common::BatchResourceRequest& req, const BatchDeleteTarget& target,
                         const ItemDelete& item_delete, common::BatchResourceResponse& resp);

}  // namespace vorn::portune::biz::device
