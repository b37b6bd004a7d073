// The batch deletes of devices and device models: the cluster checked once,
// the call audited as one batch delete, the items deleted side by side in
// segments of ten, each item failing alone.
#pragma once

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "pkg/portune/biz/device/device_access.h"

namespace vorn::portune::biz::device {

namespace common = ::vorn::io::api::common::v1alpha1;

// Deletes one item; batch_model is the caller's model the batch built (null
// when access is not checked).
using ItemDelete = std::function<absl::Status(const CallContext& ctx, const std::string& namespace_name,
                                              const std::string& name, const UserResources* batch_model)>;

struct BatchDeleteTarget {
  std::string resource_type;  // as the audit record names it
  std::string version;
};

absl::Status BatchDelete(CallContext& ctx, const common::BatchResourceRequest& req, const DeviceAccess& access,
                         const BatchDeleteTarget& target, const ItemDelete& item_delete,
                         common::BatchResourceResponse& resp);

}  // namespace vorn::portune::biz::device
