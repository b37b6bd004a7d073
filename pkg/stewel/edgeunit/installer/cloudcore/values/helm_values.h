// The values of KubeEdge's cloud-side chart, as the installer fills them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/stewel/edgeunit/installer/types/resources.h"

namespace vorn::stewel::edgeunit::installer::cloudcore::values {

using types::Resources;

struct ContainerImage {
  std::string repository;
  std::string tag;
  friend bool operator==(const ContainerImage&, const ContainerImage&) = default;
};

struct CloudCore {
  int32_t replica_count = 0;
  bool host_net_work = false;
  ContainerImage image;
  Resources resources;
  std::vector<std::string> cloud_hub_advertise_address;
  int32_t cloud_hub_node_limit = 0;
  bool cloud_hub_web_socket_enable = false;
  bool cloud_hub_quic_enable = false;
  int32_t cloud_hub_quic_max_incoming_streams = 0;
  int32_t cloudhub_node_port = 0;
  int32_t cloudhub_quic_node_port = 0;
  int32_t cloudhub_https_node_port = 0;
  int32_t cloudstream_node_port = 0;
  int32_t tunnel_node_port = 0;
  friend bool operator==(const CloudCore&, const CloudCore&) = default;
};

struct Component {
  ContainerImage image;
  Resources resources;
  friend bool operator==(const Component&, const Component&) = default;
};

struct Mqtt {
  bool enable = false;
  ContainerImage image;
  Resources resources;
  friend bool operator==(const Mqtt&, const Mqtt&) = default;
};

struct HelmValues {
  std::string registry;
  // Empty, or the one name "kubeedge-dockerconfig".
  std::vector<std::string> pull_secrets;
  CloudCore cloud_core;
  Component stewel;  // KubeEdge's controller manager
  Component ip_tables_manager;
  Component admission;
  Mqtt mqtt;
  friend bool operator==(const HelmValues&, const HelmValues&) = default;
};

// One cloud-core replica, no advertise address, MQTT broker on.
HelmValues NewDefaultHelmValues();

// The chart's values document.
std::string GetValuesYAML(const HelmValues& values);

}  // namespace vorn::stewel::edgeunit::installer::cloudcore::values
