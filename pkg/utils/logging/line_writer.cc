#include "pkg/utils/logging/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "glog/logging.h"

namespace vorn::utils::logging {
namespace {

// A few thousand lines: enough for a burst, little next to the process.
constexpr size_t kProcessBound = 1u << 20;
// How long a writer that has just written gathers lines before it writes
// again, unless its queue fills to half or someone flushes.
constexpr auto kGather = std::chrono::milliseconds(5);

// The line that tells how many lines a stream lost, in the logger's form.
std::string DroppedLine(int64_t lines) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string text = "log output blocked: " + std::to_string(lines) + " lines dropped";
  // The time with its microseconds, as every other line of the logger has it.
  const google::LogMessageTime time(now.tv_sec, static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9);
  return google::LogSink::ToString(google::GLOG_WARNING, __FILE__, __LINE__, time, text.data(), text.size()) + "\n";
}

}  // namespace

LineWriter::LineWriter(size_t bound) : bound_(bound), thread_([this](std::stop_token stop) { Run(stop); }) {}

LineWriter::~LineWriter() {
  thread_.request_stop();
  wake_.notify_all();
}

LineWriter& LineWriter::Process() {
  // Never destroyed: its thread may be stuck on a stream at exit.
  static LineWriter* writer = new LineWriter(kProcessBound);
  return *writer;
}

bool LineWriter::Write(int fd, std::string_view line) {
  {
    std::lock_guard lock(mu_);
    if (bytes_ + line.size() > bound_) {
      for (auto& d : dropped_) {
        if (d.fd == fd) {
          ++d.lines;
          return false;
        }
      }
      dropped_.push_back({fd, 1});
      return false;
    }
    // A line joins the text of the lines before it for the same stream: a
    // line costs no allocation of its own, and the writer one write a run.
    if (!queue_.empty() && queue_.back().fd == fd) {
      queue_.back().text.append(line);
      ++queue_.back().lines;
    } else {
      queue_.push_back({fd, std::string(line), 1});
    }
    bytes_ += line.size();
    ++queued_total_;
    if (!idle_ && bytes_ < bound_ / 2) return true;
  }
  wake_.notify_one();
  return true;
}

bool LineWriter::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  const uint64_t target = queued_total_;
  ++flushes_;
  wake_.notify_one();
  const bool done = written_.wait_for(lock, limit, [&] { return done_total_ >= target; });
  --flushes_;
  return done;
}

void LineWriter::WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void LineWriter::Run(std::stop_token stop) {
  std::deque<Queued> batch;
  for (;;) {
    std::vector<Dropped> report;
    {
      std::unique_lock lock(mu_);
      idle_ = true;
      wake_.wait(lock, stop, [&] { return !queue_.empty() || !dropped_.empty(); });
      idle_ = false;
      if (stop.stop_requested() && queue_.empty()) return;
      // Taken whole: loggers wait on the lock no longer than a swap.
      batch.swap(queue_);
      bytes_ = 0;
      // Lines were lost while the queue was full: their count follows the
      // lines kept before them, once those are out.
      report.assign(dropped_.begin(), dropped_.end());
      dropped_.clear();
    }
    uint64_t batch_size = 0;
    // Lines for one stream go out together, in one write a run.
    for (const Queued& q : batch) {
      WriteAll(q.fd, q.text);
      batch_size += q.lines;
    }
    for (const auto& d : report) WriteAll(d.fd, DroppedLine(d.lines));
    batch.clear();
    std::unique_lock lock(mu_);
    done_total_ += batch_size;
    written_.notify_all();
    wake_.wait_for(lock, stop, kGather, [&] { return flushes_ > 0 || bytes_ >= bound_ / 2; });
  }
}

}  // namespace vorn::utils::logging
