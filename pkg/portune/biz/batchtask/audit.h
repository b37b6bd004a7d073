#pragma once

#include <string>

#include "common/v1alpha1/batchresource.pb.h"
#include "pkg/domainobj/keys/call_context.h"

namespace vorn::portune::biz::batchtask {

struct AuditData {
  const vorn::io::api::common::v1alpha1::BatchResourceRequest* request = nullptr;
  std::string resource_type;
  std::string api_group;
  std::string api_version;
  std::string verb;
};

// Makes the call's audit record name the batch: the request's ids joined by
// ",", the given resource, group, version and verb; the cluster recorded is
// the request's own. Call it on the call's thread before ExecuteTask.
void Audit(const domainobj::keys::CallContext& ctx, const AuditData& data);

}  // namespace vorn::portune::biz::batchtask
