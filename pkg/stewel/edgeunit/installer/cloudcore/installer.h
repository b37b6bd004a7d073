// The KubeEdge cloud side of an edge unit: the Helm release "cloudcore" in the
// namespace "kubeedge" of the unit's member cluster, installed through quarn.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/integration/dynamicproperties/kubeedge_version_mapper.h"
#include "pkg/integration/quarn/helm_helper.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/stewel/edgeunit/installer/cloudcore/values/helm_values.h"
#include "pkg/stewel/edgeunit/installer/types/installer.h"
#include "pkg/stewel/edgeunit/installer/types/record.h"
#include "staging/src/vorn.io/api/crds/clientset/clientset.h"
#include "staging/src/vorn.io/api/crds/core/v1alpha1/types.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::stewel::edgeunit::installer::cloudcore {

inline constexpr char kReleaseName[] = "cloudcore";
inline constexpr char kInstallNamespace[] = "kubeedge";
inline constexpr char kImageSecretName[] = "kubeedge-dockerconfig";
// The policy kind's group and version, as a unit's policy reference names it.
inline constexpr char kResourcePolicyVersion[] = "core.vorn.io/v1alpha1";

// KubeEdge's custom resource definitions, removed with the cloud side.
const std::vector<std::string>& KubeedgeCRDs();

// Reads an EdgeUnitResourcePolicy of the management cluster by name.
using ResourcePolicyGetter = std::function<absl::StatusOr<api::crds::core::v1alpha1::EdgeUnitResourcePolicy>(
    const kubeclient::Context& ctx, const std::string& name)>;

// Policies read through the product's client set of the management cluster.
ResourcePolicyGetter ResourcePoliciesOf(std::shared_ptr<const api::crds::clientset::Interface> clients);

// The policy, or "failed to get edgeunit resource policy <name>: <cause>".
absl::StatusOr<api::crds::core::v1alpha1::EdgeUnitResourcePolicy> GetResourcePolicy(
    const kubeclient::Context& ctx, const ResourcePolicyGetter& get, const std::string& name);

// Fills the resources from the referenced policy, or from the built-in one
// when the unit names none.
absl::Status FullCloudCoreResourceValues(const kubeclient::Context& ctx, const ResourcePolicyGetter& get,
                                         const std::optional<api::crds::core::v1beta1::ResourcePolicyRef>& ref,
                                         values::HelmValues& values);

struct Options {
  std::shared_ptr<const integration::quarn::Helper> helm_helper;
  // Where charts and images come from when a unit brings no repository.
  domainobj::config::EdgeUnit edgeunit_config;
  ResourcePolicyGetter get_resource_policy;
  // Reads the dynamic properties; unset, every install fails NotInitialisedError.
  integration::dynamicproperties::DynamicDataGetter dynamic_data;
  // The installed-spec record shared with the controller; the installer
  // keeps one of its own when null, then shared with nothing.
  types::Record* record = nullptr;
};

class Installer final : public types::Installer {
 public:
  explicit Installer(Options options);

  absl::Status Install(const kubeclient::Context& ctx,
                       const api::crds::core::v1beta1::EdgeUnit& unit) override;
  // Due when the unit's spec, apart from its description, differs from the
  // one recorded at its last installation pass, or none is recorded.
  // An externally managed KubeEdge is never installed.
  absl::StatusOr<bool> NeedInstall(const kubeclient::Context& ctx,
                                   const api::crds::core::v1beta1::EdgeUnit& unit) override;
  std::string ReleaseName() const override { return kReleaseName; }
  absl::Status Uninstall(const kubeclient::Context& ctx,
                         const api::crds::core::v1beta1::EdgeUnit& unit) override;

 private:
  types::Record& RecordOf() const { return *options_.record; }

  Options options_;
  std::unique_ptr<types::Record> own_record_;
};

}  // namespace vorn::stewel::edgeunit::installer::cloudcore
