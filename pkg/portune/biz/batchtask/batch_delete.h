// The batch delete of every kind that has one: the call audited as one batch
// delete naming every id, the items deleted side by side in segments of ten
// by the kind's own single delete, each item failing alone with its whole
// status as its text, the answer in request order.
#pragma once

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::biz::batchtask {

struct BatchDeleteTarget {
  // What the audit record names besides the ids.
  std::string resource;
  std::string api_group;
  std::string api_version;
  // The start of the Internal text of a batch the runner refuses (more than
  // 1,000 items), before the runner's own words.
  std::string refused = "batchtask executeTask: ";
};

// Deletes one item; called from several threads at once, with the batch's
// context.
using ItemDelete = std::function<absl::Status(const domainobj::keys::CallContext& ctx,
                                              const ::vorn::io::api::common::v1alpha1::DataSpec& item)>;

// Fails only when the runner refuses the batch; nothing is deleted then.
absl::Status BatchDelete(const domainobj::keys::CallContext& ctx,
                         const ::vorn::io::api::common::v1alpha1::BatchResourceRequest& req,
                         const BatchDeleteTarget& target, const ItemDelete& item_delete,
                         ::vorn::io::api::common::v1alpha1::BatchResourceResponse& resp);

}  // namespace vorn::portune::biz::batchtask
