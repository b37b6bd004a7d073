// The configuration record of stewel.
#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "absl/status/status.h"
#include "pkg/domainobj/config/portune_config.h"

namespace vorn::domainobj::config {

struct Stewel {
  std::string metrics_address = "0";   // metricsAddress; "0" turns the metrics listener off
  std::string health_probe = ":8080";  // healthProbe
  EdgeUnit edgeunit_config;            // edgeunitConfig
};

struct StewelIntegration {
  KubeConfig kube;
  GRPCEndpoint quarn;
};

struct StewelConfig {
  Stewel manager;
  StewelIntegration integration;
  std::string namespace_name = std::string(kDefaultNamespace);  // namespace
};

StewelConfig NewDefaultStewelConfig();
absl::Status DecodeStewelConfig(std::string_view yaml, StewelConfig& config,
                                 std::vector<std::string>* unknown_keys = nullptr);
// The record as one line of flow-style YAML, for the start-up log.
std::string StewelConfigToYaml(const StewelConfig& config);

}  // namespace vorn::domainobj::config
