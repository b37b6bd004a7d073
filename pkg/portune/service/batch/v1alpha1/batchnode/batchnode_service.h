// The BatchNodes service of vorn.io.api.batch.v1alpha1, and its
// SingleJoinConfigs service.
#pragma once

#include "batch/v1alpha1/batch.pb.h"
#include "pkg/portune/biz/batchnode/batchnode_resource.h"
#include "pkg/portune/biz/batchnode/batchnode_service.h"
#include "pkg/portune/biz/singjoinconfig/singlejoinconfig_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::batch::v1alpha1 {

namespace pb = ::vorn::io::api::batch::v1alpha1;

// Collects the message types and conversions of this API version. The service template takes them
// as its parameter, so the logic in biz names no version. The struct has only types and static
// members and needs no instance.
struct BatchNodeMessages {
  using BatchNode = pb::BatchNode;
  using ListBatchNodeRequest = pb::ListBatchNodeRequest;
  using ListBatchNodeResponse = pb::ListBatchNodeResponse;
  using GetBatchNodeRequest = pb::GetBatchNodeRequest;
  using CreateBatchNodeRequest = pb::CreateBatchNodeRequest;
  using UpdateBatchNodeRequest = pb::UpdateBatchNodeRequest;
  using JoinHelpResponse = pb::JoinHelpResponse;
  // Both conversions are fixed at compile time and must belong to the same version as the message
  // types above, since the template uses them together.
  static constexpr auto ToJSON = biz::batchnode::V1alpha1ToJSON;
  static constexpr auto FromJSON = biz::batchnode::V1alpha1FromJSON;
  // Requests carry a workspace id that this version does not read.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.batch.v1alpha1");
};

using NodeBatchService = biz::batchnode::BatchNodeService<BatchNodeMessages>;
using SingleJoinConfigService = biz::singjoinconfig::SingleJoinConfigService;

}  // namespace vorn::portune::service::batch::v1alpha1
