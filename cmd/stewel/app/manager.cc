/*
 * Builds stewel's controller manager and wires the EdgeUnit controller into it. NewManager creates
 * the manager, adds the probes, fetches the product version and passes it to SetupControllers,
 * which assembles the controller's dependencies and registers it. The installer factory and the
 * job factory made on the way are closures that the controller calls later, so they own copies of
 * what they need. One installation record is shared by the operations and the cloud core
 * installer.
 */
#include "cmd/stewel/app/manager.h"

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/ombrix/version.h"
#include "pkg/integration/quarn/helm_helper.h"
#include "pkg/stewel/edgeunit/installer/cloudcore/installer.h"
#include "pkg/stewel/edgeunit/installer/workeragent/installer.h"

namespace vorn::cmd::stewel {
namespace {

namespace edgeunit = vorn::stewel::edgeunit;
namespace kube = kubeclient;

// Keeps the cause's code, so callers can still branch on it, and puts the message in front: a
// NotFound "x" wrapped with "failed to add readyz check" stays NotFound and reads "failed to add
// readyz check: x".
absl::Status Wrap(const absl::Status& cause, const std::string& message) {
  return absl::Status(cause.code(), absl::StrCat(message, ": ", std::string(cause.message())));
}

// The text is put together field by field, so a new config field shows up in the log only once it
// is added here.
std::string ConfigText(const domainobj::config::Stewel& c) {
  const auto& e = c.edgeunit_config;
  return absl::StrCat("{metricsAddress:", c.metrics_address, " healthProbe:", c.health_probe,
                      " edgeunitConfig:{kubeedgeHelmRepo:", e.kubeedge_helm_repo, " kubeedgeImageRepo:",
                      e.kubeedge_image_repo, " vornHelmRepo:", e.vorn_helm_repo, " vornImageRepo:", e.vorn_image_repo,
                      "}}");
}

// The cloud core first, then the worker agent; each over a Helm helper of
// its own. The factory keeps the record alive for as long as the reconciler
// holds it.
edgeunit::operations::InstallerFactory Installers(const StewelIntegrations& in,
                                                  std::shared_ptr<edgeunit::installer::types::Record> record,
                                                  const std::string& vorn_version) {
  // Copied out of `in` so that the returned closure holds no reference to it and can run after
  // this function has returned.
  auto quarn = in.quarn;
  auto crdcli = in.crds->crdcli;
  auto properties = in.dynamic_properties;
  return [quarn, crdcli, properties, record, vorn_version](const domainobj::config::EdgeUnit& repositories) {
    // Captures by reference, which is fine because it is called only within this run of the
    // factory. Each call makes a new helper.
    auto helper = [&] {
      return std::make_shared<const integration::quarn::Helper>(quarn->addon_client, quarn->core_client,
                                                               quarn->apiextensions_client);
    };
    edgeunit::installer::cloudcore::Options cc;
    cc.helm_helper = helper();
    cc.edgeunit_config = repositories;
    // A bare pointer, kept valid by the `record` the factory captured, so an installer must not be
    // used after the last copy of the factory is gone.
    cc.record = record.get();
    // The policy is fetched by name at each call rather than once at creation, so a changed policy
    // is seen without building the installer again.
    cc.get_resource_policy = [crdcli](const kube::Context& ctx, const std::string& name) {
      return crdcli->CoreV1alpha1().EdgeUnitResourcePolicies().Get(ctx, name);
    };
    // Without a reader, dynamic_data is left as Options sets it up; a closure over the null
    // pointer would fail at its first call.
    if (properties) {
      cc.dynamic_data = [properties](const std::string& key) { return properties->GetDynamicData(key); };
    }
    edgeunit::installer::workeragent::Options wa;
    wa.helm_helper = helper();
    wa.edgeunit_config = repositories;
    wa.vorn_version = vorn_version;
    return std::vector<std::shared_ptr<edgeunit::installer::types::Installer>>{
        std::make_shared<edgeunit::installer::cloudcore::Installer>(std::move(cc)),
        std::make_shared<edgeunit::installer::workeragent::Installer>(std::move(wa))};
  };
}

}  // namespace

// `out` is returned only when each step has succeeded; an early return destroys the manager
// created so far. The version has to be fetched before SetupControllers, which hands it to the
// worker agent's installer.
absl::StatusOr<StewelManager> NewManager(const controller::Context& ctx, const StewelIntegrations& integrations,
                                         const domainobj::config::Stewel& config,
                                         std::shared_ptr<controller::Metrics> metrics) {
  ctx.logger.V(3, "create new manager", {{"config", ConfigText(config)}});
  StewelManager out;
  auto mgr = controller::Manager::New({.metrics_bind_address = config.metrics_address,
                                       .health_probe_bind_address = config.health_probe,
                                       .logger = ctx.logger,
                                       .metrics = std::move(metrics)});
  if (!mgr.ok()) return Wrap(mgr.status(), "failed to create stewel");
  out.manager = std::move(*mgr);
  if (auto st = out.manager->AddHealthzCheck("base", controller::Ping); !st.ok()) {
    return Wrap(st, "failed to add healthz check");
  }
  if (auto st = out.manager->AddReadyzCheck("base", controller::Ping); !st.ok()) {
    return Wrap(st, "failed to add readyz check");
  }
  integration::ombrix::VornVersion version;
  if (auto st = version.FetchFromGProduct(integrations.kube->rest_config); !st.ok()) {
    return Wrap(st, "failed to init vorn version");
  }
  // Returned without a further prefix, since SetupControllers has already worded its error.
  if (auto st = SetupControllers(ctx, out, integrations, config, version.Get()); !st.ok()) return st;
  return out;
}

// Needs mgr.manager to be set, as it is dereferenced below, and fills in mgr.controller.
absl::Status SetupControllers(const controller::Context& ctx, StewelManager& mgr,
                              const StewelIntegrations& integrations, const domainobj::config::Stewel& config,
                              const std::string& vorn_version) {
  // The client's lister and the informer given to the controller both come from `units`, so
  // lookups and events concern the same EdgeUnits source.
  auto units = integrations.crds->crd_informer->Core().V1beta1().EdgeUnits();
  auto client = edgeunit::client::NewClient(units.Lister(), integrations.crds->crdcli->CoreV1beta1().EdgeUnits());

  edgeunit::operations::Dependencies ops;
  ops.client = client;
  ops.cluster_client = integrations.quarn->cluster_client;
  // The installed specs, empty at every start.
  auto record = std::make_shared<edgeunit::installer::types::Record>();
  // The local `record` ends with this function. What keeps this pointer valid is the copy inside
  // ops.installers, which moves into the controller together with it; replacing the installers
  // alone would leave the pointer dangling.
  ops.record = record.get();
  ops.installers = Installers(integrations, record, vorn_version);
  ops.member_kube_client = edgeunit::operations::QuarnMemberKubeClient(integrations.quarn->cluster_client);

  edgeunit::job::JobDependencies jobs;
  jobs.client = client;
  jobs.quarn = integrations.quarn;
  jobs.vorn_namespace = integrations.namespace_name;
  // `ops` is moved from here on. The job closure holds its own copy of `jobs` and builds a set of
  // jobs for the name it is given.
  mgr.controller = std::make_shared<edgeunit::Controller>(
      std::move(ops),
      [jobs](const controller::Logger& logger, const std::string& name) {
        return edgeunit::job::NewEdgeUnitJobs(logger, name, jobs);
      },
      config.edgeunit_config);
  if (auto st = edgeunit::Controller::SetupWithManager(ctx, *mgr.manager, mgr.controller, units.Informer());
      !st.ok()) {
    return Wrap(st, "failed to setup edgeunit controller");
  }
  return absl::OkStatus();
}

}  // namespace vorn::cmd::stewel
