/*
 * Counts the cores in the affinity mask and, if that cannot be read, asks the standard library,
 * which may answer 0.
 */
#include "pkg/utils/httpserver/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace vorn::utils::httpserver {

int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace vorn::utils::httpserver
