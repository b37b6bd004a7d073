/*
 * Samples the process's CPU time once per tick and, after enough quiet ticks in a row, has
 * tcmalloc return its free pages to the system. IdleReleasePolicy holds only the count and the
 * decision; the thread of IdleMemoryRelease does the timing, measuring and releasing.
 */
#include "pkg/module/idle_memory_release.h"

#include <gperftools/malloc_extension.h>

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "glog/logging.h"

namespace vorn::module {
namespace {

std::chrono::nanoseconds ProcessCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

bool IdleReleasePolicy::Tick(std::chrono::nanoseconds cpu_used, size_t free_bytes) {
  // With the defaults this is 1000 ms * 0.05 = 50 ms; using exactly that much already counts as
  // busy.
  const auto idle_limit = std::chrono::duration<double, std::nano>(options_.tick) * options_.idle_cpu_share;
  if (cpu_used >= idle_limit) {
    idle_in_a_row_ = 0;
    return false;
  }
  // The count stops at the limit, so it cannot overflow. A release does not reset it: while the
  // process stays idle, a later tick releases again once enough is free.
  if (idle_in_a_row_ < options_.idle_ticks) ++idle_in_a_row_;
  return idle_in_a_row_ >= options_.idle_ticks && free_bytes >= options_.min_free_bytes;
}

size_t AllocatorFreeBytes() {
  size_t bytes = 0;
  if (!MallocExtension::instance()->GetNumericProperty("tcmalloc.pageheap_free_bytes", &bytes)) return 0;
  return bytes;
}

void ReleaseAllocatorFreeMemory() { MallocExtension::instance()->ReleaseFreeMemory(); }

void ReleaseThreadCache() { MallocExtension::instance()->MarkThreadTemporarilyIdle(); }

void LimitThreadCaches(size_t bytes) {
  if (!MallocExtension::instance()->SetNumericProperty("tcmalloc.max_total_thread_cache_bytes", bytes)) {
    LOG(WARNING) << "the allocator takes no bound for its thread caches";
  }
}

IdleMemoryRelease::IdleMemoryRelease(const IdleReleaseOptions& options)
    : task_([options](std::stop_token stop) {
        IdleReleasePolicy policy(options);
        std::mutex mu;
        std::condition_variable_any cv;
        auto cpu = ProcessCpuTime();
        for (;;) {
          {
            std::unique_lock lock(mu);
            // The predicate is constant false, so the wait ends only by timeout or stop and
            // returns false for both; stop_requested tells them apart.
            if (cv.wait_for(lock, stop, options.tick, [] { return false; }) || stop.stop_requested()) return;
          }
          const auto now = ProcessCpuTime();
          const size_t free_bytes = AllocatorFreeBytes();
          if (policy.Tick(now - cpu, free_bytes)) {
            ReleaseAllocatorFreeMemory();
            VLOG(2) << "released " << free_bytes / (1 << 20) << " MiB of free memory held by the allocator";
          }
          // The reading was taken before the release, so the CPU the release uses counts towards
          // the next tick.
          cpu = now;
        }
      }) {}

}  // namespace vorn::module
