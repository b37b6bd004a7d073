// The first steps of every batch call: the edge unit the request names, and
// whether the caller may reach its member cluster.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/batchnode/certs_archive.h"
#include "pkg/portune/biz/batchnode/join_commands.h"
#include "pkg/portune/biz/batchnode/member_objects.h"

namespace vorn::portune::biz::batchnode {

// What a batch service works with; shared by all its calls, never changed
// after start.
struct BatchServiceDeps {
  std::shared_ptr<ApiextensionsClient> ext;
  std::shared_ptr<QuarnCore> core;
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edgeunit_informer;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli;
  PropertiesSource properties = integration::dynamicproperties::GetVornPortuneProperties;
};

// The cached unit: InvalidArgument for no name, NotFound "the edgeunit
// <name> not found", Internal when the cache fails or the stored unit names
// no member cluster.
absl::StatusOr<std::shared_ptr<const EdgeUnit>> LookupEdgeUnit(const integration::kube::EdgeUnitInformer& informer,
                                                               const std::string& name);

// Workspace-scoped: the caller's workspace `workspace_id` (0: any of the
// caller's) holds the cluster. Otherwise the caller reaches the cluster
// through any workspace; an administrator or platform role reaches every
// cluster. Join tokens and signed keys are handed out behind this.
absl::Status CheckUnitAccess(const domainobj::keys::CallContext& ctx,
                             integration::userresources::VisibleWorkspaceResources& wscli, bool workspace_scoped,
                             int64_t workspace_id, const std::string& cluster);

}  // namespace vorn::portune::biz::batchnode
