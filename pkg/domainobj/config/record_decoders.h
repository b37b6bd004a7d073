// Decoders of the configuration blocks both programs share.
#pragma once

#include <yaml-cpp/yaml.h>

#include "pkg/domainobj/config/portune_config.h"
#include "pkg/domainobj/config/yaml_decoder.h"

namespace vorn::domainobj::config {

void DecodeEdgeUnit(YamlDecoder& d, const YAML::Node& n, EdgeUnit& e);
void DecodeEndpoint(YamlDecoder& d, const YAML::Node& n, GRPCEndpoint& e);
void DecodeKube(YamlDecoder& d, const YAML::Node& n, KubeConfig& k);

}  // namespace vorn::domainobj::config
