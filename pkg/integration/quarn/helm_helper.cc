/*
 * Installs, updates and removes what a component needs in a member cluster: helm releases, image
 * pull secrets, namespaces and resource definitions. Most methods look the object up first and let
 * NotFound choose between creating, updating and doing nothing. Each request goes out with its own
 * OutgoingCall made from the caller's context, and a failed call comes back through CallError with
 * a text naming the step. RefreshHelmRepo is the exception: it returns nothing and logs its
 * failures, after polling through WaitForActiveRepo where needed.
 */
#include "pkg/integration/quarn/helm_helper.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/integration/quarn/docker_config.h"
#include "pkg/integration/quarn/wrap.h"
#include "pkg/utils/grpc/status_text.h"
#include "pkg/utils/strings/strings.h"

namespace vorn::integration::quarn {
namespace {

namespace addon = ::quarn::io::api::addon::v1alpha1;
namespace core = ::quarn::io::api::core::v1alpha1;
namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

}  // namespace

// Splits at the last slash: "reg.io/team/app" gives "reg.io/team" and "app". Without a slash the
// hostname is empty and the whole text is the repository; with a slash at the end the repository
// is empty.
ImageHostnameRepository ParseImageHostnameRepository(std::string_view prefix) {
  size_t slash = prefix.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(prefix)};
  return {std::string(prefix.substr(0, slash)), std::string(prefix.substr(slash + 1))};
}

Helper::Helper(std::shared_ptr<api::AddonClient> addon, std::shared_ptr<api::CoreClient> core,
               std::shared_ptr<api::ApiextensionsClient> apiext, std::shared_ptr<kubeclient::Clock> clock)
    : addon_(std::move(addon)), core_(std::move(core)), apiext_(std::move(apiext)), clock_(std::move(clock)) {}

// Takes the three clients it needs as shared pointers, so the Helper does not depend on the Client
// struct staying alive.
Helper NewHelper(const Client& client, std::shared_ptr<kubeclient::Clock> clock) {
  return Helper(client.addon_client, client.core_client, client.apiextensions_client, std::move(clock));
}

// Has three outcomes: an error status, an OK result holding an empty optional when the release
// does not exist, and the release itself. Callers have to test both layers.
absl::StatusOr<std::optional<addon::HelmRelease>> Helper::GetHelmRelease(const kubeclient::Context& ctx,
                                                                         const std::string& cluster,
                                                                         const std::string& ns,
                                                                         const std::string& name) const {
  addon::GetHelmReleaseRequest req;
  req.set_cluster(cluster);
  req.set_namespace_(ns);
  req.set_name(name);
  addon::HelmRelease release;
  OutgoingCall call(ctx);
  absl::Status s = addon_->GetHelmRelease(call.get(), req, &release);
  // Must come before the general error check, which would otherwise report a missing release as a
  // failure.
  if (absl::IsNotFound(s)) return std::optional<addon::HelmRelease>();
  if (!s.ok()) return CallError(s, absl::StrCat("failed to get helm release ", name));
  return std::optional<addon::HelmRelease>(std::move(release));
}

