#include "pkg/controller/work_queue.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorn::controller {
namespace {

using kubeclient::FakeClock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Waits (real time, bounded) until the queue holds n ready keys.
bool WaitForLen(WorkQueue& q, int n) {
  for (int i = 0; i < 2000; ++i) {
    if (q.Len() >= n) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

TEST(WorkQueue, DeduplicatesAndRequeuesKeysAddedWhileBusy) {
  WorkQueue q;
  q.Add("a");
  q.Add("b");
  q.Add("a");
  EXPECT_EQ(q.Len(), 2);

  auto first = q.Get();
  ASSERT_EQ(first, "a");
  // Added while busy: not handed to a second worker, but once more after Done.
  q.Add("a");
  q.Add("a");
  EXPECT_EQ(q.Len(), 1);
  EXPECT_EQ(q.Get(), "b");
  EXPECT_EQ(q.Len(), 0);
  q.Done("a");
  EXPECT_EQ(q.Len(), 1);
  EXPECT_EQ(q.Get(), "a");
  q.Done("a");
  q.Done("b");
  EXPECT_EQ(q.Len(), 0);

  // Keys still queued at the end are not handed out.
  q.Add("d");
  q.ShutDown();
  q.Add("c");
  EXPECT_EQ(q.Get(), std::nullopt);
}

TEST(WorkQueue, DelayedKeysWaitForTheClockAndKeepTheEarlierTime) {
  auto clock = std::make_shared<FakeClock>();
  WorkQueue q({.clock = clock});
  q.AddAfter("late", seconds(60));
  q.AddAfter("soon", seconds(30));
  q.AddAfter("late", seconds(90));  // later than its pending time: ignored
  q.AddAfter("now", seconds(0));
  EXPECT_EQ(q.Len(), 1);
  EXPECT_EQ(q.Waiting(), 2);

  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(seconds(29));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(q.Len(), 1);
  clock->Advance(seconds(1));
  ASSERT_TRUE(WaitForLen(q, 2));
  clock->Advance(seconds(30));
  ASSERT_TRUE(WaitForLen(q, 3));
  EXPECT_EQ(q.Get(), "now");
  EXPECT_EQ(q.Get(), "soon");
  EXPECT_EQ(q.Get(), "late");

  // An earlier key added while the waiter sleeps for a later one wakes it.
  q.AddAfter("x", seconds(600));
  ASSERT_TRUE(clock->WaitForSleepers(1));
  q.AddAfter("y", seconds(5));
  clock->Advance(seconds(5));
  ASSERT_TRUE(WaitForLen(q, 1));
  EXPECT_EQ(q.Get(), "y");
}

TEST(WorkQueue, RateLimitedDelayDoublesUntilForget) {
  auto clock = std::make_shared<FakeClock>();
  WorkQueue q({.clock = clock, .base_delay = seconds(1), .max_delay = seconds(4)});
  struct Case {
    seconds expected_delay;
  };
  for (Case c : {Case{seconds(1)}, Case{seconds(2)}, Case{seconds(4)}, Case{seconds(4)}}) {
    q.AddRateLimited("k");
    ASSERT_TRUE(clock->WaitForSleepers(1));
    clock->Advance(c.expected_delay - milliseconds(1));
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(q.Len(), 0) << c.expected_delay.count();
    clock->Advance(milliseconds(1));
    ASSERT_TRUE(WaitForLen(q, 1)) << c.expected_delay.count();
    ASSERT_EQ(q.Get(), "k");
    q.Done("k");
  }
  EXPECT_EQ(q.NumRequeues("k"), 4);
  q.Forget("k");
  EXPECT_EQ(q.NumRequeues("k"), 0);
}

// A controller may pace its retries with a rate limiter of its own; an event
// that hands a key out while it waits does not count as a retry.
TEST(WorkQueue, OwnRateLimiterAndAWaitingKeyKeepsIt) {
  auto clock = std::make_shared<FakeClock>();
  WorkQueue q({.clock = clock, .rate_limiter = std::make_shared<FastSlowRateLimiter>(seconds(10), seconds(20), 1)});
  q.AddRateLimited("k");
  q.Add("k");
  ASSERT_EQ(q.Get(), "k");
  q.AddRateLimited("k");
  q.Done("k");
  EXPECT_EQ(q.NumRequeues("k"), 1);

  struct Case {
    seconds expected_delay;
  };
  for (Case c : {Case{seconds(10)}, Case{seconds(20)}}) {
    ASSERT_TRUE(clock->WaitForSleepers(1));
    clock->Advance(c.expected_delay - milliseconds(1));
    EXPECT_TRUE(q.IsWaiting("k")) << c.expected_delay.count();
    clock->Advance(milliseconds(1));
    ASSERT_TRUE(WaitForLen(q, 1)) << c.expected_delay.count();
    EXPECT_FALSE(q.IsWaiting("k"));
    ASSERT_EQ(q.Get(), "k");
    q.AddRateLimited("k");
    q.Done("k");
  }
}

TEST(RateLimiter, FastThenSlowUntilForget) {
  FastSlowRateLimiter limiter(seconds(5), seconds(30), 2);
  for (auto want : {seconds(5), seconds(5), seconds(30), seconds(30)}) EXPECT_EQ(limiter.When("k"), want);
  EXPECT_EQ(limiter.When("other"), seconds(5));
  EXPECT_EQ(limiter.NumRequeues("k"), 4);
  limiter.Forget("k");
  EXPECT_EQ(limiter.NumRequeues("k"), 0);
  EXPECT_EQ(limiter.When("k"), seconds(5));
}

}  // namespace
}  // namespace vorn::controller
