/*
 * Runs a function over a list of requests, split into segments with one thread each, and returns
 * the responses in request order. ExecuteTask validates the setup, starts the workers, waits for
 * them and joins their slots; DoWork handles one segment in sequence. `do_func` therefore runs on
 * several threads at once and must tolerate that. An item's failure stays in its own response,
 * while an error from ExecuteTask itself means no item was run.
 */
#include "pkg/portune/biz/batchtask/task.h"

#include <exception>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "glog/logging.h"
#include "pkg/utils/strings/json_text.h"

namespace vorn::portune::biz::batchtask {
namespace {

// Item data is opaque to the runner, so logs show it as null; an error as
// an object with nothing to show, as log readers expect.
nlohmann::json RequestsJSON(const std::vector<TaskRequest>& requests, size_t begin, size_t end) {
  nlohmann::json out = nlohmann::json::array();
  // Takes a half-open range, so `end` itself is not included.
  for (size_t i = begin; i < end; ++i) out.push_back({{"ID", requests[i].id}, {"Data", nullptr}});
  return out;
}

nlohmann::json ResponsesJSON(const std::vector<TaskResponse>& responses) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : responses) {
    out.push_back({{"ID", r.id},
                   {"Error", r.error.ok() ? nlohmann::json(nullptr) : nlohmann::json::object()},
                   {"Data", nullptr}});
  }
  return out;
}

// Turns an exception into an ordinary failed response that keeps the item's id, so the batch can
// go on.
TaskResponse Contained(const TaskRequest& request, const std::string& what) {
  LOG(ERROR) << "panic: " << what << " (batch item " << request.id << ")";
  return TaskResponse{.id = request.id, .error = absl::InternalError(what), .data = {}};
}

}  // namespace

std::vector<TaskResponse> Task::DoWork(size_t begin, size_t end) const {
  // Needs `task_requests` to be set; ExecuteTask checks that before any worker starts.
  const auto& requests = *task_requests;
  std::vector<TaskResponse> responses;
  responses.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    // An exception leaving a thread's function would end the process. Catching per item also keeps
    // one response for each request.
    try {
      responses.push_back(do_func(requests[i]));
    } catch (const std::exception& e) {
      responses.push_back(Contained(requests[i], e.what()));
    } catch (...) {
      responses.push_back(Contained(requests[i], "unknown exception"));
    }
  }
  return responses;
}

absl::StatusOr<std::vector<TaskResponse>> Task::ExecuteTask() const {
  // The guard avoids building the JSON when verbose logging is off.
  if (VLOG_IS_ON(3)) {
    VLOG(3) << "taskRequest: "
            << (task_requests ? utils::strings::MarshalJSON(RequestsJSON(*task_requests, 0, task_requests->size())) : "null");
  }
  if (!task_requests) return absl::InvalidArgumentError("taskRequest is nil");
  if (!do_func) return absl::InvalidArgumentError("doFunc is nil");
  // Must precede the division below, where zero would be undefined and a negative size would
  // convert to a huge one.
  if (segment_size <= 0) return absl::InvalidArgumentError("segmentSize is invalid");
  const size_t n = task_requests->size();
  const size_t segment = static_cast<size_t>(segment_size);
  // Rounds up: 25 items in segments of 10 give 2 + 1 = 3, covering [0,10), [10,20) and [20,25). An
  // empty list gives no segments and an empty result.
  const size_t segments = n / segment + (n % segment != 0 ? 1 : 0);
  // The limit is on segments, and so on threads, not on items; a larger segment size admits a
  // larger batch.
  if (segments > static_cast<size_t>(kMaxSegments)) return absl::InvalidArgumentError("max goruntine is 100");

  // Each segment writes only its own slot, so results come out in order.
  std::vector<ResultWithOrder> results(segments);
  {
    // Declared inside its own block so the threads are joined before `results` is read below.
    std::vector<std::jthread> workers;
    workers.reserve(segments);
    for (size_t s = 0; s < segments; ++s) {
      const size_t begin = s * segment;
      const size_t end = std::min(begin + segment, n);
      // The loop values are captured by copy because the thread may outlive this iteration;
      // `results` is shared by reference and is not resized while workers run.
      auto run = [this, &results, s, begin, end] {
        results[s] = ResultWithOrder{static_cast<int64_t>(begin), DoWork(begin, end)};
      };
      try {
        // Passes a copy of `run`, so the original is still there to call if the thread cannot
        // start.
        workers.emplace_back(run);
      } catch (const std::system_error&) {
        run();  // no thread to be had: the segment runs here
      }
    }
  }  // joins every worker

  if (VLOG_IS_ON(3)) {
    nlohmann::json ordered = nlohmann::json::array();
    for (const auto& result : results) {
      ordered.push_back({{"WorkerID", result.worker_id}, {"TaskResponses", ResponsesJSON(result.task_responses)}});
    }
    VLOG(3) << "resultWithOrderSlice: " << utils::strings::MarshalJSON(ordered);
  }
  std::vector<TaskResponse> out;
  out.reserve(n);
  // Slots follow segment order and each segment is in item order, so joining them restores the
  // request order whichever worker finished first.
  for (auto& result : results) {
    for (auto& response : result.task_responses) out.push_back(std::move(response));
  }
  VLOG(3) << "resultSlice: " << utils::strings::MarshalJSON(ResponsesJSON(out));
  return out;
}

}  // namespace vorn::portune::biz::batchtask
