// What the batch services work with, and those deps out of what start-up
// opened.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/platform/integrations.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/portune/biz/batchnode/certs_archive.h"
#include "pkg/portune/biz/batchnode/join_commands.h"
#include "pkg/portune/biz/batchnode/member_objects.h"

namespace vorn::portune::biz::batchnode {

// Shared by all calls of a service, never changed after start.
struct BatchServiceDeps {
  std::shared_ptr<ApiextensionsClient> ext;
  std::shared_ptr<QuarnCore> core;
  std::shared_ptr<const integration::kube::EdgeUnitInformer> edgeunit_informer;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli;
  PropertiesSource properties = []() -> absl::StatusOr<Properties> {
    return integration::dynamicproperties::NotInitialisedError();
  };
};

// A new EdgeUnitInformer over the process's informer factory, both quarn
// clients, the workspace SDK and the dynamic properties. Nullopt, with an
// error naming `service` logged, when a part is missing.
std::optional<BatchServiceDeps> BatchServiceDepsOf(
    const std::string& service, const integration::platform::Integrations& platform,
    std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli);

}  // namespace vorn::portune::biz::batchnode
