// Chart values built as a YAML tree and written out by the emitter, so no
// value of a unit can add or change keys of the chart.
#pragma once

#include <string>

#include <yaml-cpp/yaml.h>

#include "pkg/stewel/edgeunit/installer/types/resources.h"

namespace vorn::stewel::edgeunit::installer::types {

// A string value: written quoted when it would otherwise read as a number,
// a boolean or null.
YAML::Node Text(const std::string& value);

// {limits: {cpu, memory}, requests: {cpu, memory}}
YAML::Node ResourcesNode(const Resources& r);

// A required node affinity on one label: operator "Exists" or "DoesNotExist".
YAML::Node NodeAffinity(const std::string& label, const std::string& op);

YAML::Node EmptyMap();
YAML::Node EmptySeq();

// The YAML document of a tree built with the helpers above.
std::string EmitValues(const YAML::Node& root);

}  // namespace vorn::stewel::edgeunit::installer::types
