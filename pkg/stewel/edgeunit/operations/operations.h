// The single step of an edge unit's life that one reconcile call carries out:
// add the finalizer, initialise the status, install or upgrade the
// components in the member cluster, or remove them when the unit is deleted.
// One handler is made per call; it never changes the unit it was given.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/machinery/time.h"
#include "pkg/stewel/edgeunit/client/client.h"
#include "pkg/stewel/edgeunit/installer/types/installer.h"
#include "pkg/stewel/edgeunit/installer/types/record.h"
#include "pkg/controller/reconcile.h"
#include "quarn.io/api/v1alpha1/quarn_cluster.client.h"

namespace vorn::stewel::edgeunit::operations {

using EdgeUnit = ::vorn::api::crds::core::v1beta1::EdgeUnit;
using Installer = installer::types::Installer;

inline constexpr const char* kValidateWebhookConfiguration = "vorn-worker-validate-webhook-configuration";
inline constexpr const char* kMutatingWebhookConfiguration = "vorn-worker-mutating-webhook-configuration";

// The two installers of a unit, in order: cloud core, worker agent.
using InstallerFactory =
    std::function<std::vector<std::shared_ptr<Installer>>(const domainobj::config::EdgeUnit& repositories)>;
// The member cluster's Kubernetes client.
using MemberKubeClient = std::function<absl::StatusOr<std::shared_ptr<kubeclient::Clientset>>(
    const kubeclient::Context& ctx, const std::string& cluster)>;

// What every handler shares; built once by the reconciler.
struct Dependencies {
  std::shared_ptr<client::Client> client;
  std::shared_ptr<::quarn::io::api::v1alpha1::ClusterClient> cluster_client;
  InstallerFactory installers;
  MemberKubeClient member_kube_client;
  // The installed-spec record the installers read; the reconciler keeps one
  // of its own when null.
  installer::types::Record* record = nullptr;
  std::function<kubeclient::Time()> now;  // condition times; the wall clock when unset
};

// What a failed installation does to the rest of the pass.
enum class OnInstallFailure {
  kStop,    // the pass ends at the failed component and writes nothing
  kRecord,  // the status records it (phase "Failed") and the pass goes on
};

struct FailedInstall {
  std::string component;  // the release name
  absl::Status error;
};

struct InstallResult {
  bool changed = false;  // the status was written
  // The installations of the pass that failed, in their order.
  std::vector<FailedInstall> failures;
};

class ControllerHandler {
 public:
  // The two installers come from deps.installers with the repositories.
  ControllerHandler(const controller::Context& ctx, const Dependencies& deps, const EdgeUnit& eu,
                    const domainobj::config::EdgeUnit& repositories);

  bool NoFinalizer() const;
  bool IsDeleted() const;
  bool IsInited() const;

  absl::Status AddFinalizer();
  absl::Status PostInit();
  // One attempt of the due installations. An error is a failed check or
  // status write; a failed installation is the result's failure. One cut
  // short by the stop of the call is never written.
  absl::StatusOr<InstallResult> InstallOrUpgrade(OnInstallFailure on_failure);
  absl::Status PostDelete();

 private:
  installer::types::Key RecordKey() const { return installer::types::Key{.name = eu_.metadata.name}; }
  installer::types::Record& RecordOf() const { return *deps_.record; }
  absl::Status RemoveComponents(EdgeUnit& copy);

  const controller::Context& ctx_;
  const Dependencies& deps_;
  const EdgeUnit& eu_;
  std::vector<std::shared_ptr<Installer>> component_installers_;
};

// GetCluster of the cluster: true when it exists, false on NotFound.
absl::StatusOr<bool> ClusterExists(const kubeclient::Context& ctx,
                                   ::quarn::io::api::v1alpha1::ClusterClient& cluster_client,
                                   const std::string& cluster);
// Deletes the worker agent's two webhook configurations in the member cluster.
absl::Status RemoveAdmission(const kubeclient::Context& ctx, const MemberKubeClient& member_kube_client,
                             const std::string& cluster);

// The member clusters' clients through the container-management service's
// kubeconfigs, each kept for ten minutes by the function made here.
MemberKubeClient QuarnMemberKubeClient(std::shared_ptr<::quarn::io::api::v1alpha1::ClusterClient> cluster_client);

}  // namespace vorn::stewel::edgeunit::operations
