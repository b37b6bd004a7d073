#include "cmd/portune/app/rpc_service_table.h"

#include <memory>
#include <set>
#include <utility>

#include "cmd/portune/app/serve_batchnode.h"
#include "cmd/portune/app/serve_core_groups_rules.h"
#include "cmd/portune/app/serve_core_resources.h"
#include "cmd/portune/app/serve_core_workloads.h"
#include "cmd/portune/app/serve_core_nodes.h"
#include "cmd/portune/app/serve_edgeapp.h"
#include "cmd/portune/app/serve_nodetask.h"
#include "glog/logging.h"
#include "pkg/integration/ombrix/visible_resources.h"
#include "pkg/portune/biz/device/device_rpcs.h"
#include "pkg/portune/service/core/v1beta1/edgeunit_service.h"
#include "pkg/portune/service/core/v1beta1/image_service.h"
#include "pkg/portune/service/core/v1beta2/edgeunit_service.h"
#include "pkg/portune/service/core/v1beta2/image_service.h"
#include "pkg/portune/service/system/addon_version_service.h"
#include "pkg/portune/service/system/constants_service.h"
#include "pkg/portune/service/system/feature_gate_service.h"
#include "pkg/portune/service/system/user_service.h"

namespace vorn::cmd::portune {

namespace grpcserver = vorn::portune::grpcserver;
namespace biz = vorn::portune::biz;
namespace service = vorn::portune::service;
using grpcserver::CallContext;
using grpcserver::ServiceRegistry;

struct ServiceInputs {
  const domainobj::config::GRPCServerConfig& cfg;
  const integration::platform::Integrations& platform;
  // Null without a workspace SDK.
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces;
  // One object answers both versions.
  std::shared_ptr<service::system::UserService> user;
  std::set<std::string> said;

