// Runs the single-item operations of a batch call side by side: the items are
// cut into segments of a fixed size, each segment runs on a thread of its
// own, items within a segment one after another.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace vorn::portune::biz::batchtask {

inline constexpr int64_t kMaxSegments = 100;

struct TaskRequest {
  std::string id;
  std::any data;  // handed to the item function untouched
};

struct TaskResponse {
  std::string id;
  // OK when the item succeeded; the message is the item's error text.
  absl::Status error;
  std::any data;
};

// Called from several threads at once. An exception it throws counts as
// that item's failure.
using ProcFunc = std::function<TaskResponse(const TaskRequest&)>;

struct ResultWithOrder {
  int64_t worker_id = 0;  // index of the segment's first item
  std::vector<TaskResponse> task_responses;
};

struct Task {
  // Absent is not the same as empty: an absent list is refused.
  std::optional<std::vector<TaskRequest>> task_requests;
  ProcFunc do_func;
  int64_t segment_size = 0;

  // One response per request, in request order. Refuses, before any item
  // runs, an absent list ("taskRequest is nil"), no item function ("doFunc is
  // nil"), a segment size below 1 ("segmentSize is invalid") and more than
  // 100 segments ("max goruntine is 100"). Returns after every segment ended.
  absl::StatusOr<std::vector<TaskResponse>> ExecuteTask() const;

 private:
  std::vector<TaskResponse> DoWork(size_t begin, size_t end) const;
};

}  // namespace vorn::portune::biz::batchtask
