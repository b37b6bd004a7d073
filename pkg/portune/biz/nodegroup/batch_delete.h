// The batch deletes of node groups, rules and rule endpoints: the call
// audited as one batch delete naming every id, the items deleted side by
// side in segments of ten by the service's own single delete, each item
// failing alone, the failures listed in request order. An entry is that
// single delete as if called with workspaceId 0 (its request names none):
// the service's entry delete asks its reach in all the caller's workspaces
// together, whatever workspace the batch was asked in.
#pragma once

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::biz::nodegroup {

namespace common = ::vorn::io::api::common::v1alpha1;

// Deletes one entry; called from several threads at once, with the
// entry's call.
using EntryDelete = std::function<absl::Status(const domainobj::keys::CallContext& ctx, const common::DataSpec& entry)>;

// What the audit record names besides the ids.
struct BatchAuditTarget {
  std::string resource;
  std::string api_group;
  std::string api_version;
};

// Fails only when the runner refuses the batch (Internal "batchtask
// executeTask: <text>", as for more than 1000 entries).
absl::Status BatchDelete(const domainobj::keys::CallContext& ctx, const common::BatchResourceRequest& req,
                         const BatchAuditTarget& target, const EntryDelete& entry_delete,
                         common::BatchResourceResponse& resp);

}  // namespace vorn::portune::biz::nodegroup
