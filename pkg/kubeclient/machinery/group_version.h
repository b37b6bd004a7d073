// An API group and version, as paths and apiVersion fields name them, and
// a resource within them.
#pragma once

#include <string>

namespace vorn::kubeclient::inline machinery {

struct GroupVersion {
  std::string group;
  std::string version;
  // "v1" for the core group, "group/version" otherwise.
  std::string String() const { return group.empty() ? version : group + "/" + version; }
  friend bool operator==(const GroupVersion&, const GroupVersion&) = default;
};

struct GroupVersionResource {
  std::string group;
  std::string version;
  std::string resource;
  // "group/version, Resource=resource"
  std::string String() const { return group + "/" + version + ", Resource=" + resource; }
  friend bool operator==(const GroupVersionResource&, const GroupVersionResource&) = default;
};

}  // namespace vorn::kubeclient::machinery
