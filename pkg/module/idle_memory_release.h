// Gives the system back the free memory the allocator kept after a burst of
// work, once the process has been idle for a moment. What the program caches
// is left as it is: only pages the allocator holds free are released.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

namespace vorn::module {

struct IdleReleaseOptions {
  std::chrono::milliseconds tick{1000};
  // A tick is idle when the process used less CPU than this share of a core.
  double idle_cpu_share = 0.05;
  // Idle ticks in a row before releasing: a pause between requests under
  // load is not idleness, and pages released then would be faulted in again.
  int idle_ticks = 2;
  // Less free memory than this is not worth the system calls.
  size_t min_free_bytes = size_t{1} << 20;
};

// The decision, tick by tick, from the CPU time the process used during the
// tick and the allocator's free bytes at its end.
class IdleReleasePolicy {
 public:
  explicit IdleReleasePolicy(const IdleReleaseOptions& options) : options_(options) {}
  // True when the free memory should be released now.
  bool Tick(std::chrono::nanoseconds cpu_used, size_t free_bytes);

 private:
  IdleReleaseOptions options_;
  int idle_in_a_row_ = 0;
};

// The bytes the allocator holds in free, mapped pages; 0 when the allocator
// does not say.
size_t AllocatorFreeBytes();
// Returns the allocator's free pages to the system.
void ReleaseAllocatorFreeMemory();
// Hands what the calling thread's cache holds back to the allocator's shared
// free lists, for a thread about to sleep; the cache refills when it works.
void ReleaseThreadCache();
// Bounds what the threads' caches hold together. Freed memory that stays in
// them, and moves from them to the allocator's shared lists in whole batches,
// is kept from the system after the load that freed it; small caches give
// their objects back to the pages they came from as they go.
void LimitThreadCaches(size_t bytes);

// Runs the policy on a thread of its own until destroyed.
class IdleMemoryRelease {
 public:
  explicit IdleMemoryRelease(const IdleReleaseOptions& options = {});

 private:
  std::jthread task_;
};

}  // namespace vorn::module
