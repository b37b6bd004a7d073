/*
 * Checks LocalMap's expiry, replacement, caching of null values, and loads that race or throw.
 * Expiry cases advance a hand-set clock instead of sleeping; the last two tests run on the real
 * steady clock.
 */
#include "pkg/utils/cache/local_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vorn::utils::cache {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  Clock AsClock() {
    // The closure keeps a pointer to this object, so the FakeClock must outlive the map that uses
    // it.
    return [this] { return now; };
  }
};

TEST(LocalMap, ExpiresStrictlyAfterTheInstant) {
  FakeClock clock;
  LocalMap<int> m(clock.AsClock());
  m.SetWithExpire("a", 1, 10s);
  // Zero and negative lifetimes both leave expired_at unset, so neither entry expires.
  m.SetWithExpire("forever", 2, 0s);
  m.SetWithExpire("negative", 3, -1s);
  clock.now += 10s;
  EXPECT_EQ(m.Get("a"), 1);
  clock.now += 1ns;
  EXPECT_EQ(m.Get("a"), std::nullopt);
  clock.now += std::chrono::hours(1000);
  EXPECT_EQ(m.Get("forever"), 2);
  EXPECT_EQ(m.Get("negative"), 3);
  EXPECT_EQ(m.Get("unknown"), std::nullopt);
}

TEST(LocalMap, ReplacesValueAndExpiry) {
  FakeClock clock;
  LocalMap<int> m(clock.AsClock());
  m.SetWithExpire("a", 1, 1s);
  // Replaces the whole entry, so the 1s expiry of the first write no longer applies at 5s.
  m.SetWithExpire("a", 2, 0s);
  clock.now += 5s;
  EXPECT_EQ(m.Get("a"), 2);
  m.Delete("a");
  EXPECT_EQ(m.Get("a"), std::nullopt);
}

TEST(LocalMap, EmptyLoadedValueIsCachedUntilExpiry) {
  FakeClock clock;
  LocalMap<std::shared_ptr<int>> m(clock.AsClock());
  int loads = 0;
  auto loader = [&] {
    ++loads;
    return std::shared_ptr<int>();
  };
  EXPECT_EQ(m.GetWithRT("k", loader, 10min), nullptr);
  EXPECT_EQ(m.GetWithRT("k", loader, 10min), nullptr);
  // Tells a cached null pointer from a miss, which would be nullopt.
  ASSERT_TRUE(m.Get("k").has_value());
  EXPECT_EQ(loads, 1);
  clock.now += 11min;
  m.GetWithRT("k", loader, 10min);
  EXPECT_EQ(loads, 2);
}

TEST(LocalMap, ConcurrentMissesLoadOnce) {
  LocalMap<int> m;
  std::atomic<int> loads{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<int> got(10);
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      got[i] = m.GetWithRT("key", [&] {
        ++loads;
        // Holds the load open so that other threads miss and queue on load_mu_; their second
        // lookup then hits.
        std::this_thread::sleep_for(20ms);
        return 42;
      }, 10min);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  for (int v : got) EXPECT_EQ(v, 42);
}

TEST(LocalMap, ThrowingLoaderStoresNothingAndReleasesTheLock) {
  LocalMap<int> m;
  EXPECT_THROW(m.GetWithRT("k", []() -> int { throw std::runtime_error("x"); }, 1min), std::runtime_error);
  EXPECT_EQ(m.Get("k"), std::nullopt);
  // Reaches its loader only because unwinding released load_mu_.
  EXPECT_EQ(m.GetWithRT("k", [] { return 7; }, 1min), 7);
}

}  // namespace
}  // namespace vorn::utils::cache
