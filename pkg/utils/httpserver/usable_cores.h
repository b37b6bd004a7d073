// How many cores this process may run on: its affinity mask, which a
// container's cpuset or taskset narrows, not all the machine has.
#pragma once

namespace vorn::utils::httpserver {

// At least 1.
int UsableCores();

}  // namespace vorn::utils::httpserver