  void NotServed(std::string why) {
    if (said.insert(why).second) LOG(ERROR) << why;
  }
};

namespace {

void ServeConstants(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  registry.RegisterService(row.service)
      .Handle("Get", service::system::NewConstantsService(in.cfg, in.platform.dynamic_properties),
              &service::system::ConstantsService::Get);
}

void ServeAddonVersions(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  registry.RegisterService(row.service)
      .Handle("KubeEdgeVersions", std::make_shared<service::system::AddonVersionService>(in.platform.dynamic_properties),
              &service::system::AddonVersionService::KubeEdgeVersions);
}

void ServeFeatureGates(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  registry.RegisterService(row.service)
      .Handle("List", std::make_shared<service::system::FeatureGateService>(in.platform.dynamic_properties),
              &service::system::FeatureGateService::List);
}

template <class Request, class Response>
void ServeUser(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  registry.RegisterService(row.service)
      .Handle("Permissions", [user = in.user](CallContext& ctx, const Request& req, Response& resp) {
        return user->Permissions(ctx, req, resp);
      });
}

template <class Messages>
void ServeEdgeUnits(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // Null, with the reason logged, when start-up left out a client it needs.
  if (auto svc = biz::edgeunit::NewEdgeUnitService<Messages>(in.cfg.edgeunit_config, in.platform)) {
    biz::edgeunit::HandleEdgeUnitRPCs(registry.RegisterService(row.service), std::move(svc));
  }
}

// Devices, device models and image registries: left out without a
// workspace SDK in either version, they would have nothing to check access
// with.
bool HasDeviceClients(const ServiceRow& row, ServiceInputs& in) {
  if (!in.platform.quarn) {
    in.NotServed("no quarn client set, the device and image services are not served");
    return false;
  }
  if (!in.workspaces) {
    in.NotServed("no workspace SDK, the " + std::string(row.version) + " device and image services are not served");
    return false;
  }
  return true;
}

void ServeDevices(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (!HasDeviceClients(row, in)) return;
  biz::device::HandleDeviceRPCs(
      registry.RegisterService(row.service),
      std::make_shared<biz::device::DeviceService>(in.platform.quarn->apiextensions_client, std::string(row.version),
                                                   in.workspaces, row.workspace_scoped));
}

void ServeDeviceModels(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (!HasDeviceClients(row, in)) return;
  biz::device::HandleDeviceModelRPCs(
      registry.RegisterService(row.service),
      std::make_shared<biz::device::DeviceModelService>(in.platform.quarn->apiextensions_client, std::string(row.version),
                                                        in.workspaces, row.workspace_scoped));
}

template <class Messages>
void ServeImage(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (!HasDeviceClients(row, in)) return;
  using Service = biz::image::ImageService<Messages>;
  Service::Handle(registry.RegisterService(row.service),
                  std::make_shared<Service>(in.platform.quarn->image_client, in.workspaces));
}

// Config maps, secrets, services, pods, events, metrics, Helm repositories,
// GPU settings and cloud shells of member clusters.
void ServeCoreResources(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  ServeCoreResource(registry, row.service,
                    {.quarn = in.platform.quarn,
                     .workspaces = in.workspaces,
                     .not_served = [&in](std::string why) { in.NotServed(std::move(why)); }});
}

// Edge applications and their target node groups, both batch versions.
void ServeEdgeApp(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  std::string why = ServeEdgeApps(registry, row, in.platform, in.workspaces);
  if (!why.empty()) in.NotServed(std::move(why));
}

// Batch nodes and single join configurations.
template <BatchNodeServe serve>
void ServeBatchNodeArea(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  serve(registry, row.service, in.platform, in.workspaces);
}

// Node upgrade and image pre-pull jobs.
template <std::string (*Serve)(ServiceRegistry&, const ServiceRow&, const NodeTaskInputs&)>
void ServeNodeTasks(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (std::string why = Serve(registry, row, {in.platform, in.workspaces}); !why.empty()) in.NotServed(std::move(why));
}

// Node groups, rules and rule endpoints (serve_core_groups_rules.h).
template <void (*Serve)(ServiceRegistry&, const ServiceRow&, const GroupsRulesInputs&)>
void ServeGroupsRules(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  Serve(registry, row, {in.platform, in.workspaces, [&in](std::string why) { in.NotServed(std::move(why)); }});
}

namespace sys1 = ::vorn::io::api::system::v1alpha1::types;
namespace sys2 = ::vorn::io::api::system::v1alpha2::types;
namespace core1 = service::core::v1beta1;
namespace core2 = service::core::v1beta2;

// Core workloads, internal and custom resources: their serve functions take
// the platform and the workspace SDK.
template <void (*ServeCore)(ServiceRegistry&, const ServiceRow&, const integration::platform::Integrations&,
                            WorkspaceResourcesPtr)>
void ServeWithWorkspaces(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  ServeCore(registry, row, in.platform, in.workspaces);
}

static_assert(!core1::EdgeUnitMessages::kWorkspaceScoped && !core1::ImageMessages::kWorkspaceScoped);
static_assert(core2::EdgeUnitMessages::kWorkspaceScoped && core2::ImageMessages::kWorkspaceScoped);

// Visible workspaces, clusters and namespaces; edge nodes.
template <void (*Serve)(ServiceRegistry&, const ServiceRow&, const CoreNodesInputs&)>
void ServeCoreNodes(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  Serve(registry, row, {in.platform, in.workspaces, [&in](std::string why) { in.NotServed(std::move(why)); }});
}

}  // namespace

const std::vector<ServiceRow>& ServiceTable() {
  static const std::vector<ServiceRow> rows = {
      {"vorn.io.api.system.v1alpha1.Constants", "v1alpha1", false, ServeConstants},
      {"vorn.io.api.system.v1alpha1.AddonVersions", "v1alpha1", false, ServeAddonVersions},
      {"vorn.io.api.system.v1alpha1.FeatureGates", "v1alpha1", false, ServeFeatureGates},
      {"vorn.io.api.system.v1alpha1.User", "v1alpha1", false,
       ServeUser<sys1::UserPermissionsRequest, sys1::UserPermissionsResponse>},
      {"vorn.io.api.system.v1alpha2.User", "v1alpha2", false,
       ServeUser<sys2::UserPermissionsRequest, sys2::UserPermissionsResponse>},
      {"vorn.io.api.core.v1beta1.EdgeUnits", "v1beta1", false, ServeEdgeUnits<core1::EdgeUnitMessages>},
      {"vorn.io.api.core.v1beta2.EdgeUnits", "v1beta2", true, ServeEdgeUnits<core2::EdgeUnitMessages>},
      {"vorn.io.api.core.v1beta1.Devices", "v1beta1", false, ServeDevices},
      {"vorn.io.api.core.v1beta1.DeviceModels", "v1beta1", false, ServeDeviceModels},
      {"vorn.io.api.core.v1beta1.Image", "v1beta1", false, ServeImage<core1::ImageMessages>},
      {"vorn.io.api.core.v1beta2.Devices", "v1beta2", true, ServeDevices},
      {"vorn.io.api.core.v1beta2.DeviceModels", "v1beta2", true, ServeDeviceModels},
      {"vorn.io.api.core.v1beta2.Image", "v1beta2", true, ServeImage<core2::ImageMessages>},
      // Config maps, secrets, services, pods, events, metrics, Helm
      // repositories, GPU settings and cloud shells.
      {"vorn.io.api.core.v1alpha1.ConfigMaps", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Secrets", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Services", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Pods", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Events", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Metrics", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Addon", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Setting", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.CloudShell", "v1alpha1", false, ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.ConfigMaps", "v1alpha2", true, ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Secrets", "v1alpha2", true, ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Services", "v1alpha2", true, ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Pods", "v1alpha2", true, ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Events", "v1alpha2", true, ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Metrics", "v1alpha2", true, ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Addon", "v1alpha2", true, ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Setting", "v1alpha2", true, ServeCoreResources},
      // Visible workspaces, clusters and namespaces; edge nodes.
      {"vorn.io.api.core.v1alpha1.Workspaces", "v1alpha1", false, ServeCoreNodes<ServeWorkspacesV1alpha1>},
      {"vorn.io.api.core.v1alpha1.Nodes", "v1alpha1", false, ServeCoreNodes<ServeNodesV1alpha1>},
      {"vorn.io.api.core.v1alpha2.Workspaces", "v1alpha2", true, ServeCoreNodes<ServeWorkspacesV1alpha2>},
      {"vorn.io.api.core.v1alpha2.Nodes", "v1alpha2", true, ServeCoreNodes<ServeNodesV1alpha2>},
      // Edge applications.
      {"vorn.io.api.batch.v1alpha1.EdgeApp", "v1alpha1", false, ServeEdgeApp},
      {"vorn.io.api.batch.v1alpha2.EdgeApp", "v1alpha2", true, ServeEdgeApp},
      // Core workloads, internal and custom resources.
      {"vorn.io.api.core.v1alpha1.DeploymentApp", "v1alpha1", false, ServeWithWorkspaces<ServeDeploymentApp>},
      {"vorn.io.api.core.v1alpha1.InternalResource", "v1alpha1", false, ServeWithWorkspaces<ServeInternalResource>},
      {"vorn.io.api.core.v1alpha1.CustomResources", "v1alpha1", false, ServeWithWorkspaces<ServeCustomResources>},
      {"vorn.io.api.core.v1alpha2.DeploymentApp", "v1alpha2", true, ServeWithWorkspaces<ServeDeploymentApp>},
      {"vorn.io.api.core.v1alpha2.InternalResource", "v1alpha2", true, ServeWithWorkspaces<ServeInternalResource>},
      {"vorn.io.api.core.v1alpha2.CustomResources", "v1alpha2", true, ServeWithWorkspaces<ServeCustomResources>},
      // Batch nodes and single join configurations.
      {"vorn.io.api.batch.v1alpha1.BatchNodes", "v1alpha1", false, ServeBatchNodeArea<ServeBatchNodesV1alpha1>},
      {"vorn.io.api.batch.v1alpha1.SingleJoinConfigs", "v1alpha1", false, ServeBatchNodeArea<ServeSingleJoinConfigs>},
      {"vorn.io.api.batch.v1alpha2.BatchNodes", "v1alpha2", true, ServeBatchNodeArea<ServeBatchNodesV1alpha2>},
      // Node upgrade and image pre-pull jobs.
      {"vorn.io.api.batch.v1alpha1.NodeUpgradeJobs", "v1alpha1", false, ServeNodeTasks<ServeNodeUpgradeJobsV1>},
      {"vorn.io.api.batch.v1alpha1.ImagePrePullJobs", "v1alpha1", false, ServeNodeTasks<ServeImagePrePullJobsV1>},
      {"vorn.io.api.batch.v1alpha2.ImagePrePullJobs", "v1alpha2", true, ServeNodeTasks<ServeImagePrePullJobsV2>},
      // Node groups, rules and rule endpoints.
      {"vorn.io.api.core.v1alpha1.NodeGroups", "v1alpha1", false, ServeGroupsRules<ServeNodeGroupsV1alpha1>},
      {"vorn.io.api.core.v1alpha1.RuleEndpoints", "v1alpha1", false, ServeGroupsRules<ServeRuleEndpointsV1alpha1>},
      {"vorn.io.api.core.v1alpha1.Rules", "v1alpha1", false, ServeGroupsRules<ServeRulesV1alpha1>},
      {"vorn.io.api.core.v1alpha2.NodeGroups", "v1alpha2", true, ServeGroupsRules<ServeNodeGroupsV1alpha2>},
      {"vorn.io.api.core.v1alpha2.RuleEndpoints", "v1alpha2", true, ServeGroupsRules<ServeRuleEndpointsV1alpha2>},
      {"vorn.io.api.core.v1alpha2.Rules", "v1alpha2", true, ServeGroupsRules<ServeRulesV1alpha2>},
  };
  return rows;
}

void RegisterServices(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                      const integration::platform::Integrations& platform) {
  ServiceInputs inputs{
      .cfg = cfg,
      .platform = platform,
      .workspaces =
          platform.ws_sdk ? std::make_shared<integration::ombrix::VisibleResourcesSDK>(platform.ws_sdk) : nullptr,
      .user = service::system::NewUserService(platform.ws_sdk),
      .said = {},
  };
  for (const ServiceRow& row : ServiceTable()) row.serve(registry, row, inputs);
}

}  // namespace vorn::cmd::portune
