// Idempotent installation steps in a member cluster, all through quarn:
// Helm releases, namespaces, image pull secrets and custom resource
// definitions. Holds only the clients, so one may be shared by threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/integration/quarn/client.h"
#include "pkg/kubeclient/client/clock.h"
#include "pkg/kubeclient/client/http_client.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"
#include "quarn.io/api/v1alpha1/quarn_core.client.h"

namespace vorn::integration::quarn {

struct ImageHostnameRepository {
  std::string registry;
  std::string repository;
  friend bool operator==(const ImageHostnameRepository&, const ImageHostnameRepository&) = default;
};

// Splits an image prefix at its last "/": everything before is the registry
// host, the rest the repository; no "/" gives an empty host.
ImageHostnameRepository ParseImageHostnameRepository(std::string_view prefix);

class Helper {
 public:
  Helper(std::shared_ptr<api::AddonClient> addon, std::shared_ptr<api::CoreClient> core,
         std::shared_ptr<api::ApiextensionsClient> apiext,
         std::shared_ptr<kubeclient::Clock> clock = kubeclient::RealClock());

  // None when the release does not exist.
  absl::StatusOr<std::optional<::quarn::io::api::addon::v1alpha1::HelmRelease>> GetHelmRelease(
      const kubeclient::Context& ctx, const std::string& cluster, const std::string& ns, const std::string& name) const;
  // Installs the chart of the release's name, or upgrades the release.
  absl::Status CreateOrUpdateRelease(const kubeclient::Context& ctx, const std::string& cluster, const std::string& ns,
                                     const std::string& repo, const std::string& release,
                                     const std::string& chart_version, const std::string& values) const;
  // Done when absent or already being uninstalled.
  absl::Status DeleteHelmReleaseIfExists(const kubeclient::Context& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& release) const;
  // The secret ends up holding credentials of this one registry only. The
  // password is used decoded when it is valid base64.
  absl::Status CreateOrUpdateImageSecret(const kubeclient::Context& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& secret_name, const std::string& registry,
                                         const std::string& username, const std::string& password) const;
  absl::Status CreateNamespaceIfNotExists(const kubeclient::Context& ctx, const std::string& cluster,
                                          const std::string& ns) const;
  // A namespace already gone is an error too.
  absl::Status DeleteNamespace(const kubeclient::Context& ctx, const std::string& cluster, const std::string& ns) const;
  absl::Status DeleteImageSecretIfExists(const kubeclient::Context& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& secret_name) const;
  // Tries every name; one error per name that failed, not-found included.
  std::vector<absl::Status> DeleteCRDs(const kubeclient::Context& ctx, const std::string& cluster,
                                       const std::vector<std::string>& names) const;
  // Failures are only logged. A refreshed repository not yet active is asked
  // after again until it is (see WaitForActiveRepo), so the next release call
  // sees the new index.
  void RefreshHelmRepo(const kubeclient::Context& ctx, const std::string& cluster, const std::string& repo) const;

 private:
  std::shared_ptr<api::AddonClient> addon_;
  std::shared_ptr<api::CoreClient> core_;
  std::shared_ptr<api::ApiextensionsClient> apiext_;
  std::shared_ptr<kubeclient::Clock> clock_;
};

// How long a refreshed repository may take to become active, and how often
// it is asked after meanwhile.
inline constexpr std::chrono::seconds kRepoReadyTimeout{5};
inline constexpr std::chrono::milliseconds kRepoReadyPollInterval{100};

// Asks `phase` (an error counts as not active yet) until it answers ACTIVE,
// pausing kRepoReadyPollInterval between questions; false when
// kRepoReadyTimeout passes first or the call is cancelled.
bool WaitForActiveRepo(const kubeclient::Context& ctx, kubeclient::Clock& clock,
                       const std::function<absl::StatusOr<::quarn::io::api::addon::v1alpha1::RepoPhase>()>& phase);

// The helper over the add-on, core and custom-resource clients of a client set.
Helper NewHelper(const Client& client, std::shared_ptr<kubeclient::Clock> clock = kubeclient::RealClock());

}  // namespace vorn::integration::quarn
