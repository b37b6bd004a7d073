/*
 * Builds the default stewel configuration, decodes YAML over it and writes it back as YAML. It
 * relies on the shared block decoders for edgeunitConfig, kube and quarn, and on YamlDecoder to
 * collect errors and unknown keys. Absent keys keep what the record held before, so the defaults
 * have to be in place before decoding starts.
 */
#include "pkg/domainobj/config/stewel_config.h"

#include <yaml-cpp/yaml.h>

#include "pkg/domainobj/config/record_decoders.h"

namespace vorn::domainobj::config {

using Y = YamlDecoder;

// All four edgeunit repos get a value here, whereas the portune defaults leave the vorn chart and
// image repos empty. The image repos share one registry, giving "registry-mirror.vorn.io/kubeedge"
// and "registry-mirror.vorn.io/vorn".
StewelConfig NewDefaultStewelConfig() {
  StewelConfig c;
  c.manager.edgeunit_config.kubeedge_helm_repo = "addon";
  c.manager.edgeunit_config.kubeedge_image_repo = std::string(kDefaultImageRegistry) + "/kubeedge";
  c.manager.edgeunit_config.vorn_helm_repo = "addon";
  c.manager.edgeunit_config.vorn_image_repo = std::string(kDefaultImageRegistry) + "/vorn";
  c.integration.quarn.endpoint = std::string(kDefaultQuarnEndpoint);
  return c;
}

absl::Status DecodeStewelConfig(std::string_view yaml, StewelConfig& c, std::vector<std::string>* unknown_keys) {
  return DecodeYaml(yaml, "config.StewelConfig", [&](Y& d, const YAML::Node& top) {
    d.Record(d.Child(top, "manager"), "config.Stewel", [&](Y& d, const YAML::Node& m) {
      // Address checks only a numeric port after the last colon. The default "0" has no colon and
      // passes as it is, ":8080" passes with port 8080, and ":70000" is an error.
      d.Address(d.Child(m, "metricsAddress"), c.manager.metrics_address);
      d.Address(d.Child(m, "healthProbe"), c.manager.health_probe);
      DecodeEdgeUnit(d, d.Child(m, "edgeunitConfig"), c.manager.edgeunit_config);
    });
    d.Record(d.Child(top, "integration"), "config.StewelIntegration", [&](Y& d, const YAML::Node& i) {
      DecodeKube(d, d.Child(i, "kube"), c.integration.kube);
      DecodeEndpoint(d, d.Child(i, "quarn"), c.integration.quarn);
    });
    // The order of these reads does not show in the error text, since Result sorts the errors by
    // line.
    d.String(d.Child(top, "namespace"), c.namespace_name);
  }, unknown_keys);
}

// The keys repeat those read by DecodeStewelConfig and the shared decoders, so a renamed key must
// change in both places.
std::string StewelConfigToYaml(const StewelConfig& c) {
  YAML::Node root;
  root["manager"]["metricsAddress"] = c.manager.metrics_address;
  root["manager"]["healthProbe"] = c.manager.health_probe;
  const auto& e = c.manager.edgeunit_config;
  root["manager"]["edgeunitConfig"]["kubeedgeHelmRepo"] = e.kubeedge_helm_repo;
  root["manager"]["edgeunitConfig"]["kubeedgeImageRepo"] = e.kubeedge_image_repo;
  root["manager"]["edgeunitConfig"]["vornHelmRepo"] = e.vorn_helm_repo;
  root["manager"]["edgeunitConfig"]["vornImageRepo"] = e.vorn_image_repo;
  root["integration"]["kube"]["kubeconfig"] = c.integration.kube.kubeconfig;
  root["integration"]["kube"]["master"] = c.integration.kube.master;
  root["integration"]["kube"]["requestTimeout"] = c.integration.kube.request_timeout;
  root["integration"]["quarn"]["endpoint"] = c.integration.quarn.endpoint;
  root["integration"]["quarn"]["callTimeout"] = c.integration.quarn.call_timeout;
  root["namespace"] = c.namespace_name;
  YAML::Emitter out;
  out << YAML::Flow << root;
  return out.c_str();
}

}  // namespace vorn::domainobj::config
