// Log lines for standard output and error go through a bounded queue to one
// writer thread, so that a stream nobody reads (a full pipe) never stalls the
// thread that logs. When the queue is full, lines are dropped and counted;
// the count is written to that stream once the writer has caught up. A busy
// writer gathers lines for a moment between writes, so that a server logging
// every request wakes it a few hundred times a second, not once a line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vorn::utils::logging {

class LineWriter {
 public:
  // `bound`: bytes the queue may hold.
  explicit LineWriter(size_t bound);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` (its line feed included) for `fd`; never waits. False when
  // the queue had no room and the line was dropped.
  bool Write(int fd, std::string_view line);
  // Waits until what was queued before is written, at most `limit`; true when
  // it was.
  bool Flush(std::chrono::milliseconds limit);

  // The process's writer, started on first use and never stopped.
  static LineWriter& Process();

 private:
  // Lines in a row for one stream, as one text.
  struct Queued {
    int fd;
    std::string text;
    uint64_t lines;
  };
  struct Dropped {
    int fd;
    int64_t lines;
  };
  void Run(std::stop_token stop);
  static void WriteAll(int fd, std::string_view data);

  const size_t bound_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::condition_variable written_;
  std::deque<Queued> queue_;
  size_t bytes_ = 0;
  std::deque<Dropped> dropped_;  // per stream, in the order drops began
  uint64_t queued_total_ = 0;    // lines ever queued
  uint64_t done_total_ = 0;      // of them, written or given up
  bool idle_ = false;            // the writer waits for a first line
  int flushes_ = 0;              // callers of Flush waiting
  std::jthread thread_;
};

}  // namespace vorn::utils::logging