// Looks the release up and then installs or upgrades it. The release name is also used as the
// chart name, so this serves charts installed under their own name.
absl::Status Helper::CreateOrUpdateRelease(const kubeclient::Context& ctx, const std::string& cluster,
                                           const std::string& ns, const std::string& repo,
                                           const std::string& release, const std::string& chart_version,
                                           const std::string& values) const {
  addon::GetHelmReleaseRequest get;
  get.set_cluster(cluster);
  get.set_namespace_(ns);
  get.set_name(release);
  addon::HelmRelease existing;
  absl::Status s;
  {
    // The block ends the lookup's OutgoingCall before the write makes its own; the status is
    // declared outside because it decides what follows.
    OutgoingCall call(ctx);
    s = addon_->GetHelmRelease(call.get(), get, &existing);
  }
  if (absl::IsNotFound(s)) {
    addon::CreateHelmReleaseRequest req;
    req.set_cluster(cluster);
    req.set_namespace_(ns);
    req.set_repo(repo);
    req.set_disable_open_api_validation(true);
    // Set on the install request only; the update request below sets install in its place.
    req.set_create_namespace(true);
    auto* chart = req.mutable_chart();
    chart->set_chart_name(release);
    chart->set_version(chart_version);
    chart->set_release_name(release);
    chart->set_values(values);
    addon::CreateHelmReleaseResponse resp;
    OutgoingCall call(ctx);
    if (absl::Status c = addon_->CreateHelmRelease(call.get(), req, &resp); !c.ok()) {
      return CallError(c, absl::StrCat("failed to install helm release ", release));
    }
    return absl::OkStatus();
  }
  // Reached with OK or with an error other than NotFound. Stopping here keeps a failed lookup from
  // being taken for an existing release.
  if (!s.ok()) return CallError(s, absl::StrCat("failed to get helm release ", release));

  // The release found is not compared with the wanted version and values, so an upgrade is sent
  // even when nothing differs.
  addon::UpdateHelmReleaseRequest req;
  req.set_cluster(cluster);
  req.set_namespace_(ns);
  req.set_repo(repo);
  req.set_disable_open_api_validation(true);
  req.set_install(true);
  auto* chart = req.mutable_chart();
  chart->set_chart_name(release);
  chart->set_version(chart_version);
  chart->set_release_name(release);
  chart->set_values(values);
  addon::UpdateHelmReleaseResponse resp;
  OutgoingCall call(ctx);
  if (absl::Status u = addon_->UpdateHelmRelease(call.get(), req, &resp); !u.ok()) {
    return CallError(u, absl::StrCat("failed to upgrade helm release ", release));
  }
  return absl::OkStatus();
}

// Success means that the release is absent, already on its way out, or that the peer accepted the
// delete. It does not wait for the removal to finish.
absl::Status Helper::DeleteHelmReleaseIfExists(const kubeclient::Context& ctx, const std::string& cluster,
                                               const std::string& ns, const std::string& release) const {
  absl::StatusOr<std::optional<addon::HelmRelease>> existing = GetHelmRelease(ctx, cluster, ns, release);
  if (!existing.ok()) return existing.status();
  if (!existing->has_value()) return absl::OkStatus();
  const addon::HelmRelease& r = **existing;
  // A release without a status or summary has no known state and goes on to the delete.
  if (r.has_status() && r.status().has_summary()) {
    addon::ReleasePhase state = r.status().summary().state();
    if (state == addon::uninstalling || state == addon::uninstalled) return absl::OkStatus();
  }
  addon::DeleteHelmReleaseRequest req;
  req.set_cluster(cluster);
  req.set_namespace_(ns);
  req.set_name(release);
  addon::DeleteHelmReleaseResponse resp;
  OutgoingCall call(ctx);
  absl::Status s = addon_->DeleteHelmRelease(call.get(), req, &resp);
  // NotFound can still come back if the release disappears between the lookup and this call; that
  // is the wanted end state.
  if (s.ok() || absl::IsNotFound(s)) return absl::OkStatus();
  return CallError(s, absl::StrCat("failed to uninstall helm release ", release));
}

// Writes the secret so that it holds the credentials of exactly one registry. The secret read
// first decides between create and update, and supplies name and namespace when it exists.
absl::Status Helper::CreateOrUpdateImageSecret(const kubeclient::Context& ctx, const std::string& cluster,
                                               const std::string& ns, const std::string& secret_name,
                                               const std::string& registry, const std::string& username,
                                               const std::string& password) const {
  core::GetSecretRequest get;
  get.set_cluster(cluster);
  get.set_namespace_(ns);
  get.set_name(secret_name);
  core::Secret existing;
  absl::Status s;
  {
    OutgoingCall call(ctx);
    s = core_->GetSecret(call.get(), get, &existing);
  }
  // Kept for the choice between create and update, which is made only after the new content has
  // been built.
  const bool exists = s.ok();
  DockerConfig config;
  if (absl::IsNotFound(s)) {
    config.namespace_name = ns;
    config.name = secret_name;
  } else if (!s.ok()) {
    return CallError(s, absl::StrCat("failed to get dockerconfig ", secret_name));
  } else {
    // A secret of another type, or one whose content cannot be read, ends the method here and is
    // not overwritten.
    absl::StatusOr<DockerConfig> read = NewWithSecret(&existing);
    if (!read.ok()) return Wrap(read.status(), "failed to convert secret to dockerconfig");
    config = std::move(*read);
  }

  // Only the given registry stays: the secret belongs to this one component.
  config.auths.emplace();
  // The password passes through AttemptDecodeBase64 before it is stored. The base64 that ToSecret
  // applies later covers the whole JSON text and is a separate layer.
  config.AddAuth(registry, {username, utils::strings::AttemptDecodeBase64(password)});
  absl::StatusOr<core::Secret> secret = config.ToSecret();
  if (!secret.ok()) return Wrap(secret.status(), "failed to convert dockerconfig to Secret");
  // Holds the credentials: never logged.
  const std::string data = SecretJSON(*secret);

  // The create request has no name field set: the name is inside data, put there by SecretJSON.
  // The update below sends it in both places.
  if (!exists) {
    core::CreateSecretRequest req;
    req.set_cluster(cluster);
    req.set_namespace_(ns);
    req.set_data(data);
    core::CreateSecretResponse resp;
    OutgoingCall call(ctx);
    if (absl::Status c = core_->CreateSecret(call.get(), req, &resp); !c.ok()) {
      return CallError(c, absl::StrCat("failed to create secret ", secret_name));
    }
    return absl::OkStatus();
  }
  core::UpdateSecretRequest req;
  req.set_cluster(cluster);
  req.set_namespace_(ns);
  req.set_name(secret_name);
  // The text is built from the config alone, so labels or annotations on the existing secret are
  // not part of what is sent.
  req.set_data(data);
  core::UpdateSecretResponse resp;
  OutgoingCall call(ctx);
  if (absl::Status u = core_->UpdateSecret(call.get(), req, &resp); !u.ok()) {
    return CallError(u, absl::StrCat("failed to update secret ", secret_name));
  }
  return absl::OkStatus();
}

