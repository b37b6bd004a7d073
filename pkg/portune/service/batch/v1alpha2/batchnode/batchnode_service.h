// The workspace-scoped BatchNodes service of vorn.io.api.batch.v1alpha2.
#pragma once

#include "batch/v1alpha2/batchnode/batchnode.pb.h"
#include "pkg/portune/biz/batchnode/batchnode_resource.h"
#include "pkg/portune/biz/batchnode/batchnode_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::batch::v1alpha2 {

namespace pb = ::vorn::io::api::batch::v1alpha2::batchnode;

// Binds the shared batch node service template to the message types of one API version, entirely
// at compile time; the struct holds no per-object state.
struct BatchNodeMessages {
  using BatchNode = pb::BatchNode;
  using ListBatchNodeRequest = pb::ListBatchNodeRequest;
  using ListBatchNodeResponse = pb::ListBatchNodeResponse;
  using GetBatchNodeRequest = pb::GetBatchNodeRequest;
  using CreateBatchNodeRequest = pb::CreateBatchNodeRequest;
  using UpdateBatchNodeRequest = pb::UpdateBatchNodeRequest;
  using JoinHelpResponse = pb::JoinHelpResponse;
  // Goes with the aliases above: moving to another API version means changing the pb alias and
  // both converters together.
  static constexpr auto ToJSON = biz::batchnode::V1alpha2ToJSON;
  static constexpr auto FromJSON = biz::batchnode::V1alpha2FromJSON;
  // Computed at compile time from the proto package name, so the string has to name the same
  // package as the pb alias.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.batch.v1alpha2");
};

using NodeBatchService = biz::batchnode::BatchNodeService<BatchNodeMessages>;

}  // namespace vorn::portune::service::batch::v1alpha2
