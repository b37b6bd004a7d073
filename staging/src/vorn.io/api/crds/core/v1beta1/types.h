// EdgeUnit of core.vorn.io/v1beta1: one edge platform installed into one
// member cluster. The object through which portune and stewel meet: portune
// writes its spec, stewel its status (through the status sub-resource).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/record_json.h"
#include "pkg/kubeclient/machinery/resource.h"
#include "pkg/kubeclient/machinery/time.h"

namespace vorn::api::crds::core::v1beta1 {

namespace kube = vorn::kubeclient;
using kube::Always;
using kube::from_json;
using kube::Inline;
using kube::OmitEmpty;
using kube::to_json;

// Who runs the cloud core.
using ManageType = std::string;
inline constexpr std::string_view kManageTypeInternal = "internal";
inline constexpr std::string_view kManageTypeExternal = "external";

// Transports between edge and cloud.
using CloudcoreProtocolType = std::string;
inline constexpr std::string_view kCloudcoreProtocolWebsocket = "websocket";
inline constexpr std::string_view kCloudcoreProtocolQuic = "quic";

// An empty phase: the controller has not seen the object yet.
using EdgeUnitPhase = std::string;
inline constexpr std::string_view kEdgeUnitPending = "Pending";
inline constexpr std::string_view kEdgeUnitRunning = "Running";
inline constexpr std::string_view kEdgeUnitFailed = "Failed";
inline constexpr std::string_view kEdgeUnitTerminated = "Terminated";

// Deletion waits until the controller has removed the installation.
inline constexpr std::string_view kEdgeUnitControllerFinalizer = "vorn.io/edgeunit-controller";
// Set (empty value) when the unit is being deleted and its member cluster is
// gone; while present the admission webhook skips its cluster checks on UPDATE.
inline constexpr std::string_view kEdgeUnitForceDeleteAnnotation = "vorn.io/edgeunit-force-delete";

struct CustomizeRepository {
  std::string helm_repo;
  std::string registry;
  std::string username;
  // With a user name too, the controller makes an image pull secret of them.
  std::string password;
  std::string kubeedge_image_repository;
  friend bool operator==(const CustomizeRepository&, const CustomizeRepository&) = default;
};

// Ports are node ports of the cloud core's service; 0 means not set.
struct EdgeUnitCloudCoreProtocol {
  // One address or several joined by ",".
  std::string cloudcore_host;
  // Absent or empty: WebSocket only.
  std::optional<std::vector<CloudcoreProtocolType>> protocol_types;
  int64_t websocket_port = 0;
  int64_t quic_port = 0;
  int64_t http_server_port = 0;
  int64_t cloud_stream_port = 0;
  int64_t tunnel_port = 0;
  friend bool operator==(const EdgeUnitCloudCoreProtocol&, const EdgeUnitCloudCoreProtocol&) = default;
};

// Names an EdgeUnitResourcePolicy; version in group/version form
// ("core.vorn.io/v1alpha1").
struct ResourcePolicyRef {
  std::string name;
  std::string version;
  friend bool operator==(const ResourcePolicyRef&, const ResourcePolicyRef&) = default;
};

struct EdgeUnitSpec {
  std::string cluster_ref;
  std::string kubeedge_version;
  ManageType manage_type;
  int64_t replicas = 0;
  // Absent: the programs' configured defaults.
  std::optional<CustomizeRepository> customize_repository;
  std::string description;
  EdgeUnitCloudCoreProtocol cloud_core_protocol;
  // Absent means true.
  std::optional<bool> kubeedge_mqtt_enable;
  bool delete_namespace = false;
  // Absent: the controller's built-in sizes.
  std::optional<ResourcePolicyRef> resource_policy_ref;
  friend bool operator==(const EdgeUnitSpec&, const EdgeUnitSpec&) = default;
};

// A condition has no type: it is recognised by its message.
struct EdgeUnitCondition {
  std::string status;  // "True", "False" or "Unknown"
  kube::Time last_heartbeat_time;
  kube::Time last_transition_time;
  std::string reason;  // the error text when the status is "False"
  std::string message;
  friend bool operator==(const EdgeUnitCondition&, const EdgeUnitCondition&) = default;
};

struct EdgeUnitAddonInfo {
  bool exists = false;
  std::string version;
  friend bool operator==(const EdgeUnitAddonInfo&, const EdgeUnitAddonInfo&) = default;
};

struct EdgeUnitStatus {
  EdgeUnitPhase phase;
  std::vector<EdgeUnitCondition> conditions;
  int32_t total_nodes = 0;
  int32_t available_nodes = 0;
  int32_t total_deployments = 0;
  int32_t available_deployments = 0;
  int32_t total_pods = 0;
  int32_t available_pods = 0;
  std::map<std::string, EdgeUnitAddonInfo> addons;
  friend bool operator==(const EdgeUnitStatus&, const EdgeUnitStatus&) = default;
};

struct EdgeUnit {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  EdgeUnitSpec spec;
  EdgeUnitStatus status;
  friend bool operator==(const EdgeUnit&, const EdgeUnit&) = default;
};

using EdgeUnitList = kube::ObjectList<EdgeUnit>;

constexpr auto JsonFields(const CustomizeRepository*) {
  using T = CustomizeRepository;
  return std::tuple{Always("helmRepo", &T::helm_repo), Always("registry", &T::registry),
                    OmitEmpty("username", &T::username), OmitEmpty("password", &T::password),
                    Always("kubeedgeImageRepository", &T::kubeedge_image_repository)};
}
constexpr auto JsonFields(const EdgeUnitCloudCoreProtocol*) {
  using T = EdgeUnitCloudCoreProtocol;
  return std::tuple{Always("cloudcoreHost", &T::cloudcore_host),    Always("protocolTypes", &T::protocol_types),
                    OmitEmpty("websocketPort", &T::websocket_port), OmitEmpty("quicPort", &T::quic_port),
                    OmitEmpty("httpServerPort", &T::http_server_port),
                    OmitEmpty("cloudStreamPort", &T::cloud_stream_port), OmitEmpty("tunnelPort", &T::tunnel_port)};
}
constexpr auto JsonFields(const ResourcePolicyRef*) {
  return std::tuple{Always("name", &ResourcePolicyRef::name), Always("version", &ResourcePolicyRef::version)};
}
constexpr auto JsonFields(const EdgeUnitSpec*) {
  using T = EdgeUnitSpec;
  return std::tuple{Always("clusterRef", &T::cluster_ref),
                    Always("kubeedgeVersion", &T::kubeedge_version),
                    Always("manageType", &T::manage_type),
                    Always("replicas", &T::replicas),
                    OmitEmpty("customizeRepository", &T::customize_repository),
                    OmitEmpty("description", &T::description),
                    Always("cloudCoreProtocol", &T::cloud_core_protocol),
                    Always("kubeedgeMqttEnable", &T::kubeedge_mqtt_enable),
                    Always("deleteNamespace", &T::delete_namespace),
                    Always("resourcePolicyRef", &T::resource_policy_ref)};
}
constexpr auto JsonFields(const EdgeUnitCondition*) {
  using T = EdgeUnitCondition;
  return std::tuple{Always("status", &T::status), Always("lastHeartbeatTime", &T::last_heartbeat_time),
                    Always("lastTransitionTime", &T::last_transition_time), OmitEmpty("reason", &T::reason),
                    OmitEmpty("message", &T::message)};
}
constexpr auto JsonFields(const EdgeUnitAddonInfo*) {
  return std::tuple{Always("exists", &EdgeUnitAddonInfo::exists), Always("version", &EdgeUnitAddonInfo::version)};
}
constexpr auto JsonFields(const EdgeUnitStatus*) {
  using T = EdgeUnitStatus;
  return std::tuple{OmitEmpty("phase", &T::phase),
                    OmitEmpty("conditions", &T::conditions),
                    OmitEmpty("totalNodes", &T::total_nodes),
                    OmitEmpty("availableNodes", &T::available_nodes),
                    OmitEmpty("totalDeployments", &T::total_deployments),
                    OmitEmpty("availableDeployments", &T::available_deployments),
                    OmitEmpty("totalPods", &T::total_pods),
                    OmitEmpty("availablePods", &T::available_pods),
                    OmitEmpty("addons", &T::addons)};
}
constexpr auto JsonFields(const EdgeUnit*) { return kube::ObjectFields<EdgeUnit>(); }

}  // namespace vorn::api::crds::core::v1beta1

template <>
struct vorn::kubeclient::ResourceTraits<vorn::api::crds::core::v1beta1::EdgeUnit> {
  static constexpr ResourceInfo kInfo{"core.vorn.io", "v1beta1", "EdgeUnit", "EdgeUnitList",
                                      "edgeunits",    "edgeunit", false,     true};
};