// Existing namespaces are left as they are; nothing about them is compared or changed.
absl::Status Helper::CreateNamespaceIfNotExists(const kubeclient::Context& ctx, const std::string& cluster,
                                                const std::string& ns) const {
  core::GetNamespaceRequest get;
  get.set_cluster(cluster);
  get.set_name(ns);
  core::Namespace existing;
  absl::Status s;
  {
    OutgoingCall call(ctx);
    s = core_->GetNamespace(call.get(), get, &existing);
  }
  if (s.ok()) return absl::OkStatus();
  if (!absl::IsNotFound(s)) {
    return CallError(s, absl::StrCat("failed to get the namespace ", ns, " in the cluster ", cluster));
  }
  // For the name "edge" this gives {"metadata":{"name":"edge"}}. Building it as JSON also escapes
  // the name properly.
  nlohmann::ordered_json body = {{"metadata", {{"name", ns}}}};
  core::CreateNamespaceRequest req;
  req.set_cluster(cluster);
  req.set_data(body.dump());
  core::CreateNamespaceResponse resp;
  OutgoingCall call(ctx);
  if (absl::Status c = core_->CreateNamespace(call.get(), req, &resp); !c.ok()) {
    return CallError(c, absl::StrCat("failed to create the namespace ", ns, " in the cluster ", cluster));
  }
  return absl::OkStatus();
}

// Sends the delete without a lookup, so a namespace that does not exist is an error here, unlike
// in the IfExists methods.
absl::Status Helper::DeleteNamespace(const kubeclient::Context& ctx, const std::string& cluster,
                                     const std::string& ns) const {
  core::DeleteNamespaceRequest req;
  req.set_cluster(cluster);
  req.set_name(ns);
  google::protobuf::Empty resp;
  OutgoingCall call(ctx);
  if (absl::Status s = core_->DeleteNamespace(call.get(), req, &resp); !s.ok()) {
    return CallError(s, absl::StrCat("failed to delete the namespace ", ns, " in the cluster ", cluster));
  }
  return absl::OkStatus();
}

// A missing secret counts as success at the lookup. Once it was found, a failure of the delete is
// returned, NotFound included. The type of the secret is not looked at.
absl::Status Helper::DeleteImageSecretIfExists(const kubeclient::Context& ctx, const std::string& cluster,
                                               const std::string& ns, const std::string& secret_name) const {
  core::GetSecretRequest get;
  get.set_cluster(cluster);
  get.set_namespace_(ns);
  get.set_name(secret_name);
  core::Secret existing;
  absl::Status s;
  {
    OutgoingCall call(ctx);
    s = core_->GetSecret(call.get(), get, &existing);
  }
  if (absl::IsNotFound(s)) return absl::OkStatus();
  if (!s.ok()) {
    return CallError(s, absl::StrCat("failed to get secret ", ns, "-", secret_name, " in cluster ", cluster));
  }
  core::DeleteSecretRequest req;
  req.set_cluster(cluster);
  req.set_namespace_(ns);
  req.set_name(secret_name);
  google::protobuf::Empty resp;
  OutgoingCall call(ctx);
  if (absl::Status d = core_->DeleteSecret(call.get(), req, &resp); !d.ok()) {
    return CallError(d, absl::StrCat("failed to delete secret ", ns, "-", secret_name, " in cluster ", cluster));
  }
  return absl::OkStatus();
}

