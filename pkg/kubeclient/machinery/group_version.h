// An API group and version, as paths and apiVersion fields name them.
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

}  // namespace vorn::kubeclient::machinery
