/*
 * Turns the list of service bindings into registered RPC services. `RegisterServices` builds one
 * `ServiceInputs`, looks up the table row for each binding and calls the binding's serve function
 * with both. The serve functions are plain functions or template instantiations with one common
 * signature, so that services of several versions can share code. A service lacking a client is
 * left out while the rest go on, and reasons passed to `NotServed` are logged once per text.
 */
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
#include "pkg/portune/grpcserver/handle_rpcs.h"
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

// What the serve functions share during registration. It lives on the stack of `RegisterServices`,
// so a service that outlasts registration must copy the shared pointers it needs and never keep a
// reference to this struct.
struct ServiceInputs {
  // `cfg` and `platform` refer to objects of the caller of `RegisterServices`, so they outlive
  // this struct.
  const domainobj::config::GRPCServerConfig& cfg;
  const integration::platform::Integrations& platform;
  // Null without a workspace SDK.
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> workspaces;
  // One object answers both versions.
  std::shared_ptr<service::system::UserService> user;
  // The reasons logged so far in this registration. They are compared as text, so two messages
  // count as one only when they match exactly.
  std::set<std::string> said;

  // Logs a reason the first time it is given and ignores repeats. Without a quarn client, for
  // example, devices, device models and images in two versions give the same text six times, which
  // makes one log line.
  void NotServed(std::string why) {
    if (said.insert(why).second) LOG(ERROR) << why;
  }
};

