// The context the entries of a batch delete of node groups, rules and rule
// endpoints are deleted with. An entry is the single delete as if called
// with workspaceId 0 (its request names none): the entry delete asks its
// reach in all the caller's workspaces together, whatever workspace the
// batch was asked in.
#pragma once

#include "common/v1alpha1/batchresource.pb.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::biz::nodegroup {

namespace common = ::vorn::io::api::common::v1alpha1;

domainobj::keys::CallContext EntriesCall(const domainobj::keys::CallContext& batch);

}  // namespace vorn::portune::biz::nodegroup
