// batch.vorn.io/v1alpha1: how edge machines join an edge unit. The objects
// live in the edge unit's member cluster and are written there through quarn
// in this JSON form.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "pkg/kubeclient/machinery/group_version.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/record_json.h"
#include "pkg/kubeclient/machinery/resource.h"
#include "pkg/kubeclient/machinery/scheme.h"

namespace vorn::api::crds::batch::v1alpha1 {

namespace kube = vorn::kubeclient;
using kube::Always;
using kube::from_json;
using kube::Inline;
using kube::OmitEmpty;
using kube::to_json;

// Cgroup driver of the edge machines.
using DriverTypeEnum = std::string;
// DriverTypeEnum is a plain std::string, so the compiler accepts other values too; an empty one is
// left out of the JSON.
inline constexpr std::string_view kDriverTypeCgroupfs = "cgroupfs";
inline constexpr std::string_view kDriverTypeSystemd = "systemd";

// Transport between the edge machines and the cloud core.
using TransportProtocol = std::string;
inline constexpr std::string_view kTransportProtocolWebsocket = "websocket";
inline constexpr std::string_view kTransportProtocolQuic = "quic";

// The defaulted comparison picks up a new field by itself, but the JSON does not: a field that is
// missing from JsonFields below is lost when the object is encoded and decoded again, and the two
// copies then compare unequal.
struct BatchEdgeNodeSpec {
  std::string desc;
  std::map<std::string, std::string> node_labels;
  // Written even when empty, unlike the other fields: a default spec encodes as
  // {"nodeNamePrefix":""}.
  std::string node_name_prefix;
  std::string edge_repo;
  std::string socket_address;
  DriverTypeEnum driver_type;
  TransportProtocol transport_protocol;
  // Empty: the first of the edge unit's cloud-core addresses.
  std::string cloud_core_host_ip;
  friend bool operator==(const BatchEdgeNodeSpec&, const BatchEdgeNodeSpec&) = default;
};

// Has no fields, so two of them are always equal, yet the object still carries it as "status":{}.
struct BatchEdgeNodeStatus {
  friend bool operator==(const BatchEdgeNodeStatus&, const BatchEdgeNodeStatus&) = default;
};

// type_meta starts out empty, and kind and apiVersion are then absent from the JSON. Code that
// encodes the object directly has to fill it in first.
struct BatchEdgeNode {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  BatchEdgeNodeSpec spec;
  BatchEdgeNodeStatus status;
  friend bool operator==(const BatchEdgeNode&, const BatchEdgeNode&) = default;
};

using BatchEdgeNodeList = kube::ObjectList<BatchEdgeNode>;

// Shares the two string aliases with BatchEdgeNodeSpec but under other keys: the driver is
// "cgroupDriver" here and "driverType" there, the transport "hubProtocol" here and
// "transportProtocol" there. The two specs are therefore not interchangeable as JSON.
struct SingleJoinConfigSpec {
  std::string desc;
  std::map<std::string, std::string> node_labels;
  std::string image_repository;
  std::string remote_runtime_endpoint;
  DriverTypeEnum cgroup_driver;
  TransportProtocol hub_protocol;
  std::string cloud_core_host_ip;
  friend bool operator==(const SingleJoinConfigSpec&, const SingleJoinConfigSpec&) = default;
};

struct SingleJoinConfigStatus {
  friend bool operator==(const SingleJoinConfigStatus&, const SingleJoinConfigStatus&) = default;
};

struct SingleJoinConfig {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  SingleJoinConfigSpec spec;
  SingleJoinConfigStatus status;
  friend bool operator==(const SingleJoinConfig&, const SingleJoinConfig&) = default;
};

using SingleJoinConfigList = kube::ObjectList<SingleJoinConfig>;

// The unnamed pointer is never read; its type alone selects the overload. The order of the tuple
// is the order of the keys in the output, which the tests compare as text, so moving an entry
// changes the encoded form.
constexpr auto JsonFields(const BatchEdgeNodeSpec*) {
  using T = BatchEdgeNodeSpec;
  return std::tuple{OmitEmpty("desc", &T::desc),
                    OmitEmpty("nodeLabels", &T::node_labels),
                    Always("nodeNamePrefix", &T::node_name_prefix),
                    OmitEmpty("edgeRepo", &T::edge_repo),
                    OmitEmpty("socketAddress", &T::socket_address),
                    OmitEmpty("driverType", &T::driver_type),
                    OmitEmpty("transportProtocol", &T::transport_protocol),
                    OmitEmpty("cloudCoreHostIP", &T::cloud_core_host_ip)};
}
// An empty tuple makes the status encode as {}.
constexpr auto JsonFields(const BatchEdgeNodeStatus*) { return std::tuple{}; }
constexpr auto JsonFields(const BatchEdgeNode*) { return kube::ObjectFields<BatchEdgeNode>(); }
// Every entry is OmitEmpty, so a default spec encodes as {}. A field that was set to the empty
// string cannot be told from one that was never set once it has been through JSON.
constexpr auto JsonFields(const SingleJoinConfigSpec*) {
  using T = SingleJoinConfigSpec;
  return std::tuple{OmitEmpty("desc", &T::desc),
                    OmitEmpty("nodeLabels", &T::node_labels),
                    OmitEmpty("imageRepository", &T::image_repository),
                    OmitEmpty("remoteRuntimeEndpoint", &T::remote_runtime_endpoint),
                    OmitEmpty("cgroupDriver", &T::cgroup_driver),
                    OmitEmpty("hubProtocol", &T::hub_protocol),
                    OmitEmpty("cloudCoreHostIP", &T::cloud_core_host_ip)};
}
constexpr auto JsonFields(const SingleJoinConfigStatus*) { return std::tuple{}; }
constexpr auto JsonFields(const SingleJoinConfig*) { return kube::ObjectFields<SingleJoinConfig>(); }

// The identifiers the batch services address the member clusters with.
inline const kube::GroupVersionResource BatchNodeGVR{"batch.vorn.io", "v1alpha1", "batchedgenodes"};
// The scheme reports this value as the kind of a decoded BatchEdgeNode, so it has to agree with
// the registered group, version and kind.
inline const kube::GroupVersionKind BatchNodeGVK{"batch.vorn.io", "v1alpha1", "BatchEdgeNode"};
inline const kube::GroupVersionResource SingleJoinConfigGVR{"batch.vorn.io", "v1alpha1", "singlejoinconfigs"};
inline const kube::GroupVersionKind SingleJoinConfigGVK{"batch.vorn.io", "v1alpha1", "SingleJoinConfig"};

}  // namespace vorn::api::crds::batch::v1alpha1

template <>
struct vorn::kubeclient::ResourceTraits<vorn::api::crds::batch::v1alpha1::BatchEdgeNode> {
  // Repeats the strings of BatchNodeGVR and BatchNodeGVK without being derived from them, so a
  // rename has to change both places. The plural resource name ends up in the request path:
  // /apis/batch.vorn.io/v1alpha1/batchedgenodes.
  static constexpr ResourceInfo kInfo{"batch.vorn.io",  "v1alpha1",      "BatchEdgeNode", "BatchEdgeNodeList",
                                      "batchedgenodes", "batchedgenode", false,           true};
};
template <>
struct vorn::kubeclient::ResourceTraits<vorn::api::crds::batch::v1alpha1::SingleJoinConfig> {
  // Must agree with SingleJoinConfigGVR and SingleJoinConfigGVK in the same way.
  static constexpr ResourceInfo kInfo{"batch.vorn.io",     "v1alpha1",         "SingleJoinConfig", "SingleJoinConfigList",
                                      "singlejoinconfigs", "singlejoinconfig", false,              true};
};
