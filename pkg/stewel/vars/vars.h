// Process-wide values of stewel set during start-up and read afterwards.
#pragma once

#include <string>

namespace vorn::stewel::vars {

// The product namespace: set from the configuration before the integrations
// start; "vorn-system" until then.
std::string VornNamespace();
void SetVornNamespace(std::string ns);

}  // namespace vorn::stewel::vars
