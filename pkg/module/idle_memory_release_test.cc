/*
 * Feeds the policy chosen CPU times and free byte counts, which tests the release rule without
 * threads or waiting, then checks on the real allocator that a release lowers its free byte count.
 */
#include "pkg/module/idle_memory_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace vorn::module {
namespace {

using std::chrono::milliseconds;

TEST(IdleReleasePolicy, ReleasesOnlyAfterIdleTicksInARowWithEnoughFree) {
  // These options put the idle limit at 50 ms of CPU per tick and the least free memory at 4 MiB.
  const IdleReleaseOptions options{.tick = milliseconds(1000), .idle_cpu_share = 0.05, .idle_ticks = 2,
                                   .min_free_bytes = 4 << 20};
  struct Step {
    milliseconds cpu;
    size_t free_bytes;
    bool release;
  };
  // The 50 ms step sits exactly on the limit and counts as busy. In the last two cases the count
  // stays full while too little is free, so the tick that finds 8 or 6 MiB releases at once.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"busy never releases", {{milliseconds(900), 64 << 20, false}, {milliseconds(400), 64 << 20, false}}},
      {"second idle tick releases", {{milliseconds(1), 64 << 20, false}, {milliseconds(1), 64 << 20, true}}},
      {"a busy tick starts the count again",
       {{milliseconds(1), 64 << 20, false},
        {milliseconds(50), 64 << 20, false},
        {milliseconds(1), 64 << 20, false},
        {milliseconds(1), 64 << 20, true}}},
      {"little free memory is left alone",
       {{milliseconds(1), 1 << 20, false}, {milliseconds(1), 1 << 20, false}, {milliseconds(1), 8 << 20, true}}},
      {"still idle releases what freed since", {{milliseconds(0), 8 << 20, false}, {milliseconds(0), 8 << 20, true},
                                                {milliseconds(0), 0, false}, {milliseconds(0), 6 << 20, true}}},
  };
  for (const auto& tc : cases) {
    // The idle count carries over from tick to tick, so each case needs a fresh policy.
    IdleReleasePolicy policy(options);
    for (size_t i = 0; i < tc.steps.size(); ++i) {
      const auto& step = tc.steps[i];
      EXPECT_EQ(policy.Tick(step.cpu, step.free_bytes), step.release) << tc.name << ", tick " << i;
    }
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VORN_UNDER_ASAN 1
#endif

TEST(AllocatorFreeMemory, ReleaseGivesBackWhatALargeBlockLeftFree) {
#ifdef VORN_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer serves every allocation itself: tcmalloc holds no freed block to give back";
#endif
  constexpr size_t kBlock = size_t{64} << 20;
  {
    auto block = std::make_unique<char[]>(kBlock);
    // Writing the block makes the system back its pages with real memory before the scope frees
    // it.
    std::memset(block.get(), 1, kBlock);
  }
  const size_t before = AllocatorFreeBytes();
  // Half the block, 32 MiB, is the margin here and below, since the allocator need not keep or
  // return exactly 64 MiB.
  ASSERT_GE(before, kBlock / 2);
  ReleaseAllocatorFreeMemory();
  EXPECT_LT(AllocatorFreeBytes(), before - kBlock / 2);
}

}  // namespace
}  // namespace vorn::module
