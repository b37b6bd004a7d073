/*
 * Builds tasks of numbered items, runs them through ExecuteTask with item functions that sleep,
 * count, fail or throw, and checks the order, the counts and the error texts that come back. In
 * two tests the responses go on to GetBatchResourceResults, which tallies successes and failures
 * and lists the failed items. The last test leaves tasks aside: it hands Audit a copy of a call
 * context and reads the result through the first context, since both hold a pointer to one record.
 */
#include "pkg/portune/biz/batchtask/task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "pkg/portune/biz/batchtask/audit.h"
#include "pkg/portune/biz/batchtask/results.h"

namespace vorn::portune::biz::batchtask {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ids count from zero, so Requests(3) gives item-0, item-1 and item-2, and a test can read an
// item's position back from the text after the five characters of "item-".
std::vector<TaskRequest> Requests(int n) {
  std::vector<TaskRequest> out;
  for (int i = 0; i < n; ++i) out.push_back(TaskRequest{.id = "item-" + std::to_string(i), .data = {}});
  return out;
}

std::vector<std::string> IDs(const std::vector<TaskResponse>& responses) {
  std::vector<std::string> out;
  for (const auto& r : responses) out.push_back(r.id);
  return out;
}

TEST(BatchTaskTest, SegmentsRunSideBySideAndResultsKeepRequestOrder) {
  // The item function runs on several threads at once, so the map is written under this lock. The
  // loop further down reads it without the lock, because ExecuteTask returns after its segments
  // have ended.
  std::mutex mu;
  std::map<std::thread::id, std::vector<std::string>> by_thread;
  Task task{.task_requests = Requests(25),
            .do_func =
                [&](const TaskRequest& r) {
                  const int index = std::stoi(r.id.substr(5));
                  // Later segments finish first.
                  std::this_thread::sleep_for(std::chrono::milliseconds(index < 10 ? 30 : index < 20 ? 15 : 0));
                  {
                    std::lock_guard lock(mu);
                    by_thread[std::this_thread::get_id()].push_back(r.id);
                  }
                  return TaskResponse{.id = r.id, .error = {}, .data = {}};
                },
            .segment_size = 10};
  auto got = task.ExecuteTask();
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(IDs(*got), IDs([] {
              std::vector<TaskResponse> want;
              for (auto& r : Requests(25)) want.push_back(TaskResponse{.id = r.id, .error = {}, .data = {}});
              return want;
            }()));
  // Three segments of 10, 10 and 5 items, each on one thread in item order.
  std::multiset<size_t> sizes;
  // The map is ordered by thread id, not by segment, so a segment's place is derived from its
  // first item: 0, 10 or 20, hence the check for a multiple of 10.
  for (const auto& [thread, ids] : by_thread) {
    sizes.insert(ids.size());
    const int first = std::stoi(ids.front().substr(5));
    EXPECT_EQ(first % 10, 0);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], "item-" + std::to_string(first + i));
  }
  // A multiset iterates in ascending order, so the short last segment comes first.
  EXPECT_THAT(sizes, ElementsAre(5, 10, 10));
}

TEST(BatchTaskTest, AtMostOneHundredSegments) {
  // Atomic because up to 100 segment threads add to it at the same time.
  std::atomic<int> ran = 0;
  auto count = [&](const TaskRequest& r) {
    ++ran;
    return TaskResponse{.id = r.id, .error = {}, .data = {}};
  };
  // 1000 items in segments of 10 make exactly 100 segments, the largest number accepted.
  Task accepted{.task_requests = Requests(1000), .do_func = count, .segment_size = 10};
  auto got = accepted.ExecuteTask();
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ(got->size(), 1000u);
  EXPECT_EQ((*got)[999].id, "item-999");
  EXPECT_EQ(ran.load(), 1000);

  ran = 0;
  // The one extra item opens a 101st segment. The counter staying at 0 shows that the refusal
  // comes before any item runs.
  Task refused{.task_requests = Requests(1001), .do_func = count, .segment_size = 10};
  auto error = refused.ExecuteTask();
  EXPECT_EQ(error.status().message(), "max goruntine is 100");
  EXPECT_EQ(ran.load(), 0);
}

