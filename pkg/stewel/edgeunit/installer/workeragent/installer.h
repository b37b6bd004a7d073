// The product's worker agent of an edge unit: the Helm release
// "vorn-workeragent" in the namespace "vorn-system" of the unit's member
// cluster. Installed when absent, never upgraded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/quarn/helm_helper.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/stewel/edgeunit/installer/types/installer.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::stewel::edgeunit::installer::workeragent {

inline constexpr char kReleaseName[] = "vorn-workeragent";
inline constexpr char kInstallNamespace[] = "vorn-system";
inline constexpr char kImageSecretName[] = "vorn-workeragent-dockerconfig";

// The product's batch custom resource definitions, removed with the agent.
const std::vector<std::string>& WorkerClusterCRDs();

struct Options {
  std::shared_ptr<const integration::quarn::Helper> helm_helper;
  // The agent's chart and image always come from the product repositories.
  domainobj::config::EdgeUnit edgeunit_config;
  // The product version, "v" in front ("v0.12.0").
  std::string vorn_version;
};

class Installer final : public types::Installer {
 public:
  explicit Installer(Options options);

  absl::Status Install(const kubeclient::Context& ctx,
                       const api::crds::core::v1beta1::EdgeUnit& unit) override;
  // Due only while the release does not exist, whatever its state.
  absl::StatusOr<bool> NeedInstall(const kubeclient::Context& ctx,
                                   const api::crds::core::v1beta1::EdgeUnit& unit) override;
  std::string ReleaseName() const override { return kReleaseName; }
  absl::Status Uninstall(const kubeclient::Context& ctx,
                         const api::crds::core::v1beta1::EdgeUnit& unit) override;

 private:
  Options options_;
};

}  // namespace vorn::stewel::edgeunit::installer::workeragent
