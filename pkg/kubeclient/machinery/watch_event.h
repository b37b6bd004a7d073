// One event of a watch stream: its type and the object it carries.
#pragma once

#include <string>

#include "pkg/kubeclient/machinery/json.h"

namespace vorn::kubeclient::inline machinery {

struct WatchEvent {
  std::string type;  // ADDED, MODIFIED, DELETED, BOOKMARK, ERROR
  Json object;
};

}  // namespace vorn::kubeclient::machinery
