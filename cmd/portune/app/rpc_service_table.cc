#include "cmd/portune/app/rpc_service_table.h"

#include <memory>
#include <set>
#include <utility>

#include "cmd/portune/app/serve_core_groups_rules.h"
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

// Devices, device models and image registries: the workspace-scoped twins
// are left out without a workspace SDK, they would have nothing to check
// access with.
bool HasDeviceClients(const ServiceRow& row, ServiceInputs& in) {
  if (!in.platform.quarn) {
    in.NotServed("no quarn client set, the device and image services are not served");
    return false;
  }
  if (row.workspace_scoped && !in.workspaces) {
    in.NotServed("no workspace SDK, the " + std::string(row.version) + " device and image services are not served");
    return false;
  }
  return true;
}

std::shared_ptr<integration::userresources::VisibleWorkspaceResources> AccessOf(const ServiceRow& row,
                                                                                const ServiceInputs& in) {
  return row.workspace_scoped ? in.workspaces : nullptr;
}

void ServeDevices(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (!HasDeviceClients(row, in)) return;
  biz::device::HandleDeviceRPCs(registry.RegisterService(row.service),
                                std::make_shared<biz::device::DeviceService>(in.platform.quarn->apiextensions_client,
                                                                             std::string(row.version),
                                                                             biz::device::DeviceAccess(AccessOf(row, in))));
}

void ServeDeviceModels(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (!HasDeviceClients(row, in)) return;
  biz::device::HandleDeviceModelRPCs(
      registry.RegisterService(row.service),
      std::make_shared<biz::device::DeviceModelService>(in.platform.quarn->apiextensions_client, std::string(row.version),
                                                        biz::device::DeviceAccess(AccessOf(row, in))));
}

template <class Messages>
void ServeImage(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (!HasDeviceClients(row, in)) return;
  using Service = biz::image::ImageService<Messages>;
  Service::Handle(registry.RegisterService(row.service),
                  std::make_shared<Service>(in.platform.quarn->image_client, AccessOf(row, in)));
}

// Node groups, rules and rule endpoints (serve_core_groups_rules.h).
template <void (*Serve)(ServiceRegistry&, const ServiceRow&, const GroupsRulesInputs&)>
void ServeGroupsRules(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  Serve(registry, row, {in.platform, AccessOf(row, in), [&in](std::string why) { in.NotServed(std::move(why)); }});
}

namespace sys1 = ::vorn::io::api::system::v1alpha1::types;
namespace sys2 = ::vorn::io::api::system::v1alpha2::types;
namespace core1 = service::core::v1beta1;
namespace core2 = service::core::v1beta2;

static_assert(!core1::EdgeUnitMessages::kWorkspaceScoped && !core1::ImageMessages::kWorkspaceScoped);
static_assert(core2::EdgeUnitMessages::kWorkspaceScoped && core2::ImageMessages::kWorkspaceScoped);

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
