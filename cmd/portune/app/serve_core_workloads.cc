/*
 * Registers the deployment, internal-resource and custom-resource services of the core API. Unlike
 * a function per version, each entry point here serves both: it asks whether the row is
 * workspace-scoped and builds the v1alpha2 class if so, the v1alpha1 class if not. A shared check
 * runs first and logs why a service is left out, and a small helper then builds the service and
 * attaches its handlers.
 */
#include "cmd/portune/app/serve_core_workloads.h"

#include <string>

#include "glog/logging.h"
#include "pkg/portune/biz/customresource/internal_resource_handlers.h"
#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "pkg/portune/service/core/v1alpha1/customresource/raw_resource_services.h"
#include "pkg/portune/service/core/v1alpha1/workload/deployment_service.h"
#include "pkg/portune/service/core/v1alpha2/customresource/custom_resource_service.h"
#include "pkg/portune/service/core/v1alpha2/internalresource/internal_resource_service.h"
#include "pkg/portune/service/core/v1alpha2/workload/deployment_service.h"

namespace vorn::cmd::portune {

namespace grpcserver = vorn::portune::grpcserver;
namespace wl1 = vorn::portune::service::core::v1alpha1;
namespace wl2 = vorn::portune::service::core::v1alpha2;

namespace {

// Logs one line per row that is left out, naming the service. A true result means `platform.quarn`
// and `workspaces` are both set, and the functions below rely on that.
bool Served(const ServiceRow& row, const integration::platform::Integrations& platform,
            const WorkspaceResourcesPtr& workspaces) {
  if (!platform.quarn) {
    LOG(ERROR) << "no quarn client set, " << row.service << " is not served";
    return false;
  }
  // Every version asks the access engine, through the workspace SDK.
  if (!workspaces) {
    LOG(ERROR) << "no workspace SDK, " << row.service << " is not served";
    return false;
  }
  return true;
}

// Passes its arguments on to the constructor of `Service` unchanged, so moved values stay moved.
// The name comes from the row and the class from the caller.
template <class Service, class... Args>
void Serve(grpcserver::ServiceRegistry& registry, const ServiceRow& row, Args&&... args) {
  grpcserver::HandleRpcs(registry.RegisterService(row.service), std::make_shared<Service>(std::forward<Args>(args)...));
}

}  // namespace

void ServeDeploymentApp(grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                        const integration::platform::Integrations& platform, WorkspaceResourcesPtr workspaces) {
  if (!Served(row, platform, workspaces)) return;
  // The row's scope, not its name, decides the class. Both versions take the same two arguments,
  // so a change to one constructor usually has to be matched in the other branch.
  if (vorn::portune::servicetable::WorkspaceScoped(row)) {
    Serve<wl2::DeploymentService>(registry, row, platform.quarn->apps_client, workspaces);
  } else {
    Serve<wl1::DeploymentService>(registry, row, platform.quarn->apps_client, workspaces);
  }
}

void ServeInternalResource(grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                           const integration::platform::Integrations& platform, WorkspaceResourcesPtr workspaces) {
  // Must come before the handlers are built, since that step dereferences the client set.
  if (!Served(row, platform, workspaces)) return;
  // Built once, ahead of the branch. Only one branch runs, so moving the handlers in both is
  // sound.
  auto handlers = vorn::portune::biz::customresource::QuarnInternalResourceHandlers(*platform.quarn);
  if (vorn::portune::servicetable::WorkspaceScoped(row)) {
    Serve<wl2::InternalResourceService>(registry, row, std::move(handlers), workspaces);
  } else {
    Serve<wl1::InternalResourceService>(registry, row, std::move(handlers), workspaces);
  }
}

void ServeCustomResources(grpcserver::ServiceRegistry& registry, const ServiceRow& row,
                          const integration::platform::Integrations& platform, WorkspaceResourcesPtr workspaces) {
  if (!Served(row, platform, workspaces)) return;
  // The same choice by scope as for deployments, but over the custom-resource client in place of
  // the apps client.
  if (vorn::portune::servicetable::WorkspaceScoped(row)) {
    Serve<wl2::CustomResourceService>(registry, row, platform.quarn->apiextensions_client, workspaces);
  } else {
    Serve<wl1::CustomResourceService>(registry, row, platform.quarn->apiextensions_client, workspaces);
  }
}

}  // namespace vorn::cmd::portune
