#include "cmd/portune/app/serve_core_resources.h"

#include <map>

#include "pkg/portune/service/core/v1alpha1/resources/resource_messages.h"
#include "pkg/portune/service/core/v1alpha2/resources/resource_messages.h"

namespace vorn::cmd::portune {

namespace grpcserver = vorn::portune::grpcserver;
namespace clusterresource = vorn::portune::biz::clusterresource;
namespace v1 = vorn::portune::service::core::v1alpha1;
namespace v2 = vorn::portune::service::core::v1alpha2;

namespace {

using Build = void (*)(grpcserver::ServiceBuilder, const CoreResourceInputs&, clusterresource::ResourceAccess);

template <class Service, auto kClient>
void BuildOver(grpcserver::ServiceBuilder builder, const CoreResourceInputs& in, clusterresource::ResourceAccess access) {
  Service::Handle(std::move(builder), std::make_shared<Service>((*in.quarn).*kClient, std::move(access)));
}

void BuildCloudShell(grpcserver::ServiceBuilder builder, const CoreResourceInputs& in, clusterresource::ResourceAccess) {
  v1::VornCloudShellService::Handle(std::move(builder),
                                    std::make_shared<v1::VornCloudShellService>(in.quarn->cloud_shell_client));
}

using Q = integration::quarn::Client;

struct Entry {
  std::string_view service;
  bool workspace_scoped;
  Build build;
};

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {"vorn.io.api.core.v1alpha1.ConfigMaps", false, BuildOver<v1::ConfigMapService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Secrets", false, BuildOver<v1::SecretService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Services", false, BuildOver<v1::VornService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Pods", false, BuildOver<v1::PodService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Events", false, BuildOver<v1::EventService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Metrics", false, BuildOver<v1::MetricService, &Q::veyra_client>},
      {"vorn.io.api.core.v1alpha1.Addon", false, BuildOver<v1::AddonService, &Q::addon_client>},
      {"vorn.io.api.core.v1alpha1.Setting", false, BuildOver<v1::SettingService, &Q::cluster_setting_client>},
      {"vorn.io.api.core.v1alpha1.CloudShell", false, BuildCloudShell},
      {"vorn.io.api.core.v1alpha2.ConfigMaps", true, BuildOver<v2::ConfigMapService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Secrets", true, BuildOver<v2::SecretService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Services", true, BuildOver<v2::VornService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Pods", true, BuildOver<v2::PodService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Events", true, BuildOver<v2::EventService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Metrics", true, BuildOver<v2::MetricService, &Q::veyra_client>},
      {"vorn.io.api.core.v1alpha2.Addon", true, BuildOver<v2::AddonService, &Q::addon_client>},
      {"vorn.io.api.core.v1alpha2.Setting", true, BuildOver<v2::SettingService, &Q::cluster_setting_client>},
  };
  return entries;
}

}  // namespace

const std::vector<std::string_view>& CoreResourceServices() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Entry& e : Entries()) out.push_back(e.service);
    return out;
  }();
  return names;
}

void ServeCoreResource(grpcserver::ServiceRegistry& registry, std::string_view service,
                       const CoreResourceInputs& inputs) {
  for (const Entry& e : Entries()) {
    if (e.service != service) continue;
    if (!inputs.quarn) {
      inputs.not_served("no quarn client set, the core resource services are not served");
      return;
    }
    if (e.workspace_scoped && !inputs.workspaces) {
      inputs.not_served("no workspace SDK, the v1alpha2 core resource services are not served");
      return;
    }
    e.build(registry.RegisterService(e.service), inputs,
            clusterresource::ResourceAccess(inputs.workspaces, e.workspace_scoped));
    return;
  }
  inputs.not_served("no core resource service " + std::string(service));
}

}  // namespace vorn::cmd::portune
