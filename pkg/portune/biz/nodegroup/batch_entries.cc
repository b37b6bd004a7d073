#include "pkg/portune/biz/nodegroup/batch_entries.h"

namespace vorn::portune::biz::nodegroup {

domainobj::keys::CallContext EntriesCall(const domainobj::keys::CallContext& batch) {
  namespace keys = domainobj::keys;
  keys::CallContext entries = batch;
  const keys::CallIdentity* asked = batch.identity.get();
  if (asked == nullptr || !asked->reach || asked->reach->workspace_id == 0) return entries;
  // The entries' own questions, in every workspace: their grants are not the batch's.
  keys::CallReach reach = *asked->reach;
  reach.workspace_id = 0;
  entries.identity = std::make_shared<const keys::CallIdentity>(asked->caller, reach);
  return entries;
}

}  // namespace vorn::portune::biz::nodegroup