// Goes through all names even when some fail. The result holds the failures alone, in the order of
// the names: three names of which the second fails give one status, and an empty vector means that
// all deletes succeeded.
std::vector<absl::Status> Helper::DeleteCRDs(const kubeclient::Context& ctx, const std::string& cluster,
                                             const std::vector<std::string>& names) const {
  std::vector<absl::Status> errs;
  for (const std::string& name : names) {
    ext::DeleteCustomResourceDefinitionRequest req;
    req.set_cluster(cluster);
    req.set_name(name);
    google::protobuf::Empty resp;
    OutgoingCall call(ctx);
    if (absl::Status s = apiext_->DeleteCustomResourceDefinition(call.get(), req, &resp); !s.ok()) {
      errs.push_back(CallError(s, absl::StrCat("failed to remove crd ", name, " in the cluster ", cluster)));
    }
  }
  return errs;
}

// Asks for a refresh and waits until the repo is active. The caller is not told of a failure, so
// it goes on either way and the log is the place to look.
void Helper::RefreshHelmRepo(const kubeclient::Context& ctx, const std::string& cluster, const std::string& repo) const {
  addon::RefreshHelmRepoRequest req;
  req.set_cluster(cluster);
  req.set_name(repo);
  addon::HelmRepo resp;
  absl::Status s;
  {
    OutgoingCall call(ctx);
    s = addon_->RefreshHelmRepo(call.get(), req, &resp);
  }
  if (s.ok()) {
    // The answer to the refresh may already show the repo as active, which saves the polling.
    if (resp.status().phase() == addon::ACTIVE) return;
    // Captures by reference, which is fine because the lambda is used only while this method runs.
    // It returns the bare status, since a failed lookup just counts as not active yet.
    auto phase = [&]() -> absl::StatusOr<addon::RepoPhase> {
      addon::GetHelmRepoRequest get;
      get.set_cluster(cluster);
      get.set_name(repo);
      addon::HelmRepo got;
      OutgoingCall call(ctx);
      if (absl::Status st = addon_->GetHelmRepo(call.get(), get, &got); !st.ok()) return st;
      return got.status().phase();
    };
    // False covers both a wait that ran out and one that was cut short, so the warning does not
    // tell them apart.
    if (!WaitForActiveRepo(ctx, *clock_, phase)) {
      LOG(WARNING) << "helm repo " << repo << " in cluster " << cluster << " is not active after its refresh";
    }
    return;
  }
  // This code is accepted without a warning and without waiting for the repo to become active.
  if (s.code() == absl::StatusCode::kAlreadyExists) return;
  LOG(WARNING) << "failed to refresh helm repo " << repo << " in cluster " << cluster
               << ", err: " << utils::grpc::StatusText(s);
}

// Polls until the phase is active, the time runs out or the sleep is interrupted. Time and sleep
// both come from the given clock, so another Clock can drive the loop without real waiting.
bool WaitForActiveRepo(const kubeclient::Context& ctx, kubeclient::Clock& clock,
                       const std::function<absl::StatusOr<addon::RepoPhase>()>& phase) {
  // Fixed once before the loop, so the time spent inside phase counts against the timeout.
  const auto deadline = clock.Now() + kRepoReadyTimeout;
  while (true) {
    // The first look comes before any sleep, so phase is asked at least once even when the context
    // is already canceled. An error is treated like a phase that is not active.
    auto now = phase();
    if (now.ok() && *now == addon::ACTIVE) return true;
    const auto next = clock.Now() + kRepoReadyPollInterval;
    // Gives up as soon as the next look would fall after the deadline. With a timeout of 10 s, an
    // interval of 3 s and instant answers, it would look at 0, 3, 6 and 9 s and return false at 9,
    // because 12 is past 10.
    if (next > deadline || !clock.SleepUntil(next, ctx.cancel)) return false;
  }
}

}  // namespace vorn::integration::quarn
