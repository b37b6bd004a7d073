/*
 * Renders the installer's settings as the values document of the cloud-side chart. One builder per
 * top-level section mixes fields of HelmValues with settings fixed here, and GetValuesYAML hangs
 * the sections under one root and has it emitted. Strings go in through Text, while flags and
 * numbers are assigned directly, which is how the emitter later tells the text "true" from the
 * boolean. The builders check nothing, so the values must be filled in beforehand.
 */
#include "pkg/stewel/edgeunit/installer/cloudcore/values/helm_values.h"

#include "pkg/stewel/edgeunit/installer/types/values_tree.h"

namespace vorn::stewel::edgeunit::installer::cloudcore::values {
namespace {

using types::EmptyMap;
using types::EmptySeq;
using types::NodeAffinity;
using types::ResourcesNode;
using types::Text;

// Decides placement: blocks asking for DoesNotExist stay off nodes with this label, while the MQTT
// broker asks for Exists.
constexpr char kEdgeLabel[] = "node-role.kubernetes.io/edge";

// Starts from an explicit empty sequence so that no names gives [] and not null.
YAML::Node PullSecrets(const std::vector<std::string>& names) {
  YAML::Node list = EmptySeq();
  for (const std::string& name : names) {
    // Must be a new node on each pass. A YAML::Node is a handle to shared data, so one declared
    // outside the loop would make all entries show the last name.
    YAML::Node item;
    item["name"] = Text(name);
    list.push_back(item);
  }
  return list;
}

// Every image built here carries the same pull secrets, as each pod needs its own reference to
// them.
YAML::Node Image(const ContainerImage& image, const std::vector<std::string>& pull_secrets) {
  YAML::Node n;
  n["repository"] = Text(image.repository);
  n["tag"] = Text(image.tag);
  n["pullPolicy"] = Text("IfNotPresent");
  n["pullSecrets"] = PullSecrets(pull_secrets);
  return n;
}

YAML::Node Labels(const std::string& k8s_app, const std::string& kubeedge) {
  YAML::Node n;
  n["k8s-app"] = Text(k8s_app);
  n["kubeedge"] = Text(kubeedge);
  return n;
}

// The flag is assigned untagged, so it is written as a bare true or false and read back as a
// boolean.
YAML::Node Enabled(bool on) {
  YAML::Node n;
  n["enable"] = on;
  return n;
}

// No operator is given, so Kubernetes assumes Equal and compares the taint's value as well as its
// key.
YAML::Node Toleration(const std::string& key) {
  YAML::Node n;
  n["key"] = Text(key);
  n["effect"] = Text("NoSchedule");
  return n;
}

// Replicas, host network, image, sizes, hub settings and node ports come from the values; labels,
// placement and the other modules are fixed.
YAML::Node CloudCoreBlock(const HelmValues& v) {
  const CloudCore& c = v.cloud_core;
  YAML::Node n;
  n["replicaCount"] = c.replica_count;
  n["hostNetWork"] = c.host_net_work;
  n["image"] = Image(c.image, v.pull_secrets);
  n["securityContext"]["privileged"] = true;
  n["labels"] = Labels("kubeedge", "cloudcore");
  n["annotations"] = EmptyMap();
  n["affinity"] = NodeAffinity(kEdgeLabel, "DoesNotExist");
  n["tolerations"] = EmptySeq();
  n["nodeSelector"] = EmptyMap();
  n["resources"] = ResourcesNode(c.resources);

  YAML::Node hub;
  YAML::Node addresses = EmptySeq();
  for (const std::string& a : c.cloud_hub_advertise_address) addresses.push_back(Text(a));
  // Keeps the list at one entry when no address is set, where the loop alone would leave [].
  if (c.cloud_hub_advertise_address.empty()) addresses.push_back(Text(""));
  hub["advertiseAddress"] = addresses;
  YAML::Node dns = EmptySeq();
  dns.push_back(Text(""));
  hub["dnsNames"] = dns;
  hub["nodeLimit"] = c.cloud_hub_node_limit;
  hub["websocket"] = Enabled(c.cloud_hub_web_socket_enable);
  // Written key by key and not through Enabled, because the stream limit sits beside the flag in
  // the same map.
  hub["quic"]["enable"] = c.cloud_hub_quic_enable;
  hub["quic"]["maxIncomingStreams"] = c.cloud_hub_quic_max_incoming_streams;
  hub["https"] = Enabled(true);
  n["modules"]["cloudHub"] = hub;
  // These modules are on in every rendering; HelmValues has no switch for them.
  for (const char* module : {"cloudStream", "dynamicController", "router", "taskManager"}) {
    n["modules"][module] = Enabled(true);
  }

  YAML::Node service;
  service["enable"] = true;
  service["type"] = Text("NodePort");
  // Ports are copied as they stand, so one that was never set is written as 0.
  service["cloudhubNodePort"] = c.cloudhub_node_port;
  service["cloudhubQuicNodePort"] = c.cloudhub_quic_node_port;
  service["cloudhubHttpsNodePort"] = c.cloudhub_https_node_port;
  service["cloudstreamNodePort"] = c.cloudstream_node_port;
  service["tunnelNodePort"] = c.tunnel_node_port;
  service["annotations"] = EmptyMap();
  n["service"] = service;
  return n;
}

// Only the image, pull secrets and sizes vary; mode, framework and host networking are the same
// for each unit.
YAML::Node IPTablesManagerBlock(const HelmValues& v) {
  YAML::Node n;
  n["enable"] = true;
  n["mode"] = Text("external");
  n["framework"] = Text("legacy");
  n["hostNetWork"] = true;
  YAML::Node image;
  image["repository"] = Text(v.ip_tables_manager.image.repository);
  // Stays fixed whatever repository the component's image names; the tag below is the one taken
  // from the values.
  image["nftRepository"] = Text("kubeedge/iptables-manager-nft");
  image["tag"] = Text(v.ip_tables_manager.image.tag);
  image["pullPolicy"] = Text("IfNotPresent");
  image["pullSecrets"] = PullSecrets(v.pull_secrets);
  n["image"] = image;
  YAML::Node caps = EmptySeq();
  caps.push_back(Text("NET_ADMIN"));
  caps.push_back(Text("NET_RAW"));
  n["securityContext"]["capabilities"]["add"] = caps;
  n["labels"] = Labels("iptables-manager", "iptables-manager");
  // Affinity and tolerations work as a pair: the first restricts the pod to control-plane nodes,
  // the second lets it past the NoSchedule taints such nodes usually carry, under either key.
  n["affinity"] = NodeAffinity("node-role.kubernetes.io/control-plane", "Exists");
  YAML::Node tolerations = EmptySeq();
  tolerations.push_back(Toleration("node-role.kubernetes.io/master"));
  tolerations.push_back(Toleration("node-role.kubernetes.io/control-plane"));
  n["tolerations"] = tolerations;
  n["nodeSelector"] = EmptyMap();
  n["resources"] = ResourcesNode(v.ip_tables_manager.resources);
  return n;
}

YAML::Node ControllerManagerBlock(const HelmValues& v) {
  YAML::Node n;
  n["enable"] = true;
  n["image"] = Image(v.stewel.image, v.pull_secrets);
  n["labels"] = Labels("stewel", "stewel");
  n["affinity"] = NodeAffinity(kEdgeLabel, "DoesNotExist");
  n["tolerations"] = EmptySeq();
  n["nodeSelector"] = EmptyMap();
  n["resources"] = ResourcesNode(v.stewel.resources);
  return n;
}

// Written as disabled, yet with image and sizes filled in, so the policy's admission sizes do
// reach the document.
YAML::Node AdmissionBlock(const HelmValues& v) {
  YAML::Node n;
  n["enable"] = false;
  n["replicaCount"] = 1;
  n["certsSecretName"] = Text("kubeedge-admission-secret");
  n["image"] = Image(v.admission.image, v.pull_secrets);
  n["labels"] = Labels("kubeedge-admission", "kubeedge-admission");
  // Spelled so in the chart's values this was written for.
  n["annoations"] = EmptyMap();
  n["affinity"] = NodeAffinity(kEdgeLabel, "DoesNotExist");
  n["tolerations"] = EmptySeq();
  n["nodeSelector"] = EmptyMap();
  n["resources"] = ResourcesNode(v.admission.resources);
  return n;
}

YAML::Node MosquittoBlock(const HelmValues& v) {
  YAML::Node n;
  n["enable"] = v.mqtt.enable;
  n["image"] = Image(v.mqtt.image, v.pull_secrets);
  n["labels"] = Labels("eclipse-mosquitto", "eclipse-mosquitto");
  n["annotations"] = EmptyMap();
  // The affinity demands an edge node and the toleration below admits the pod to one tainted with
  // the same key. Without the toleration, a tainted edge node would refuse it.
  n["affinity"] = NodeAffinity(kEdgeLabel, "Exists");
  YAML::Node tolerations = EmptySeq();
  tolerations.push_back(Toleration(kEdgeLabel));
  n["tolerations"] = tolerations;
  n["resources"] = ResourcesNode(v.mqtt.resources);
  return n;
}

}  // namespace

// Everything not set here keeps the zero, false or empty value of its member initializer. The node
// limit, for example, is 0 until FullCloudCoreResourceValues runs, and images and ports must
// likewise be filled in by the caller.
HelmValues NewDefaultHelmValues() {
  HelmValues v;
  v.cloud_core.replica_count = 1;
  v.mqtt.enable = true;
  return v;
}

// Sections appear in the order they are assigned, because yaml-cpp keeps a map's insertion order;
// the same values therefore give the same text.
std::string GetValuesYAML(const HelmValues& values) {
  YAML::Node root;
  root["global"]["imageRegistry"] = Text(values.registry);
  root["cloudCore"] = CloudCoreBlock(values);
  root["iptablesManager"] = IPTablesManagerBlock(values);
  root["controllerManager"] = ControllerManagerBlock(values);
  root["admission"] = AdmissionBlock(values);
  root["mosquitto"] = MosquittoBlock(values);
  return types::EmitValues(root);
}

}  // namespace vorn::stewel::edgeunit::installer::cloudcore::values
