// Which chart and MQTT broker image go with each installable KubeEdge version.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace vorn::integration::dynamicproperties {

inline constexpr std::string_view kKubeEdgeVersionMapperKey = "kubeedgeVersionMapper";

struct MappedVersions {
  std::string chart_version;  // chartVersion
  std::string mosquitto;      // the broker's image tag
  friend bool operator==(const MappedVersions&, const MappedVersions&) = default;
};

// KubeEdge version, written as in an edge unit's spec → its versions.
using KubeEdgeVersionMapper = std::map<std::string, MappedVersions>;

// Empty text gives an empty map.
absl::StatusOr<KubeEdgeVersionMapper> DecodeKubeEdgeVersionMapper(const std::string& text);

// Reads a key of the dynamic properties; a missing ConfigMap or key is "".
using DynamicDataGetter = std::function<absl::StatusOr<std::string>(const std::string& key)>;

// The mapper from the dynamic properties `get` reads; NotInitialisedError
// without one.
absl::StatusOr<KubeEdgeVersionMapper> GetKubeEdgeVersionMapper(const DynamicDataGetter& get);

}  // namespace vorn::integration::dynamicproperties
