/*
 * Turns an edge unit's spec into Helm values and drives the release in the unit's member cluster
 * with them. NeedInstall compares the spec with the one in the record; Install builds the values
 * in layers, defaults first, then resources, repository, protocol and versions, and hands the
 * rendered YAML to the Helm helper. Uninstall passes the same release, namespace and secret names
 * to RemoveRelease. The record is read here but not written, so NeedInstall's answer changes when
 * another holder of the record stores a spec.
 */
#include "pkg/stewel/edgeunit/installer/cloudcore/installer.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "glog/logging.h"
#include "pkg/integration/quarn/wrap.h"
#include "pkg/stewel/edgeunit/installer/cloudcore/resourcepolicy/v1alpha1.h"
#include "pkg/stewel/edgeunit/installer/release_removal.h"
#include "pkg/controller/logger.h"

namespace vorn::stewel::edgeunit::installer::cloudcore {
namespace {

namespace v1alpha1 = api::crds::core::v1alpha1;
namespace v1beta1 = api::crds::core::v1beta1;
using integration::quarn::Wrap;

// An absent list and an empty one both give false, so a caller for whom "nothing listed" has a
// meaning must test that itself, as Install does for websocket.
bool Holds(const std::optional<std::vector<std::string>>& list, std::string_view want) {
  return list && std::find(list->begin(), list->end(), want) != list->end();
}

}  // namespace

// The list is built once, on first use, and shared by reference. Uninstall sends the deletions in
// this order, and the installer test compares the order too.
const std::vector<std::string>& KubeedgeCRDs() {
  static const std::vector<std::string> names = {
      "nodeupgradejobs.operations.kubeedge.io",     "ruleendpoints.rules.kubeedge.io",
      "rules.rules.kubeedge.io",                    "devicemodels.devices.kubeedge.io",
      "devices.devices.kubeedge.io",                "objectsyncs.reliablesyncs.kubeedge.io",
      "clusterobjectsyncs.reliablesyncs.kubeedge.io", "nodegroups.apps.kubeedge.io",
      "edgeapplications.apps.kubeedge.io",
  };
  return names;
}

ResourcePolicyGetter ResourcePoliciesOf(std::shared_ptr<const api::crds::clientset::Interface> clients) {
  // The lambda owns a share of the client set, which therefore lives as long as any copy of the
  // getter.
  return [clients = std::move(clients)](const kubeclient::Context& ctx, const std::string& name) {
    return clients->CoreV1alpha1().EdgeUnitResourcePolicies().Get(ctx, name);
  };
}

absl::StatusOr<v1alpha1::EdgeUnitResourcePolicy> GetResourcePolicy(const kubeclient::Context& ctx,
                                                                    const ResourcePolicyGetter& get,
                                                                    const std::string& name) {
  // Calling an empty std::function would throw, so a getter that was not set becomes a
  // FailedPrecondition status carrying the policy's name.
  if (!get) {
    return absl::FailedPreconditionError(
        absl::StrCat("failed to get edgeunit resource policy ", name, ": no client of the management cluster"));
  }
  absl::StatusOr<v1alpha1::EdgeUnitResourcePolicy> policy = get(ctx, name);
  if (!policy.ok()) return Wrap(policy.status(), absl::StrCat("failed to get edgeunit resource policy ", name));
  return policy;
}

absl::Status FullCloudCoreResourceValues(const kubeclient::Context& ctx, const ResourcePolicyGetter& get,
                                         const std::optional<v1beta1::ResourcePolicyRef>& ref,
                                         values::HelmValues& values) {
  if (!ref) {
    resourcepolicy::FullCloudCoreResourceValues(resourcepolicy::DefaultResourcePolicy(), values);
    return absl::OkStatus();
  }
  // The whole group and version must match, so "v1alpha1" alone is refused. The check comes before
  // the lookup, and a refused reference costs no request.
  if (ref->version != kResourcePolicyVersion) {
    return absl::InvalidArgumentError(absl::StrCat("unsupportd edgeunit resource policy version ", ref->version));
  }
  absl::StatusOr<v1alpha1::EdgeUnitResourcePolicy> policy = GetResourcePolicy(ctx, get, ref->name);
  if (!policy.ok()) return policy.status();
  resourcepolicy::FullCloudCoreResourceValues(*policy, values);
  return absl::OkStatus();
}

// A record passed in stays owned by the caller and must outlive the installer. Otherwise one is
// allocated here, and options_.record points at it, so RecordOf can dereference without a null
// check.
Installer::Installer(Options options) : options_(std::move(options)) {
  if (options_.record == nullptr) {
    own_record_ = std::make_unique<types::Record>();
    options_.record = own_record_.get();
  }
}

// External units are answered before the record is read, so neither a missing entry nor an
// unusable name matters for them. An empty name on any other unit ends in the record's error.
absl::StatusOr<bool> Installer::NeedInstall(const kubeclient::Context&, const v1beta1::EdgeUnit& unit) {
  if (unit.spec.manage_type == v1beta1::kManageTypeExternal) return false;
  auto item = RecordOf().Get(types::Key{.name = unit.metadata.name});
  if (!item.ok()) return Wrap(item.status(), "failed to get edgeunit record");
  if (!item->has_value()) return true;
  // The description alone never causes an upgrade.
  v1beta1::EdgeUnitSpec compared = (*item)->spec;
  compared.description = unit.spec.description;
  return compared != unit.spec;
}

// Stops at the first failed step and undoes nothing: a namespace or image secret written earlier
// stays. The steps can be repeated, since each write is a create-if-missing or create-or-update
// call.
absl::Status Installer::Install(const kubeclient::Context& ctx, const v1beta1::EdgeUnit& unit) {
  const v1beta1::EdgeUnitSpec& spec = unit.spec;
  const std::string& cluster = spec.cluster_ref;
  const integration::quarn::Helper& helm = *options_.helm_helper;
  // Comes first because the image secret and the release are both placed in this namespace.
  if (absl::Status s = helm.CreateNamespaceIfNotExists(ctx, cluster, kInstallNamespace); !s.ok()) return s;

  values::HelmValues vals = values::NewDefaultHelmValues();
  if (absl::Status s = FullCloudCoreResourceValues(ctx, options_.get_resource_policy, spec.resource_policy_ref, vals);
      !s.ok()) {
    return Wrap(s, "failed to full cloudcore resource helm values");
  }

  std::string helm_repo;
  std::string image_repository;
  if (spec.customize_repository) {
    const v1beta1::CustomizeRepository& repo = *spec.customize_repository;
    helm_repo = repo.helm_repo;
    vals.registry = repo.registry;
    image_repository = repo.kubeedge_image_repository;
    // A user name without a password, or the reverse, writes no secret and leaves the pull secrets
    // at their default.
    if (!repo.username.empty() && !repo.password.empty()) {
      if (absl::Status s = helm.CreateOrUpdateImageSecret(ctx, cluster, kInstallNamespace, kImageSecretName,
                                                          repo.registry, repo.username, repo.password);
          !s.ok()) {
        return Wrap(s, "failed to add kubeedge image secret");
      }
      vals.pull_secrets = {kImageSecretName};
    }
  } else {
    helm_repo = options_.edgeunit_config.kubeedge_helm_repo;
    // The configured value is one text holding both parts: "registry.io/kubeedge" gives the
    // registry "registry.io" and the repository "kubeedge".
    integration::quarn::ImageHostnameRepository parsed =
        integration::quarn::ParseImageHostnameRepository(options_.edgeunit_config.kubeedge_image_repo);
    vals.registry = parsed.registry;
    image_repository = parsed.repository;
  }

  const v1beta1::EdgeUnitCloudCoreProtocol& protocol = spec.cloud_core_protocol;
  vals.cloud_core.replica_count = static_cast<int32_t>(spec.replicas);
  vals.cloud_core.cloud_hub_advertise_address =
      protocol.cloudcore_host.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>(absl::StrSplit(protocol.cloudcore_host, ','));
  vals.cloud_core.cloudhub_node_port = static_cast<int32_t>(protocol.websocket_port);
  vals.cloud_core.cloudhub_quic_node_port = static_cast<int32_t>(protocol.quic_port);
  vals.cloud_core.cloudhub_https_node_port = static_cast<int32_t>(protocol.http_server_port);
  vals.cloud_core.cloudstream_node_port = static_cast<int32_t>(protocol.cloud_stream_port);
  vals.cloud_core.tunnel_node_port = static_cast<int32_t>(protocol.tunnel_port);
  // With no protocol listed, websocket is on and quic off. Once a list is given it decides alone:
  // {"quic"} turns websocket off.
  const bool no_types = !protocol.protocol_types || protocol.protocol_types->empty();
  vals.cloud_core.cloud_hub_web_socket_enable =
      no_types || Holds(protocol.protocol_types, v1beta1::kCloudcoreProtocolWebsocket);
  vals.cloud_core.cloud_hub_quic_enable = Holds(protocol.protocol_types, v1beta1::kCloudcoreProtocolQuic);

  const std::string& version = spec.kubeedge_version;
  vals.cloud_core.image = {image_repository + "/cloudcore", version};
  vals.stewel.image = {image_repository + "/stewel", version};
  vals.ip_tables_manager.image = {image_repository + "/iptables-manager", version};
  vals.admission.image = {image_repository + "/admission", version};

  absl::StatusOr<integration::dynamicproperties::KubeEdgeVersionMapper> mapper =
      integration::dynamicproperties::GetKubeEdgeVersionMapper(options_.dynamic_data);
  if (!mapper.ok()) return Wrap(mapper.status(), "failed to get the KubeEdge version mapper");
  integration::dynamicproperties::MappedVersions mapped;
  // A version without an entry is no error: mapped keeps its empty texts, and the install goes on
  // with an empty chart version and mosquitto tag.
  if (auto it = mapper->find(version); it != mapper->end()) mapped = it->second;

  // Unset leaves the chart default in force; just an explicit true or false replaces it.
  if (spec.kubeedge_mqtt_enable) vals.mqtt.enable = *spec.kubeedge_mqtt_enable;
  vals.mqtt.image = {image_repository + "/eclipse-mosquitto", mapped.mosquitto};

  // Precedes the release call, which takes its chart from this repository. No outcome is read
  // here, so a refresh does not end the install.
  helm.RefreshHelmRepo(ctx, cluster, helm_repo);

  VLOG(1) << "create or update edgeunit helm release edgeunit_name=" << unit.metadata.name << " version=" << version;
  const std::string rendered = values::GetValuesYAML(vals);
  // The rendered values span lines; quoted as one value they keep one entry.
  controller::Logger().V(3, "print helm value", {{"edgeunit_name", unit.metadata.name}, {"helmVals", rendered}});

  if (absl::Status s = helm.CreateOrUpdateRelease(ctx, cluster, kInstallNamespace, helm_repo, kReleaseName,
                                                  mapped.chart_version, rendered);
      !s.ok()) {
    return Wrap(s, "failed to create or update cloudcore helm release");
  }
  return absl::OkStatus();
}

// The manage type is not consulted, so an external unit is removed as well. The namespace goes
// along if the unit asks for it.
absl::Status Installer::Uninstall(const kubeclient::Context& ctx, const v1beta1::EdgeUnit& unit) {
  VLOG(3) << "uninstall cloudcore edgeunit_name=" << unit.metadata.name;
  return RemoveRelease(ctx, *options_.helm_helper,
                       {.cluster = unit.spec.cluster_ref,
                        .namespace_name = kInstallNamespace,
                        .image_secret = kImageSecretName,
                        .release = kReleaseName,
                        .crds = KubeedgeCRDs(),
                        .delete_namespace = unit.spec.delete_namespace,
                        .edgeunit_name = unit.metadata.name});
}

}  // namespace vorn::stewel::edgeunit::installer::cloudcore
