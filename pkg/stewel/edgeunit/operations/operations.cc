/*
 * Carries out the steps in an edge unit's life: finalizer, first phase, installation and removal.
 * Each step edits a copy of the unit and patches it against the original. Installation is refused
 * once the phase is Terminated, and removal takes two calls of PostDelete, the first setting that
 * phase and the second doing the work. The finalizer leaves last among the changes to the unit, so
 * a failed removal can be tried again while the object still exists.
 */
#include "pkg/stewel/edgeunit/operations/operations.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "pkg/integration/kube/admission/webhook_configurations.h"
#include "pkg/integration/kube/member_cluster_clients.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/integration/quarn/kubeconfig_source.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/utils/errors/errors.h"

namespace vorn::stewel::edgeunit::operations {
namespace {

namespace kube = kubeclient;
namespace v1beta1 = ::vorn::api::crds::core::v1beta1;
namespace qapi = ::quarn::io::api::v1alpha1;
namespace clusters = ::quarn::io::api::clusters::v1alpha1;

// Keeps the code, so callers can still branch on it, but makes a new status; a check that needs
// the cause itself belongs before the wrapping, as in PostDelete.
absl::Status Wrap(const absl::Status& cause, const std::string& message) {
  return absl::Status(cause.code(), absl::StrCat(message, ": ", std::string(cause.message())));
}

const std::string kFinalizer(v1beta1::kEdgeUnitControllerFinalizer);

}  // namespace

// Without an installer factory the component list stays empty, and installation then finds nothing
// due.
ControllerHandler::ControllerHandler(const controller::Context& ctx, const Dependencies& deps,
                                     const EdgeUnit& eu, const domainobj::config::EdgeUnit& repositories)
    : ctx_(ctx), deps_(deps), eu_(eu) {
  if (deps_.installers) component_installers_ = deps_.installers(repositories);
}

bool ControllerHandler::NoFinalizer() const {
  const auto& f = eu_.metadata.finalizers;
  return std::find(f.begin(), f.end(), kFinalizer) == f.end();
}

bool ControllerHandler::IsDeleted() const { return !eu_.metadata.deletion_timestamp.IsZero(); }

// An empty phase marks a unit not yet taken up; PostInit ends that state by writing Pending.
bool ControllerHandler::IsInited() const { return !eu_.status.phase.empty(); }

absl::Status ControllerHandler::AddFinalizer() {
  EdgeUnit copy = eu_;
  // The check prevents a duplicate entry; the patch is sent in either case.
  if (NoFinalizer()) copy.metadata.finalizers.push_back(kFinalizer);
  return deps_.client->Patch(ctx_.Kube(), eu_, copy);
}

absl::Status ControllerHandler::PostInit() {
  EdgeUnit copy = eu_;
  copy.status.phase = std::string(v1beta1::kEdgeUnitPending);
  return deps_.client->PatchStatus(ctx_.Kube(), eu_, copy);
}

// Asks each installer in turn whether it is due and installs those that are. A skipped component
// leaves no condition. With kStop the first failure ends the pass; otherwise the rest are still
// tried, so a failure followed by a success gives the conditions False and True and the phase
// Failed.
absl::StatusOr<InstallResult> ControllerHandler::InstallOrUpgrade(OnInstallFailure on_failure) {
  EdgeUnit copy = eu_;
  if (eu_.status.phase == v1beta1::kEdgeUnitTerminated) {
    ctx_.logger.Info("the edgeunit status is terminated, skip the installation or upgradation");
    return InstallResult{};
  }
  // Cleared on the copy only: when no component is due the function returns without a patch and
  // the stored conditions stay as they were.
  copy.status.conditions.clear();
  copy.status.phase = std::string(v1beta1::kEdgeUnitPending);
  InstallResult result;
  bool due = false;
  for (const auto& installer : component_installers_) {
    auto need = installer->NeedInstall(ctx_.Kube(), copy);
    if (!need.ok()) return Wrap(need.status(), absl::StrCat("failed to check ", installer->ReleaseName(), " if need install"));
    if (!*need) {
      ctx_.logger.V(1, "the component is not need to install or upgrade", {{"component", installer->ReleaseName()}});
      continue;
    }
    v1beta1::EdgeUnitCondition condition;
    condition.status = "True";
    condition.last_transition_time = deps_.now ? deps_.now() : kube::Time::Now();
    condition.message = absl::StrCat("Install the component ", installer->ReleaseName(), ".");
    if (auto st = installer->Install(ctx_.Kube(), copy); !st.ok()) {
      result.failures.push_back({installer->ReleaseName(), st});
      // This return comes before the record and the status patch, so the failure reaches the
      // caller only through the result.
      if (on_failure == OnInstallFailure::kStop || ctx_.stop.stop_requested()) return result;
      // Nothing later in the loop sets the phase back, so one failure decides it for the whole
      // pass.
      copy.status.phase = std::string(v1beta1::kEdgeUnitFailed);
      condition.status = "False";
      condition.reason = std::string(st.message());
    }
    copy.status.conditions.push_back(std::move(condition));
    due = true;
  }
  // No failure can be lost here, since a failed installation has either returned already or set
  // due.
  if (!due) {
    ctx_.logger.V(1, "no component need to install or upgrade");
    return InstallResult{};
  }
  // Only a pass in which every due installation succeeded is recorded as
  // installed; a failed component stays due and is tried again.
  if (result.failures.empty()) {
    // A record that cannot be stored is only logged, and the outcome of the installation still
    // reaches the status.
    if (auto st = RecordOf().Store(RecordKey(), installer::types::Item{.spec = eu_.spec}); !st.ok()) {
      ctx_.logger.Error(st, "failed to store edgeunit record");
    }
  }
  if (auto st = deps_.client->PatchStatus(ctx_.Kube(), eu_, copy); !st.ok()) {
    return Wrap(st, "failed to update the edgeunit status after installation");
  }
  result.changed = true;
  return result;
}

// Changes the caller's copy but patches nothing; PostDelete sends the annotation and the dropped
// finalizer in one patch.
absl::Status ControllerHandler::RemoveComponents(EdgeUnit& copy) {
  const std::string& cluster = eu_.spec.cluster_ref;
  auto exists = ClusterExists(ctx_.Kube(), *deps_.cluster_client, cluster);
  if (!exists.ok()) return exists.status();
  // With the cluster gone there is nothing to uninstall from, so this counts as success and the
  // deletion can finish.
  if (!*exists) {
    ctx_.logger.Info("cluster not exist, add a force annotation to the edgeunit", {{"cluster", cluster}});
    copy.metadata.annotations[std::string(v1beta1::kEdgeUnitForceDeleteAnnotation)] = "";
    return absl::OkStatus();
  }
  for (const auto& installer : component_installers_) {
    auto st = installer->Uninstall(ctx_.Kube(), copy);
    // Something already gone is removed.
    if (absl::IsNotFound(st)) {
      ctx_.logger.Info("the component is already removed", {{"component", installer->ReleaseName()}});
      continue;
    }
    // The first real failure ends the removal. On a retry, a component already uninstalled that
    // reports not found is passed over by the branch above.
    if (!st.ok()) return Wrap(st, absl::StrCat("failed to uninstall the component ", installer->ReleaseName()));
  }
  if (auto st = RemoveAdmission(ctx_.Kube(), deps_.member_kube_client, cluster); !st.ok()) {
    return Wrap(st, "failed to remove admission");
  }
  return absl::OkStatus();
}

absl::Status ControllerHandler::PostDelete() {
  EdgeUnit copy = eu_;
  // The first call only marks the unit. That keeps InstallOrUpgrade and the status syncer from
  // acting on it while a later call takes the components away.
  if (eu_.status.phase != v1beta1::kEdgeUnitTerminated) {
    copy.status.phase = std::string(v1beta1::kEdgeUnitTerminated);
    if (auto st = deps_.client->PatchStatus(ctx_.Kube(), eu_, copy); !st.ok()) {
      return Wrap(st, "failed to set the edgeunit status to terminated");
    }
    return absl::OkStatus();
  }
  ctx_.logger.Info("begin to remove edgeunit components");
  if (auto st = RemoveComponents(copy); !st.ok()) return st;
  auto& f = copy.metadata.finalizers;
  // Dropped only after the removal succeeded, because the API server may delete the object as soon
  // as its last finalizer is gone.
  f.erase(std::remove(f.begin(), f.end(), kFinalizer), f.end());
  // Not found means the object has already gone, which is the aim of this patch.
  if (auto st = deps_.client->Patch(ctx_.Kube(), eu_, copy); !st.ok() && !kube::IsApiNotFound(st)) {
    return Wrap(st, "falied to remove finalizer for the edgeunit");
  }
  // The unit may no longer exist at this point, so a failure here is logged and not returned for
  // another try.
  if (auto st = RecordOf().Remove(RecordKey()); !st.ok()) ctx_.logger.Error(st, "failed to remove edgeunit record");
  return absl::OkStatus();
}

// Only a not-found answer means false; any other failure is returned as an error, so an
// unreachable service is not mistaken for a deleted cluster.
absl::StatusOr<bool> ClusterExists(const kube::Context& ctx, qapi::ClusterClient& cluster_client,
                                   const std::string& cluster) {
  integration::quarn::OutgoingCall call(ctx);
  clusters::GetClusterRequest req;
  req.set_name(cluster);
  clusters::Cluster resp;
  absl::Status st = cluster_client.GetCluster(call.get(), req, &resp);
  if (st.ok()) return true;
  if (st.code() == absl::StatusCode::kNotFound) return false;
  return integration::quarn::CallError(st, absl::StrCat("failed to get cluster ", cluster));
}

absl::Status RemoveAdmission(const kube::Context& ctx, const MemberKubeClient& member_kube_client,
                             const std::string& cluster) {
  auto cli = member_kube_client(ctx, cluster);
  if (!cli.ok()) return cli.status();
  auto errs = integration::kube::admission::RemoveValidateWebhook(
      ctx, (*cli)->AdmissionregistrationV1().ValidatingWebhookConfigurations(), {kValidateWebhookConfiguration});
  // The mutating webhooks are tried only when the validating ones raised no error; the errors of
  // the step that failed are joined into one internal status.
  if (errs.empty()) {
    errs = integration::kube::admission::RemoveMutatingWebhook(
        ctx, (*cli)->AdmissionregistrationV1().MutatingWebhookConfigurations(), {kMutatingWebhookConfiguration});
  }
  if (!errs.empty()) return absl::InternalError(utils::errors::SpliceErrors(errs));
  return absl::OkStatus();
}

MemberKubeClient QuarnMemberKubeClient(std::shared_ptr<qapi::ClusterClient> cluster_client) {
  // Held by shared pointer in the returned function, so its copies and later calls use the same
  // set of clients.
  auto clients = std::make_shared<integration::kube::MemberClusterClients>();
  return [cluster_client, clients](const kube::Context& ctx, const std::string& cluster) {
    domainobj::keys::CallContext call;
    // The caller's cancellation is passed on to the kubeconfig lookup, and the source is built
    // anew for each call because it is tied to that caller.
    call.cancelled = ctx.cancel;
    integration::quarn::ClusterKubeConfigSource source(call, *cluster_client);
    return clients->Get(source, cluster);
  };
}

}  // namespace vorn::stewel::edgeunit::operations
