// Log lines go through a bounded queue per stream, each with its own writer
// thread, so that a stream nobody reads (a full pipe) never stalls the thread
// that logs, nor the lines of another stream: a stalled standard output holds
// back no line of standard error. When a stream's queue is full, its lines
// are dropped and counted; the count is written to that stream once its
// writer has caught up. A busy writer gathers lines for a moment between
// writes, so that a server logging every request wakes it a few dozen times
// a second, not once a line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::utils::logging {

class LineWriter {
 public:
  // Writes to `fds`, each apart; `bound`: bytes each stream's queue may hold.
  LineWriter(std::initializer_list<int> fds, size_t bound);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` (its line feed included) for `fd`; never waits. False when
  // the stream's queue had no room and the line was dropped, or the writer
  // does not write `fd`.
  bool Write(int fd, std::string_view line);
  // Waits until what was queued before is written, stream by stream in the
  // order they were given, at most `limit` in all; true when it was.
  bool Flush(std::chrono::milliseconds limit);
  // Lines `fd` ever dropped.
  uint64_t Dropped(int fd) const;

  // The process's writer of standard error and output (flushed in that
  // order), started on first use and never stopped.
  static LineWriter& Process();

 private:
  // One stream: its queue and the thread that writes it.
  class Stream {
   public:
    Stream(int fd, size_t bound);
    ~Stream();
    bool Write(std::string_view line);
    bool Flush(std::chrono::steady_clock::time_point deadline);
    int fd() const { return fd_; }
    uint64_t dropped() const { return dropped_total_.load(std::memory_order_relaxed); }

   private:
    void Run(std::stop_token stop);

    const int fd_;
    const size_t bound_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::condition_variable written_;
    std::string queue_;             // lines in a row, as one text
    uint64_t queue_lines_ = 0;
    int64_t dropped_ = 0;           // since the last count was written
    std::atomic<uint64_t> dropped_total_{0};
    uint64_t queued_total_ = 0;     // lines ever queued
    uint64_t done_total_ = 0;       // of them, written or given up
    bool idle_ = false;             // the writer waits for a first line
    int flushes_ = 0;               // callers of Flush waiting
    std::jthread thread_;
  };
  Stream* Find(int fd) const;

  // Fixed at construction: a write finds its stream without a lock.
  std::vector<std::unique_ptr<Stream>> streams_;
};

}  // namespace vorn::utils::logging
