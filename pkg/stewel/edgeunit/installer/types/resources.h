// The resource block both installers write into their chart values.
#pragma once

#include <string>

namespace vorn::stewel::edgeunit::installer::types {

// Kubernetes quantities as text ("400m", "256Mi").
struct Resources {
  std::string limits_cpu;
  std::string limits_memory;
  std::string requests_cpu;
  std::string requests_memory;
  friend bool operator==(const Resources&, const Resources&) = default;
};

}  // namespace vorn::stewel::edgeunit::installer::types