namespace {

// `dynamic_properties` is handed on as it is, null included, so this service is registered even
// when start-up opened no client. The method name is written twice, in `Handle` and in
// `AnswersFromCaches`, and the two must stay alike for the cache mark to fall on this method.
void ServeConstants(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  registry.RegisterService(row.service)
      .Handle("Get", service::system::NewConstantsService(in.cfg, in.platform.dynamic_properties),
              &service::system::ConstantsService::Get)
      // Read from the dynamic-properties ConfigMap in the informer cache.
      .AnswersFromCaches("Get");
}

// Like the constants, registered without looking at whether `dynamic_properties` is set.
void ServeAddonVersions(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  registry.RegisterService(row.service)
      .Handle("KubeEdgeVersions", std::make_shared<service::system::AddonVersionService>(in.platform.dynamic_properties),
              &service::system::AddonVersionService::KubeEdgeVersions)
      // Read from the dynamic-properties ConfigMap in the informer cache.
      .AnswersFromCaches("KubeEdgeVersions");
}

// The third service built on `dynamic_properties`, and also registered unconditionally; it has no
// `NotServed` path.
void ServeFeatureGates(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  registry.RegisterService(row.service)
      .Handle("List", std::make_shared<service::system::FeatureGateService>(in.platform.dynamic_properties),
              &service::system::FeatureGateService::List)
      // Read from the dynamic-properties ConfigMap in the informer cache.
      .AnswersFromCaches("List");
}

// Instantiated once for each version's message types, while `in.user` is the same object in both.
template <class Request, class Response>
void ServeUser(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // The lambda fixes the request and response types of one version. It captures a copy of the
  // shared pointer, so the user service lives as long as the handler does, beyond the end of `in`.
  registry.RegisterService(row.service)
      .Handle("Permissions", [user = in.user](CallContext& ctx, const Request& req, Response& resp) {
        return user->Permissions(ctx, req, resp);
      });
}

// `Messages` selects the API version; the row supplies only the name to register.
template <class Messages>
void ServeEdgeUnits(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // Null, with the reason logged, when start-up left out a client it needs.
  if (auto svc = biz::edgeunit::NewEdgeUnitService<Messages>(in.cfg.edgeunit_config, in.platform)) {
    // `RegisterService` is called only once the service object exists, so a service that is left
    // out leaves no entry without methods in the registry.
    grpcserver::HandleRpcs(registry.RegisterService(row.service), std::move(svc));
  }
}

// Devices, device models and image registries: left out without a
// workspace SDK in either version, they would have nothing to check access
// with.
bool HasDeviceClients(const ServiceRow& row, ServiceInputs& in) {
  // Tested first, so when both clients are missing only this reason is logged. The text names no
  // version and is therefore shared by both.
  if (!in.platform.quarn) {
    in.NotServed("no quarn client set, the device and image services are not served");
    return false;
  }
  // The version is part of this text, so it is logged once per version: six services without a
  // workspace SDK give two lines, one for v1beta1 and one for v1beta2.
  if (!in.workspaces) {
    in.NotServed("no workspace SDK, the " + std::string(row.version) + " device and image services are not served");
    return false;
  }
  return true;
}

// Serves v1beta1 and v1beta2 alike; the version string from the row tells the service object which
// of them it answers for. The string is copied, so the object does not depend on the row for it.
void ServeDevices(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (!HasDeviceClients(row, in)) return;
  grpcserver::HandleRpcs(
      registry.RegisterService(row.service),
      std::make_shared<biz::device::DeviceService>(in.platform.quarn->apiextensions_client, std::string(row.version),
                                                   in.workspaces),
      biz::device::DeviceRpcs());
}

// Has the same client requirements as the devices and uses the same API extensions client; the
// service class and the list of RPCs are what differ.
void ServeDeviceModels(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  if (!HasDeviceClients(row, in)) return;
  grpcserver::HandleRpcs(
      registry.RegisterService(row.service),
      std::make_shared<biz::device::DeviceModelService>(in.platform.quarn->apiextensions_client, std::string(row.version),
                                                        in.workspaces),
      biz::device::DeviceModelRpcs());
}

// Here the version is chosen at compile time through `Messages`, not passed as a string as for
// devices. The row's version is used only in the text that `HasDeviceClients` may log.
template <class Messages>
void ServeImage(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // Must come before the quarn client is dereferenced below.
  if (!HasDeviceClients(row, in)) return;
  using Service = biz::image::ImageService<Messages>;
  grpcserver::HandleRpcs(registry.RegisterService(row.service),
                  std::make_shared<Service>(in.platform.quarn->image_client, in.workspaces));
}

// Config maps, secrets, services, pods, events, metrics, Helm repositories,
// GPU settings and cloud shells of member clusters.
void ServeCoreResources(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // One function stands behind all these bindings, so the service name is what tells
  // `ServeCoreResource` which one to build. The `not_served` callback refers to `in` and may be
  // called only while registration is running.
  ServeCoreResource(registry, row.service,
                    {.quarn = in.platform.quarn,
                     .workspaces = in.workspaces,
                     .not_served = [&in](std::string why) { in.NotServed(std::move(why)); }});
}

// Edge applications and their target node groups, both batch versions.
void ServeEdgeApp(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // The reason comes back as text; an empty string means there is nothing to report.
  std::string why = ServeEdgeApps(registry, row, in.platform, in.workspaces);
  if (!why.empty()) in.NotServed(std::move(why));
}

// Batch nodes and single join configurations.
template <BatchNodeServe serve>
void ServeBatchNodeArea(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // The function is a template argument because a binding holds a plain function pointer, which a
  // lambda with captures cannot become. Each instantiation is thus an ordinary function with the
  // common signature. Nothing is passed to `NotServed` from here.
  serve(registry, row.service, in.platform, in.workspaces);
}

// Node upgrade and image pre-pull jobs.
template <std::string (*Serve)(ServiceRegistry&, const ServiceRow&, const NodeTaskInputs&)>
void ServeNodeTasks(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // The inputs are a temporary that ends with this statement, so `Serve` may copy from them but
  // must not keep a reference to them. As with edge applications, a returned text that is not
  // empty is the reason to log.
  if (std::string why = Serve(registry, row, {in.platform, in.workspaces}); !why.empty()) in.NotServed(std::move(why));
}

// Node groups, rules and rule endpoints (serve_core_groups_rules.h).
template <void (*Serve)(ServiceRegistry&, const ServiceRow&, const GroupsRulesInputs&)>
void ServeGroupsRules(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // Passes a callback instead of taking a returned reason, so one call can report several. The
  // callback holds a reference to `in` and must not be kept after registration.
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
  // Passes `in.workspaces` on even when it is null, so each `ServeCore` function has to deal with
  // that case itself.
  ServeCore(registry, row, in.platform, in.workspaces);
}

// These two checks tie the workspace scope to the API version at compile time: v1beta1 messages
// are not scoped, v1beta2 messages are. The unit test holds the rows of the service table to the
// same split, so a change on one side alone stops the build or fails the test.
static_assert(!core1::EdgeUnitMessages::kWorkspaceScoped && !core1::ImageMessages::kWorkspaceScoped);
static_assert(core2::EdgeUnitMessages::kWorkspaceScoped && core2::ImageMessages::kWorkspaceScoped);

// Visible workspaces, clusters and namespaces; edge nodes.
template <void (*Serve)(ServiceRegistry&, const ServiceRow&, const CoreNodesInputs&)>
void ServeCoreNodes(ServiceRegistry& registry, const ServiceRow& row, ServiceInputs& in) {
  // Works like the node groups and rules: temporary inputs, and a callback that is valid only
  // during registration.
  Serve(registry, row, {in.platform, in.workspaces, [&in](std::string why) { in.NotServed(std::move(why)); }});
}

}  // namespace

