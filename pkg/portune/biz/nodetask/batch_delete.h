// The batch delete of node tasks: one audit record naming the batch, then
// the items deleted side by side in segments of ten, each item failing
// alone, the answer in request order.
#pragma once

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::biz::nodetask {

struct BatchDeleteTarget {
  std::string resource;    // "imageprepulljobs", as the audit record names it
  std::string batch_word;  // "ImagePrePull", as the runner's failure names it
};

// Deletes the job of that name; called from several threads at once, each
// with a context of its own copied from the batch's.
using ItemDelete = std::function<absl::Status(domainobj::keys::CallContext& ctx, const std::string& name)>;

// Records the audit override first. More than 1,000 items answer Internal
// "failed to execute the <word> batchdelete, err: max goruntine is 100" and
// delete nothing. A failed item's errmsg is its status as a peer prints it,
// "rpc error: code = <Name> desc = <message>".
absl::Status RunBatchDelete(const domainobj::keys::CallContext& ctx,
                            const ::vorn::io::api::common::v1alpha1::BatchResourceRequest& req,
                            const BatchDeleteTarget& target, const ItemDelete& item_delete,
                            ::vorn::io::api::common::v1alpha1::BatchResourceResponse& resp);

}  // namespace vorn::portune::biz::nodetask
