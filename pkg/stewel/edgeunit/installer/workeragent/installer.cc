/*
 * Installs, checks and removes the worker agent's Helm release in a unit's member cluster.
 * NeedInstall looks the release up, Install derives the chart version and image values from the
 * options and creates or updates the release, and Uninstall hands the same names to RemoveRelease.
 * The target cluster comes from the unit's cluster_ref, while repositories and version come from
 * the options, so the unit's own repository settings have no effect here.
 */
#include "pkg/stewel/edgeunit/installer/workeragent/installer.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/integration/quarn/wrap.h"
#include "pkg/stewel/edgeunit/installer/workeragent/helm_values.h"
#include "pkg/stewel/edgeunit/installer/release_removal.h"

namespace vorn::stewel::edgeunit::installer::workeragent {

namespace v1beta1 = api::crds::core::v1beta1;
using integration::quarn::Wrap;

// Built once on first use; the returned reference stays valid for the life of the program.
const std::vector<std::string>& WorkerClusterCRDs() {
  static const std::vector<std::string> names = {"batchedgenodes.batch.vorn.io", "singlejoinconfigs.batch.vorn.io"};
  return names;
}

Installer::Installer(Options options) : options_(std::move(options)) {}

absl::StatusOr<bool> Installer::NeedInstall(const kubeclient::Context& ctx, const v1beta1::EdgeUnit& unit) {
  auto release = options_.helm_helper->GetHelmRelease(ctx, unit.spec.cluster_ref, kInstallNamespace, kReleaseName);
  if (!release.ok()) return Wrap(release.status(), absl::StrCat("failed to get helm release ", kReleaseName));
  // A failed lookup has already returned above, so an empty optional here means the release is
  // absent, not that its state is unknown.
  return !release->has_value();
}

absl::Status Installer::Install(const kubeclient::Context& ctx, const v1beta1::EdgeUnit& unit) {
  const std::string& cluster = unit.spec.cluster_ref;
  const integration::quarn::Helper& helm = *options_.helm_helper;
  // The release goes into this namespace, so it has to exist before the Helm call; a failure here
  // ends the install with nothing released.
  if (absl::Status s = helm.CreateNamespaceIfNotExists(ctx, cluster, kInstallNamespace); !s.ok()) return s;

  HelmValues vals = NewDefaultHelmValues();
  const std::string& version = options_.vorn_version;
  // Charts are versioned without the "v"; images keep it.
  const std::string chart_version = !version.empty() && version[0] == 'v' ? version.substr(1) : version;
  integration::quarn::ImageHostnameRepository parsed =
      integration::quarn::ParseImageHostnameRepository(options_.edgeunit_config.vorn_image_repo);
  // For "registry.io/vorn" the registry is "registry.io" and the repository becomes
  // "vorn/vorn-workeragent".
  vals.global.image_registry = parsed.registry;
  vals.worker_agent.repository = parsed.repository + "/vorn-workeragent";
  vals.worker_agent.tag = version;

  const std::string& helm_repo = options_.edgeunit_config.vorn_helm_repo;
  // Refreshed ahead of the release call, which takes its chart from this same repository.
  helm.RefreshHelmRepo(ctx, cluster, helm_repo);
  VLOG(3) << "create or update " << unit.metadata.name << " edgeunit helm release";
  const std::string rendered = GetValuesYAML(vals);
  if (absl::Status s =
          helm.CreateOrUpdateRelease(ctx, cluster, kInstallNamespace, helm_repo, kReleaseName, chart_version, rendered);
      !s.ok()) {
    return Wrap(s, absl::StrCat("failed to create or update helm release ", kReleaseName));
  }
  return absl::OkStatus();
}

absl::Status Installer::Uninstall(const kubeclient::Context& ctx, const v1beta1::EdgeUnit& unit) {
  VLOG(3) << "uninstall worker-components edgeunit_name=" << unit.metadata.name;
  return RemoveRelease(ctx, *options_.helm_helper,
                       {.cluster = unit.spec.cluster_ref,
                        .namespace_name = kInstallNamespace,
                        .image_secret = kImageSecretName,
                        .release = kReleaseName,
                        .crds = WorkerClusterCRDs(),
                        .delete_namespace = unit.spec.delete_namespace,
                        .edgeunit_name = unit.metadata.name});
}

}  // namespace vorn::stewel::edgeunit::installer::workeragent
