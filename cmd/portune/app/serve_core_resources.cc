/*
 * Serves the core resource services from one static table that maps a full service name to a
 * function that builds it. ServeCoreResource looks a name up, checks that the needed clients exist
 * and runs the builder; CoreResourceServices lists the same names from the same table. A new
 * service therefore takes one more row here, and both functions pick it up.
 */
#include "cmd/portune/app/serve_core_resources.h"

#include <map>

#include "pkg/portune/grpcserver/handle_rpcs.h"
#include "pkg/portune/service/core/v1alpha1/resources/resource_messages.h"
#include "pkg/portune/service/core/v1alpha2/resources/resource_messages.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::cmd::portune {

namespace grpcserver = vorn::portune::grpcserver;
namespace servicetable = vorn::portune::servicetable;
namespace v1 = vorn::portune::service::core::v1alpha1;
namespace v2 = vorn::portune::service::core::v1alpha2;

namespace {

using Build = void (*)(grpcserver::ServiceBuilder, const CoreResourceInputs&);

// `kClient` is a pointer to a member of the client set, so each row names the one client its
// service needs: with `&Q::addon_client` the service is built from `in.quarn->addon_client`. It
// dereferences `in.quarn`, so the caller must have ruled out null.
template <class Service, auto kClient>
void BuildOver(grpcserver::ServiceBuilder builder, const CoreResourceInputs& in) {
  grpcserver::HandleRpcs(std::move(builder), std::make_shared<Service>((*in.quarn).*kClient, in.workspaces));
}

using Q = integration::quarn::Client;

// `service` is a view into a string literal, which lives as long as the program, so the names may
// be handed out without copying.
struct Entry {
  std::string_view service;  // a row of the service table
  Build build;
};

// Built once, on first use. Row order is the order CoreResourceServices reports: the v1alpha1 rows
// first, then v1alpha2, which has no CloudShell row.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {"vorn.io.api.core.v1alpha1.ConfigMaps", BuildOver<v1::ConfigMapService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Secrets", BuildOver<v1::SecretService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Services", BuildOver<v1::VornService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Pods", BuildOver<v1::PodService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Events", BuildOver<v1::EventService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha1.Metrics", BuildOver<v1::MetricService, &Q::veyra_client>},
      {"vorn.io.api.core.v1alpha1.Addon", BuildOver<v1::AddonService, &Q::addon_client>},
      {"vorn.io.api.core.v1alpha1.Setting", BuildOver<v1::SettingService, &Q::cluster_setting_client>},
      {"vorn.io.api.core.v1alpha1.CloudShell", BuildOver<v1::VornCloudShellService, &Q::cloud_shell_client>},
      {"vorn.io.api.core.v1alpha2.ConfigMaps", BuildOver<v2::ConfigMapService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Secrets", BuildOver<v2::SecretService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Services", BuildOver<v2::VornService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Pods", BuildOver<v2::PodService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Events", BuildOver<v2::EventService, &Q::core_client>},
      {"vorn.io.api.core.v1alpha2.Metrics", BuildOver<v2::MetricService, &Q::veyra_client>},
      {"vorn.io.api.core.v1alpha2.Addon", BuildOver<v2::AddonService, &Q::addon_client>},
      {"vorn.io.api.core.v1alpha2.Setting", BuildOver<v2::SettingService, &Q::cluster_setting_client>},
  };
  return entries;
}

}  // namespace

const std::vector<std::string_view>& CoreResourceServices() {
  // The lambda runs once, and later calls return the same vector.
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
    // Names must match in full, version included; the first match ends the search, whether or not
    // the service can be served.
    if (e.service != service) continue;
    // Checked before the workspace SDK, so when both are missing this is the one reason given.
    if (!inputs.quarn) {
      inputs.not_served("no quarn client set, the core resource services are not served");
      return;
    }
    // Every version asks the engine, which reads the caller's grants
    // through the workspace SDK.
    if (!inputs.workspaces) {
      // The row is looked up only to put the version in the message; if the service table has no
      // such row, the version is left blank.
      const servicetable::ApiService* row = servicetable::ServiceNamed(e.service);
      inputs.not_served("no workspace SDK, the " + std::string(row ? row->version : "") +
                        " core resource services are not served");
      return;
    }
    e.build(registry.RegisterService(e.service), inputs);
    return;
  }
  // Reached only when no row matched. An unknown name is reported like a missing client, and
  // nothing is registered.
  inputs.not_served("no core resource service " + std::string(service));
}

}  // namespace vorn::cmd::portune
