// core.vorn.io/v1alpha1: the older form of EdgeUnit (registered, with its
// clients, but read and written by nobody) and EdgeUnitResourcePolicy, the
// resource sizes of an edge unit's cloud-side components.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/record_json.h"
#include "pkg/kubeclient/machinery/resource.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::api::crds::core::v1alpha1 {

namespace kube = vorn::kubeclient;
using kube::Always;
using kube::from_json;
using kube::Inline;
using kube::OmitEmpty;
using kube::to_json;

// The enumerations and the status are those of v1beta1.
using v1beta1::CloudcoreProtocolType;
using v1beta1::EdgeUnitAddonInfo;
using v1beta1::EdgeUnitCondition;
using v1beta1::EdgeUnitPhase;
using v1beta1::EdgeUnitStatus;
using v1beta1::ManageType;

// EdgeUnitSpec holds this record twice: image is optional and may be null, vorn_image is a plain
// member and is written even when nothing was set.
struct EdgeUnitImage {
  std::string repository;
  std::string username;
  std::string password;
  // Being defaulted, the comparison takes in a new member by itself. The JSON form does not: a
  // member also needs an entry in the JsonFields overload of its struct, or its value is lost when
  // encoded. The same holds for the other records below.
  friend bool operator==(const EdgeUnitImage&, const EdgeUnitImage&) = default;
};

// A different C++ type from the v1beta1 record of the same name. This one holds a single string
// under "protocolType"; v1beta1 holds an optional list under "protocolTypes", so JSON written for
// one version does not fill that field of the other.
struct EdgeUnitCloudCoreProtocol {
  std::string cloudcore_host;
  // The one transport of the cloud core.
  CloudcoreProtocolType protocol_type;
  // A port of 0 is left out of the JSON, so after a round trip an explicit 0 and a missing key
  // look the same.
  int64_t websocket_port = 0;
  int64_t quic_port = 0;
  int64_t http_server_port = 0;
  int64_t cloud_stream_port = 0;
  int64_t tunnel_port = 0;
  friend bool operator==(const EdgeUnitCloudCoreProtocol&, const EdgeUnitCloudCoreProtocol&) = default;
};

struct EdgeUnitSpec {
  std::string cluster_ref;
  std::string kubeedge_version;
  ManageType manage_type;
  int64_t replicas = 0;
  std::string kubeedge_helm_repo_name;
  // When absent, the key is still written, with the value null.
  std::optional<EdgeUnitImage> image;
  std::string vorn_helm_repo_name;
  // Unset, it is written as {"repository":""}, since the user name and password are dropped when
  // empty.
  EdgeUnitImage vorn_image;
  std::string description;
  EdgeUnitCloudCoreProtocol cloud_core_protocol;
  // Three states: null, false and true. A plain bool would merge "not set" with false.
  std::optional<bool> kubeedge_mqtt_enable;
  friend bool operator==(const EdgeUnitSpec&, const EdgeUnitSpec&) = default;
};

struct EdgeUnit {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  EdgeUnitSpec spec;
  // The v1beta1 type itself, so a change to the status there changes the JSON of this version too.
  EdgeUnitStatus status;
  friend bool operator==(const EdgeUnit&, const EdgeUnit&) = default;
};

using EdgeUnitList = kube::ObjectList<EdgeUnit>;

// Resource quantities in the Kubernetes form ("200m", "256Mi").
struct ResourcesRequirements {
  // Kept as plain text; nothing in this record checks the form. An unset quantity is "" and is
  // still written.
  std::string requests_cpu;
  std::string limits_cpu;
  std::string requests_memory;
  std::string limits_memory;
  friend bool operator==(const ResourcesRequirements&, const ResourcesRequirements&) = default;
};

struct CloudCoreComponent {
  ResourcesRequirements resources;
  // The most edge nodes the cloud core accepts.
  int32_t node_limit = 0;
  friend bool operator==(const CloudCoreComponent&, const CloudCoreComponent&) = default;
};

struct ControllerManagerComponent {
  ResourcesRequirements resources;
  friend bool operator==(const ControllerManagerComponent&, const ControllerManagerComponent&) = default;
};

struct AdmissionComponent {
  ResourcesRequirements resources;
  friend bool operator==(const AdmissionComponent&, const AdmissionComponent&) = default;
};

// The components are plain members, not optionals. A policy that names only the cloud core
// therefore decodes with "" for the quantities of the other two, and a reader cannot tell a
// left-out component from an empty one.
struct EdgeUnitResourcePolicySpec {
  CloudCoreComponent cloud_core;
  // Sizes of KubeEdge's controller component.
  ControllerManagerComponent stewel;
  AdmissionComponent admission;
  friend bool operator==(const EdgeUnitResourcePolicySpec&, const EdgeUnitResourcePolicySpec&) = default;
};

// Created outside the programs; they only read it. No status.
struct EdgeUnitResourcePolicy {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  EdgeUnitResourcePolicySpec spec;
  friend bool operator==(const EdgeUnitResourcePolicy&, const EdgeUnitResourcePolicy&) = default;
};

