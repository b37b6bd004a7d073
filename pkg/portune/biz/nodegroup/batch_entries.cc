#include "pkg/portune/biz/nodegroup/batch_entries.h"

namespace vorn::portune::biz::nodegroup {

domainobj::keys::CallContext EntriesCall(const domainobj::keys::CallContext& batch) {
  domainobj::keys::CallContext entries = batch;
  if (entries.reach) entries.reach->workspace_id = 0;
  return entries;
}

}  // namespace vorn::portune::biz::nodegroup
