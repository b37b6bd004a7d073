// Type identifiers of the custom resources written through the
// container-management product: group, version and resource or kind.
#pragma once

#include <string>

#include "pkg/kubeclient/machinery/group_version.h"

namespace vorn::integration::crds {

using GroupVersionResource = kubeclient::GroupVersionResource;

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;
  // "group/version", the object's apiVersion.
  std::string APIVersion() const;
  friend bool operator==(const GroupVersionKind&, const GroupVersionKind&) = default;
};

}  // namespace vorn::integration::crds