using EdgeUnitResourcePolicyList = kube::ObjectList<EdgeUnitResourcePolicy>;

// In each JsonFields overload the unnamed pointer only selects the record type; its value is not
// used. The order of the tuple is the order of the keys in the text, which the tests compare
// literally. Always writes a key even for an empty value, while OmitEmpty drops it.
constexpr auto JsonFields(const EdgeUnitImage*) {
  using T = EdgeUnitImage;
  return std::tuple{Always("repository", &T::repository), OmitEmpty("username", &T::username),
                    OmitEmpty("password", &T::password)};
}
constexpr auto JsonFields(const EdgeUnitCloudCoreProtocol*) {
  using T = EdgeUnitCloudCoreProtocol;
  return std::tuple{Always("cloudcoreHost", &T::cloudcore_host),    Always("protocolType", &T::protocol_type),
                    OmitEmpty("websocketPort", &T::websocket_port), OmitEmpty("quicPort", &T::quic_port),
                    OmitEmpty("httpServerPort", &T::http_server_port),
                    OmitEmpty("cloudStreamPort", &T::cloud_stream_port), OmitEmpty("tunnelPort", &T::tunnel_port)};
}
// image and kubeedgeMqttEnable are optionals listed with Always, so an unset one appears as null;
// only an empty description makes its key disappear.
constexpr auto JsonFields(const EdgeUnitSpec*) {
  using T = EdgeUnitSpec;
  return std::tuple{Always("clusterRef", &T::cluster_ref),
                    Always("kubeedgeVersion", &T::kubeedge_version),
                    Always("manageType", &T::manage_type),
                    Always("replicas", &T::replicas),
                    Always("kubeedgeHelmRepoName", &T::kubeedge_helm_repo_name),
                    Always("image", &T::image),
                    Always("vornHelmRepoName", &T::vorn_helm_repo_name),
                    Always("vornImage", &T::vorn_image),
                    OmitEmpty("description", &T::description),
                    Always("cloudCoreProtocol", &T::cloud_core_protocol),
                    Always("kubeedgeMqttEnable", &T::kubeedge_mqtt_enable)};
}
constexpr auto JsonFields(const EdgeUnit*) { return kube::ObjectFields<EdgeUnit>(); }
// The keys spell "CPU" in capitals, unlike the member names, so they cannot be derived from them.
constexpr auto JsonFields(const ResourcesRequirements*) {
  using T = ResourcesRequirements;
  return std::tuple{Always("requestsCPU", &T::requests_cpu), Always("limitsCPU", &T::limits_cpu),
                    Always("requestsMemory", &T::requests_memory), Always("limitsMemory", &T::limits_memory)};
}
constexpr auto JsonFields(const CloudCoreComponent*) {
  return std::tuple{Always("resources", &CloudCoreComponent::resources),
                    Always("nodeLimit", &CloudCoreComponent::node_limit)};
}
constexpr auto JsonFields(const ControllerManagerComponent*) {
  return std::tuple{Always("resources", &ControllerManagerComponent::resources)};
}
constexpr auto JsonFields(const AdmissionComponent*) {
  return std::tuple{Always("resources", &AdmissionComponent::resources)};
}
// The member stewel goes by the key "controllerManager". Renaming the member is harmless to stored
// objects, but changing the key would leave its sizes unread.
constexpr auto JsonFields(const EdgeUnitResourcePolicySpec*) {
  using T = EdgeUnitResourcePolicySpec;
  return std::tuple{Always("cloudcore", &T::cloud_core), Always("controllerManager", &T::stewel),
                    Always("admission", &T::admission)};
}
// Since the type has no status member, the encoded object ends with the spec, and a "status" in
// the input is dropped on reading.
constexpr auto JsonFields(const EdgeUnitResourcePolicy*) { return kube::ObjectFields<EdgeUnitResourcePolicy>(); }

}  // namespace vorn::api::crds::core::v1alpha1

// Group, version and kind must agree with what AddToScheme registers, as the scheme test looks the
// kinds up by these names. The final flag is the only one that differs between the two kinds here:
// true for EdgeUnit, which has a status, and false for the policy, which has none.
template <>
struct vorn::kubeclient::ResourceTraits<vorn::api::crds::core::v1alpha1::EdgeUnit> {
  static constexpr ResourceInfo kInfo{"core.vorn.io", "v1alpha1", "EdgeUnit", "EdgeUnitList",
                                      "edgeunits",    "edgeunit", false,      true};
};
template <>
struct vorn::kubeclient::ResourceTraits<vorn::api::crds::core::v1alpha1::EdgeUnitResourcePolicy> {
  static constexpr ResourceInfo kInfo{"core.vorn.io",
                                      "v1alpha1",
                                      "EdgeUnitResourcePolicy",
                                      "EdgeUnitResourcePolicyList",
                                      "edgeunitresourcepolicies",
                                      "edgeunitresourcepolicy",
                                      false,
                                      false};
};
