// Collects the process log lines written while it lives, for tests that check
// what was logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "glog/logging.h"

namespace vorn::testsupport {

// The sink registers its own address with glog for as long as it lives, so it cannot be copied.
// Lines may arrive from any thread that logs, and mu_ guards them.
class LogCapture : public google::LogSink {
 public:
  struct Line {
    google::LogSeverity severity;
    std::string text;
  };

  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t message_len) override {
    std::lock_guard lock(mu_);
    // The text is copied by its length, as the buffer belongs to the logger.
    lines_.push_back(Line{severity, std::string(message, message_len)});
  }

  std::vector<Line> Lines() {
    // Returns a copy, so a test can walk the lines while others are still being logged.
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines of exactly this severity.
  std::vector<std::string> Texts(google::LogSeverity severity) {
    std::vector<std::string> out;
    // Lines() takes the lock itself; holding mu_ here as well would deadlock.
    for (const auto& line : Lines()) {
      if (line.severity == severity) out.push_back(line.text);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace vorn::testsupport
