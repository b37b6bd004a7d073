#include "pkg/utils/httpserver/worker_pool.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/utils/httpserver/idle_thread_hook.h"

namespace vorn::utils::httpserver {
namespace {

using namespace std::chrono_literals;

// The threads that ran the hook, in order.
std::mutex hooked_mu;
std::vector<std::thread::id> hooked;

void RecordHook() {
  std::lock_guard lock(hooked_mu);
  hooked.push_back(std::this_thread::get_id());
}

std::vector<std::thread::id> Hooked() {
  std::lock_guard lock(hooked_mu);
  return hooked;
}

class IdleThreadHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(hooked_mu);
      hooked.clear();
    }
    SetIdleThreadHook(&RecordHook);
  }
  void TearDown() override { SetIdleThreadHook(nullptr); }
};

// Tasks queued behind a running one run back to back without the hook; the
// thread runs it once it has nothing left to do, and again after its next
// task.
TEST_F(IdleThreadHookTest, RunsOnTheWorkerWhenItSleepsNotBetweenQueuedTasks) {
  WorkerPool pool({.threads = 1, .max_threads = 1, .max_queued = 8});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<std::thread::id> worker;
  ASSERT_TRUE(pool.Submit([&, released] {
    worker.set_value(std::this_thread::get_id());
    released.wait();
  }));
  const std::thread::id worker_id = worker.get_future().get();
  std::vector<std::vector<std::thread::id>> seen_by_queued(4);
  for (auto& seen : seen_by_queued) {
    ASSERT_TRUE(pool.Submit([&seen] {
      seen = Hooked();
      std::this_thread::sleep_for(2 * kIdleThreadHookAfter);  // a long task is not idleness
    }));
  }
  release.set_value();
  pool.WaitIdle();
  for (const auto& seen : seen_by_queued) EXPECT_TRUE(seen.empty());

  for (int i = 0; i < 1000 && Hooked().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Hooked(), std::vector<std::thread::id>{worker_id});

  ASSERT_TRUE(pool.Submit([] {}));
  pool.WaitIdle();
  for (int i = 0; i < 1000 && Hooked().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Hooked(), (std::vector<std::thread::id>{worker_id, worker_id}));
}

}  // namespace
}  // namespace vorn::utils::httpserver