TEST(BatchTaskTest, PreconditionsInOrder) {
  auto ok = [](const TaskRequest& r) { return TaskResponse{.id = r.id, .error = {}, .data = {}}; };
  struct Case {
    Task task;
    std::string want;
  };
  // Where a task breaks several rules, the earliest check decides the text: the first case breaks
  // three and reports the absent list. The third shows that the segment size is checked even when
  // there are no items to cut.
  const Case cases[] = {
      {Task{.task_requests = std::nullopt, .do_func = nullptr, .segment_size = 0}, "taskRequest is nil"},
      {Task{.task_requests = Requests(1), .do_func = nullptr, .segment_size = 10}, "doFunc is nil"},
      {Task{.task_requests = std::vector<TaskRequest>{}, .do_func = ok, .segment_size = 0}, "segmentSize is invalid"},
      {Task{.task_requests = Requests(3), .do_func = ok, .segment_size = -1}, "segmentSize is invalid"},
      {Task{.task_requests = Requests(101), .do_func = ok, .segment_size = 1}, "max goruntine is 100"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.task.ExecuteTask().status().message(), c.want);

  // An empty list passes the checks that an absent one fails, and gives an OK result with no
  // responses.
  Task empty{.task_requests = std::vector<TaskRequest>{}, .do_func = ok, .segment_size = 10};
  auto got = empty.ExecuteTask();
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(*got, IsEmpty());
  const auto summary = GetBatchResourceResults(*got);
  EXPECT_EQ(summary.successnum(), 0);
  EXPECT_EQ(summary.failnum(), 0);
  EXPECT_EQ(summary.taskresults_size(), 0);
}

TEST(BatchTaskTest, FailuresAndThrowingItemsAreReported) {
  // Segments of 2 put the failing item-1 and the throwing item-2 in different segments. Item-3
  // follows the throw on the same thread and still has to succeed, which makes the two successes
  // item-0 and item-3.
  Task task{.task_requests = Requests(4),
            .do_func =
                [](const TaskRequest& r) -> TaskResponse {
                  if (r.id == "item-1") return TaskResponse{.id = r.id, .error = absl::NotFoundError("E"), .data = {}};
                  if (r.id == "item-2") throw std::runtime_error("boom");
                  return TaskResponse{.id = r.id, .error = {}, .data = {}};
                },
            .segment_size = 2};
  auto got = task.ExecuteTask();
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(IDs(*got), ElementsAre("item-0", "item-1", "item-2", "item-3"));
  const auto summary = GetBatchResourceResults(*got);
  EXPECT_EQ(summary.successnum(), 2);
  EXPECT_EQ(summary.failnum(), 2);
  // Successes appear in the count alone; the list holds the failures in request order, with the
  // exception's text as the error message.
  ASSERT_EQ(summary.taskresults_size(), 2);
  EXPECT_EQ(summary.taskresults(0).id(), "item-1");
  EXPECT_EQ(summary.taskresults(0).errmsg(), "E");
  EXPECT_FALSE(summary.taskresults(0).status());
  EXPECT_EQ(summary.taskresults(1).id(), "item-2");
  EXPECT_EQ(summary.taskresults(1).errmsg(), "boom");
}

TEST(BatchTaskTest, TheAuditOverrideIsSharedByCopiesOfTheContext) {
  domainobj::keys::CallContext call;
  call.override_audit = std::make_shared<domainobj::keys::OverrideAuditContext>();
  const domainobj::keys::CallContext a = call;

  vorn::io::api::common::v1alpha1::BatchResourceRequest request;
  for (const char* id : {"a", "b", "c"}) request.add_datalist()->set_id(id);
  Audit(a, AuditData{.request = &request,
                     .resource_type = "rules",
                     .api_group = "rules.kubeedge.io",
                     .api_version = "v1",
                     .verb = "BatchDelete"});
  // Written through the derived context, seen through the call's own.
  ASSERT_TRUE(call.override_audit->obj_ref.has_value());
  EXPECT_EQ(call.override_audit->verb, "BatchDelete");
  EXPECT_EQ(call.override_audit->cluster, "");
  EXPECT_EQ(call.override_audit->obj_ref->name, "a,b,c");
  EXPECT_EQ(call.override_audit->obj_ref->namespace_name, "");
  EXPECT_EQ(call.override_audit->obj_ref->resource, "rules");
  EXPECT_EQ(call.override_audit->obj_ref->api_group, "rules.kubeedge.io");
  EXPECT_EQ(call.override_audit->obj_ref->api_version, "v1");

  // Without an override record nothing is set (and nothing breaks).
  Audit(domainobj::keys::CallContext{}, AuditData{.request = &request, .verb = "BatchDelete"});
}

}  // namespace
}  // namespace vorn::portune::biz::batchtask
