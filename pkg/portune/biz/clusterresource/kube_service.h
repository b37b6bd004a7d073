// A Kubernetes core/v1 Service as the member cluster reads it: the fields
// the Service type defines, anything else dropped on reading. The service
// creation of the core API marks each new Service as an edge service.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/machinery/condition.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/record_json.h"

namespace vorn::portune::biz::clusterresource {

namespace kube = ::vorn::kubeclient;

// EdgeServiceJSON assigns this key the empty string even when the body already has it: a label
// sent as "web" comes back as "".
inline constexpr char kAppLabel[] = "vorn.io/app";
inline constexpr char kServiceProxyNameLabel[] = "service.edgemesh.kubeedge.io/service-proxy-name";

// One entry of spec.ports. The plain members cannot tell an absent value from an empty or zero one
// after decoding; app_protocol is optional, so the struct keeps the two apart.
struct ServicePort {
  std::string name;
  std::string protocol;
  std::optional<std::string> app_protocol;
  int32_t port = 0;
  // Starts as the JSON number 0, not as null. A port sent without targetPort therefore comes back
  // with "targetPort":0, whereas a node_port of 0 is left out; the test expects exactly this
  // output.
  kube::Json target_port = 0;  // a number or a port name
  int32_t node_port = 0;
};

// An empty optional means no timeout was given, which stays distinct from a timeout of 0 that
// somebody sent.
struct ClientIPConfig {
  std::optional<int32_t> timeout_seconds;
};

struct SessionAffinityConfig {
  std::optional<ClientIPConfig> client_ip;
};

// Adding a member here is half the work: it also needs an entry in the JsonFields overload for
// this type, or it has no JSON key. Members that are optional are those where "not given" has to
// stay distinguishable from an empty or false value.
struct ServiceSpec {
  std::vector<ServicePort> ports;
  std::map<std::string, std::string> selector;
  std::string cluster_ip;
  std::vector<std::string> cluster_ips;
  std::string type;
  std::vector<std::string> external_ips;
  std::string session_affinity;
  std::string load_balancer_ip;
  std::vector<std::string> load_balancer_source_ranges;
  std::string external_name;
  std::string external_traffic_policy;
  int32_t health_check_node_port = 0;
  // A plain bool is enough, because Kubernetes treats an absent value and false alike.
  bool publish_not_ready_addresses = false;
  std::optional<SessionAffinityConfig> session_affinity_config;
  std::vector<std::string> ip_families;
  std::optional<std::string> ip_family_policy;
  // Has three states. Kubernetes allocates node ports when the value is absent, so a plain bool,
  // turning absent into false, would reverse the meaning.
  std::optional<bool> allocate_load_balancer_node_ports;
  std::optional<std::string> load_balancer_class;
  std::optional<std::string> internal_traffic_policy;
  std::optional<std::string> traffic_distribution;
};

struct PortStatus {
  int32_t port = 0;
  std::string protocol;
  std::optional<std::string> error;
};

struct LoadBalancerIngress {
  std::string ip;
  std::string hostname;
  std::optional<std::string> ip_mode;
  std::vector<PortStatus> ports;
};

struct LoadBalancerStatus {
  std::vector<LoadBalancerIngress> ingress;
};

struct ServiceStatus {
  LoadBalancerStatus load_balancer;
  std::vector<kube::Condition> conditions;
};

// The decoded object as a whole. type_meta carries apiVersion and kind, so the encoded result
// still says which kind of object it is.
struct Service {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  ServiceSpec spec;
  ServiceStatus status;
};

// The unnamed pointer parameter only selects the overload for a type and is never read, so no
// object is needed to ask for the field list. Each entry ties a JSON key to a member pointer.
constexpr auto JsonFields(const ServicePort*) {
  using T = ServicePort;
  // port is written even when it is 0, since a port entry means nothing without it; the other keys
  // go through OmitEmpty.
  return std::tuple{kube::OmitEmpty("name", &T::name),         kube::OmitEmpty("protocol", &T::protocol),
                    kube::OmitEmpty("appProtocol", &T::app_protocol), kube::Always("port", &T::port),
                    kube::OmitEmpty("targetPort", &T::target_port),   kube::OmitEmpty("nodePort", &T::node_port)};
}
constexpr auto JsonFields(const ClientIPConfig*) {
  return std::tuple{kube::OmitEmpty("timeoutSeconds", &ClientIPConfig::timeout_seconds)};
}
constexpr auto JsonFields(const SessionAffinityConfig*) {
  // Nesting follows the member types: session_affinity_config holds client_ip, which holds
  // timeout_seconds, giving {"clientIP":{"timeoutSeconds":30}} for a timeout of 30.
  return std::tuple{kube::OmitEmpty("clientIP", &SessionAffinityConfig::client_ip)};
}
constexpr auto JsonFields(const ServiceSpec*) {
  using T = ServiceSpec;
  // The keys are spelled out because Kubernetes capitalises abbreviations: cluster_ips is
  // "clusterIPs", where a mechanical conversion of the member name would give "clusterIps". A
  // mistyped key would make the real one count as unknown and be dropped.
  return std::tuple{kube::OmitEmpty("ports", &T::ports),
                    kube::OmitEmpty("selector", &T::selector),
                    kube::OmitEmpty("clusterIP", &T::cluster_ip),
                    kube::OmitEmpty("clusterIPs", &T::cluster_ips),
                    kube::OmitEmpty("type", &T::type),
                    kube::OmitEmpty("externalIPs", &T::external_ips),
                    kube::OmitEmpty("sessionAffinity", &T::session_affinity),
                    kube::OmitEmpty("loadBalancerIP", &T::load_balancer_ip),
                    kube::OmitEmpty("loadBalancerSourceRanges", &T::load_balancer_source_ranges),
                    kube::OmitEmpty("externalName", &T::external_name),
                    kube::OmitEmpty("externalTrafficPolicy", &T::external_traffic_policy),
                    kube::OmitEmpty("healthCheckNodePort", &T::health_check_node_port),
                    kube::OmitEmpty("publishNotReadyAddresses", &T::publish_not_ready_addresses),
                    kube::OmitEmpty("sessionAffinityConfig", &T::session_affinity_config),
                    kube::OmitEmpty("ipFamilies", &T::ip_families),
                    kube::OmitEmpty("ipFamilyPolicy", &T::ip_family_policy),
                    kube::OmitEmpty("allocateLoadBalancerNodePorts", &T::allocate_load_balancer_node_ports),
                    kube::OmitEmpty("loadBalancerClass", &T::load_balancer_class),
                    kube::OmitEmpty("internalTrafficPolicy", &T::internal_traffic_policy),
                    kube::OmitEmpty("trafficDistribution", &T::traffic_distribution)};
}
constexpr auto JsonFields(const PortStatus*) {
  using T = PortStatus;
  // port and protocol are written even when zero or empty; only error may be missing from an
  // entry.
  return std::tuple{kube::Always("port", &T::port), kube::Always("protocol", &T::protocol),
                    kube::OmitEmpty("error", &T::error)};
}
constexpr auto JsonFields(const LoadBalancerIngress*) {
  using T = LoadBalancerIngress;
  return std::tuple{kube::OmitEmpty("ip", &T::ip), kube::OmitEmpty("hostname", &T::hostname),
                    kube::OmitEmpty("ipMode", &T::ip_mode), kube::OmitEmpty("ports", &T::ports)};
}
constexpr auto JsonFields(const LoadBalancerStatus*) {
  return std::tuple{kube::OmitEmpty("ingress", &LoadBalancerStatus::ingress)};
}
constexpr auto JsonFields(const ServiceStatus*) {
  using T = ServiceStatus;
  return std::tuple{kube::OmitEmpty("loadBalancer", &T::load_balancer), kube::OmitEmpty("conditions", &T::conditions)};
}
// The top-level object lists no keys of its own; kube::ObjectFields supplies them from the type.
constexpr auto JsonFields(const Service*) { return kube::ObjectFields<Service>(); }

using kube::from_json;
using kube::to_json;

// The Service of `data` (Kubernetes JSON) with both edge labels set to the
// empty value, re-encoded without its managed fields. A body that does not
// decode as a Service is InvalidArgument with the decoder's text.
absl::StatusOr<std::string> EdgeServiceJSON(const std::string& data);

}  // namespace vorn::portune::biz::clusterresource
