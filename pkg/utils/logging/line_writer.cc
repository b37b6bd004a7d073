#include "pkg/utils/logging/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "glog/logging.h"

namespace vorn::utils::logging {
namespace {

// A few thousand lines a stream: enough for a burst, little next to the
// process.
constexpr size_t kProcessBound = 1u << 20;
// How long a writer that has just written gathers lines before it writes
// again, unless its queue fills to half or someone flushes. A busy server
// then wakes it some forty times a second; a line waits no longer than a
// person would notice.
constexpr auto kGather = std::chrono::milliseconds(25);

// The line that tells how many lines a stream lost, in the logger's form.
std::string DroppedLine(int64_t lines) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string text = "log output blocked: " + std::to_string(lines) + " lines dropped";
  // The time with its microseconds, as every other line of the logger has it.
  const google::LogMessageTime time(now.tv_sec, static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9);
  return google::LogSink::ToString(google::GLOG_WARNING, __FILE__, __LINE__, time, text.data(), text.size()) + "\n";
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

LineWriter::LineWriter(std::initializer_list<int> fds, size_t bound) {
  for (int fd : fds) streams_.push_back(std::make_unique<Stream>(fd, bound));
}

LineWriter::~LineWriter() = default;

LineWriter& LineWriter::Process() {
  // Never destroyed: a thread may be stuck on its stream at exit.
  static LineWriter* writer = new LineWriter({STDERR_FILENO, STDOUT_FILENO}, kProcessBound);
  return *writer;
}

LineWriter::Stream* LineWriter::Find(int fd) const {
  for (const auto& s : streams_) {
    if (s->fd() == fd) return s.get();
  }
  return nullptr;
}

bool LineWriter::Write(int fd, std::string_view line) {
  Stream* s = Find(fd);
  return s != nullptr && s->Write(line);
}

bool LineWriter::Flush(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool all = true;
  // A stream that does not drain within the limit spends it; those after it
  // are still asked, which costs nothing when they are written.
  for (const auto& s : streams_) all = s->Flush(deadline) && all;
  return all;
}

uint64_t LineWriter::Dropped(int fd) const {
  const Stream* s = Find(fd);
  return s == nullptr ? 0 : s->dropped();
}

LineWriter::Stream::Stream(int fd, size_t bound)
    : fd_(fd), bound_(bound), thread_([this](std::stop_token stop) { Run(stop); }) {}

LineWriter::Stream::~Stream() {
  thread_.request_stop();
  wake_.notify_all();
}

bool LineWriter::Stream::Write(std::string_view line) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() + line.size() > bound_) {
      ++dropped_;
      dropped_total_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    // A line joins the text of the lines before it: a line costs no
    // allocation of its own, and the writer one write a batch.
    queue_.append(line);
    ++queue_lines_;
    ++queued_total_;
    if (!idle_ && queue_.size() < bound_ / 2) return true;
  }
  wake_.notify_one();
  return true;
}

bool LineWriter::Stream::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  const uint64_t target = queued_total_;
  if (done_total_ >= target) return true;
  ++flushes_;
  wake_.notify_one();
  const bool done = written_.wait_until(lock, deadline, [&] { return done_total_ >= target; });
  --flushes_;
  return done;
}

void LineWriter::Stream::Run(std::stop_token stop) {
  std::string batch;
  for (;;) {
    uint64_t batch_lines = 0;
    int64_t dropped = 0;
    {
      std::unique_lock lock(mu_);
      idle_ = true;
      wake_.wait(lock, stop, [&] { return !queue_.empty() || dropped_ > 0; });
      idle_ = false;
      if (stop.stop_requested() && queue_.empty()) return;
      // Taken whole: loggers wait on the lock no longer than a swap.
      batch.swap(queue_);
      batch_lines = std::exchange(queue_lines_, 0);
      // Lines were lost while the queue was full: their count follows the
      // lines kept before them, once those are out.
      dropped = std::exchange(dropped_, 0);
    }
    WriteAll(fd_, batch);
    if (dropped > 0) WriteAll(fd_, DroppedLine(dropped));
    batch.clear();
    std::unique_lock lock(mu_);
    done_total_ += batch_lines;
    written_.notify_all();
    wake_.wait_for(lock, stop, kGather, [&] { return flushes_ > 0 || queue_.size() >= bound_ / 2; });
  }
}

}  // namespace vorn::utils::logging
