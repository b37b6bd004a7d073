/*
 * Turns the YAML text of one dynamic property into a map from KubeEdge version to its chart and
 * broker versions. The getter supplies the text, the depth-limited loader builds the node tree,
 * and the decoder walks it. Errors inside the walk are thrown and caught in the same function, so
 * callers see only a status.
 */
#include "pkg/integration/dynamicproperties/kubeedge_version_mapper.h"

#include <yaml-cpp/yaml.h>

#include "absl/strings/str_cat.h"
#include "pkg/integration/dynamicproperties/dynamic_properties.h"
#include "pkg/utils/depthlimit/yaml_load.h"

namespace vorn::integration::dynamicproperties {
namespace {

// Carries a wrong shape out of the nested loops; it never leaves the decoder.
struct DecodeError {
  std::string message;
};

// Returns a scalar as written, so 1.20 stays "1.20" and is not shortened to 1.2 as a number would
// be. Marks count lines from 0, hence the added 1 in the message.
std::string Text(const YAML::Node& n) {
  if (n.IsNull()) return "";
  if (!n.IsScalar()) throw DecodeError{absl::StrCat("line ", n.Mark().line + 1, ": cannot unmarshal into string")};
  return n.Scalar();
}

}  // namespace

absl::StatusOr<KubeEdgeVersionMapper> DecodeKubeEdgeVersionMapper(const std::string& text) {
  KubeEdgeVersionMapper mapper;
  YAML::Node root;
  if (auto err = utils::depthlimit::LoadYaml(text, &root)) {
    return absl::InvalidArgumentError(absl::StrCat("failed to unmarshal data to KubeEdgeVersionMapper: ", err->what()));
  }
  try {
    // Empty text loads as a null root, which means no versions and not an error.
    if (root.IsNull()) return mapper;
    if (!root.IsMap()) throw DecodeError{"cannot unmarshal into KubeEdgeVersionMapper"};
    for (const auto& kv : root) {
      MappedVersions versions;
      const YAML::Node& v = kv.second;
      if (v.IsMap()) {
        for (const auto& field : v) {
          const std::string name = Text(field.first);
          if (name == "chartVersion") versions.chart_version = Text(field.second);
          else if (name == "mosquitto") versions.mosquitto = Text(field.second);
        }
      } else if (!v.IsNull()) {
        throw DecodeError{absl::StrCat("line ", v.Mark().line + 1, ": cannot unmarshal into MappedVersions")};
      }
      // A version with a null value is kept with empty fields. Should two keys have the same text,
      // the later one replaces the earlier.
      mapper[Text(kv.first)] = std::move(versions);
    }
  } catch (const YAML::Exception& e) {
    return absl::InvalidArgumentError(absl::StrCat("failed to unmarshal data to KubeEdgeVersionMapper: ", e.what()));
  } catch (const DecodeError& e) {
    return absl::InvalidArgumentError(
        absl::StrCat("failed to unmarshal data to KubeEdgeVersionMapper: yaml: unmarshal errors:\n  ", e.message));
  }
  return mapper;
}

absl::StatusOr<KubeEdgeVersionMapper> GetKubeEdgeVersionMapper(const DynamicDataGetter& get) {
  const std::string key(kKubeEdgeVersionMapperKey);
  // Calling an empty std::function would throw, so a missing getter is answered with a status
  // instead.
  absl::StatusOr<std::string> text = get ? get(key) : absl::StatusOr<std::string>(NotInitialisedError());
  if (!text.ok()) return text.status();
  return DecodeKubeEdgeVersionMapper(*text);
}

}  // namespace vorn::integration::dynamicproperties