// The list is built on the first call and the same vector is returned from then on; C++ makes that
// initialization thread-safe. A new service needs an entry here and a row in the service table
// under the same full name; the unit test fails if either is absent or if a name is bound twice.
const std::vector<ServiceBinding>& ServiceBindings() {
  // The order of the entries is the order of registration, and the unit test compares it for the
  // system services. Where a template is named, its arguments must belong to the version in the
  // service name, since the compiler does not compare the two: `ServeUser` with `sys1` types goes
  // with v1alpha1, with `sys2` types with v1alpha2.
  static const std::vector<ServiceBinding> bindings = {
      {"vorn.io.api.system.v1alpha1.Constants", ServeConstants},
      {"vorn.io.api.system.v1alpha1.AddonVersions", ServeAddonVersions},
      {"vorn.io.api.system.v1alpha1.FeatureGates", ServeFeatureGates},
      {"vorn.io.api.system.v1alpha1.User", ServeUser<sys1::UserPermissionsRequest, sys1::UserPermissionsResponse>},
      {"vorn.io.api.system.v1alpha2.User", ServeUser<sys2::UserPermissionsRequest, sys2::UserPermissionsResponse>},
      {"vorn.io.api.core.v1beta1.EdgeUnits", ServeEdgeUnits<core1::EdgeUnitMessages>},
      {"vorn.io.api.core.v1beta2.EdgeUnits", ServeEdgeUnits<core2::EdgeUnitMessages>},
      {"vorn.io.api.core.v1beta1.Devices", ServeDevices},
      {"vorn.io.api.core.v1beta1.DeviceModels", ServeDeviceModels},
      {"vorn.io.api.core.v1beta1.Image", ServeImage<core1::ImageMessages>},
      {"vorn.io.api.core.v1beta2.Devices", ServeDevices},
      {"vorn.io.api.core.v1beta2.DeviceModels", ServeDeviceModels},
      {"vorn.io.api.core.v1beta2.Image", ServeImage<core2::ImageMessages>},
      // Config maps, secrets, services, pods, events, metrics, Helm
      // repositories, GPU settings and cloud shells.
      {"vorn.io.api.core.v1alpha1.ConfigMaps", ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Secrets", ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Services", ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Pods", ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Events", ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Metrics", ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Addon", ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.Setting", ServeCoreResources},
      {"vorn.io.api.core.v1alpha1.CloudShell", ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.ConfigMaps", ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Secrets", ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Services", ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Pods", ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Events", ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Metrics", ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Addon", ServeCoreResources},
      {"vorn.io.api.core.v1alpha2.Setting", ServeCoreResources},
      // Visible workspaces, clusters and namespaces; edge nodes.
      {"vorn.io.api.core.v1alpha1.Workspaces", ServeCoreNodes<ServeWorkspacesV1alpha1>},
      {"vorn.io.api.core.v1alpha1.Nodes", ServeCoreNodes<ServeNodesV1alpha1>},
      {"vorn.io.api.core.v1alpha2.Workspaces", ServeCoreNodes<ServeWorkspacesV1alpha2>},
      {"vorn.io.api.core.v1alpha2.Nodes", ServeCoreNodes<ServeNodesV1alpha2>},
      // Edge applications.
      {"vorn.io.api.batch.v1alpha1.EdgeApp", ServeEdgeApp},
      {"vorn.io.api.batch.v1alpha2.EdgeApp", ServeEdgeApp},
      // Core workloads, internal and custom resources.
      {"vorn.io.api.core.v1alpha1.DeploymentApp", ServeWithWorkspaces<ServeDeploymentApp>},
      {"vorn.io.api.core.v1alpha1.InternalResource", ServeWithWorkspaces<ServeInternalResource>},
      {"vorn.io.api.core.v1alpha1.CustomResources", ServeWithWorkspaces<ServeCustomResources>},
      {"vorn.io.api.core.v1alpha2.DeploymentApp", ServeWithWorkspaces<ServeDeploymentApp>},
      {"vorn.io.api.core.v1alpha2.InternalResource", ServeWithWorkspaces<ServeInternalResource>},
      {"vorn.io.api.core.v1alpha2.CustomResources", ServeWithWorkspaces<ServeCustomResources>},
      // Batch nodes and single join configurations.
      {"vorn.io.api.batch.v1alpha1.BatchNodes", ServeBatchNodeArea<ServeBatchNodesV1alpha1>},
      {"vorn.io.api.batch.v1alpha1.SingleJoinConfigs", ServeBatchNodeArea<ServeSingleJoinConfigs>},
      {"vorn.io.api.batch.v1alpha2.BatchNodes", ServeBatchNodeArea<ServeBatchNodesV1alpha2>},
      // Node upgrade and image pre-pull jobs.
      {"vorn.io.api.batch.v1alpha1.NodeUpgradeJobs", ServeNodeTasks<ServeNodeUpgradeJobsV1>},
      {"vorn.io.api.batch.v1alpha1.ImagePrePullJobs", ServeNodeTasks<ServeImagePrePullJobsV1>},
      {"vorn.io.api.batch.v1alpha2.ImagePrePullJobs", ServeNodeTasks<ServeImagePrePullJobsV2>},
      // Node groups, rules and rule endpoints.
      {"vorn.io.api.core.v1alpha1.NodeGroups", ServeGroupsRules<ServeNodeGroupsV1alpha1>},
      {"vorn.io.api.core.v1alpha1.RuleEndpoints", ServeGroupsRules<ServeRuleEndpointsV1alpha1>},
      {"vorn.io.api.core.v1alpha1.Rules", ServeGroupsRules<ServeRulesV1alpha1>},
      {"vorn.io.api.core.v1alpha2.NodeGroups", ServeGroupsRules<ServeNodeGroupsV1alpha2>},
      {"vorn.io.api.core.v1alpha2.RuleEndpoints", ServeGroupsRules<ServeRuleEndpointsV1alpha2>},
      {"vorn.io.api.core.v1alpha2.Rules", ServeGroupsRules<ServeRulesV1alpha2>},
  };
  return bindings;
}

// Nothing is returned: a service that cannot be served is skipped and the loop goes on, so the
// server can come up with part of its services. The reasons passed to `NotServed` appear in the
// error log.
void RegisterServices(ServiceRegistry& registry, const domainobj::config::GRPCServerConfig& cfg,
                      const integration::platform::Integrations& platform) {
  // A null `workspaces` is the sign for "no workspace SDK" that the serve functions test. Wrapping
  // a null SDK would give a pointer that is not null and would pass that test, hence the
  // condition. The user service is built either way, which keeps both versions of it served
  // without the SDK.
  ServiceInputs inputs{
      .cfg = cfg,
      .platform = platform,
      .workspaces =
          platform.ws_sdk ? std::make_shared<integration::ombrix::VisibleResourcesSDK>(platform.ws_sdk) : nullptr,
      .user = service::system::NewUserService(platform.ws_sdk),
      .said = {},
  };
  for (const ServiceBinding& binding : ServiceBindings()) {
    // The row must be found before the serve function runs, because that function takes its name
    // and version from it. A null result affects only this binding.
    if (const ServiceRow* row = vorn::portune::servicetable::ServiceNamed(binding.service)) {
      binding.serve(registry, *row, inputs);
    } else {
      inputs.NotServed("no service table row for " + std::string(binding.service) + ", it is not served");
    }
  }
}

}  // namespace vorn::cmd::portune
