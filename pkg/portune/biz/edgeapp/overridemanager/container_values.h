#pragma once

// The per-container values an override preview works on, for either API
// version's workload model.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::portune::biz::edgeapp::overridemanager {

template <class EnvVarT, class ResourceRequirementsT>
struct ContainerValueTypes {
  using TextList = std::vector<std::string>;
  using EnvList = std::vector<EnvVarT>;
  // Absent when the container has no requirements.
  using Resources = std::optional<ResourceRequirementsT>;
  // An entry of the command-and-args map ("command", "args").
  using NestedValue = std::variant<std::string, EnvList, TextList, Resources>;
  using Nested = std::map<std::string, NestedValue>;
  // Image text, env list, command or args, resources, or command and args.
  using Value = std::variant<std::string, EnvList, TextList, Resources, Nested>;
  // Keyed by container name.
  using Map = std::map<std::string, Value>;
};

// The name a value's kind prints as in type errors.
template <class Variant>
std::string ValueTypeName(const Variant& v) {
  static constexpr const char* kNames[] = {"text", "env list", "text list", "resource requirements", "nested map"};
  return kNames[v.index()];
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager
