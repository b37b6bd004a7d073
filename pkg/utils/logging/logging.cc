#include "pkg/utils/logging/logging.h"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "glog/logging.h"
#include "pkg/utils/logging/line_writer.h"
#include "pkg/utils/textconv/utf8.h"

namespace vorn::utils::logging {
namespace {

// The GNU attribute, unlike [[noreturn]], is part of the function's type, which
// the hook's pointer type carries.
__attribute__((noreturn)) void ExitOnFatal() {
  FlushProcessLogs();
  std::fflush(nullptr);
  ::_exit(1);
}

// Hands every line to the process's writer; a fatal line, the last, is
// written at once after those before it. The logger cuts a long line at a
// byte count; a character it split goes whole, so the log stays UTF-8.
class QueuedStderrSink final : public google::LogSink {
 public:
  void send(google::LogSeverity severity, const char*, const char* base_filename, int line,
            const google::LogMessageTime& time, const char* message, size_t message_len) override {
    message_len = textconv::WholeCharactersLength(std::string_view(message, message_len));
    std::string text = ToString(severity, base_filename, line, time, message, message_len);
    text.push_back('\n');
    if (severity < google::GLOG_FATAL) {
      LineWriter::Process().Write(STDERR_FILENO, text);
      return;
    }
    FlushProcessLogs();
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  }
};

}  // namespace

void InitProcessLogging(const char* program) {
  FLAGS_logtostderr = false;
  FLAGS_alsologtostderr = false;
  FLAGS_colorlogtostderr = false;
  // Nothing from the logger itself: no files, no direct writes to standard
  // error; the sink writes every line.
  FLAGS_stderrthreshold = google::NUM_SEVERITIES;
  FLAGS_v = 1;
  google::InitGoogleLogging(program);
  for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity) google::SetLogDestination(severity, "");
  static QueuedStderrSink sink;
  google::AddLogSink(&sink);
  google::InstallFailureFunction(&ExitOnFatal);
}

absl::Status SetVerbosity(int64_t level) {
  if (level < std::numeric_limits<int32_t>::min() || level > std::numeric_limits<int32_t>::max()) {
    return absl::InvalidArgumentError("verbosity " + std::to_string(level) + " out of range");
  }
  FLAGS_v = static_cast<int32_t>(level);
  return absl::OkStatus();
}

void FlushProcessLogs(std::chrono::milliseconds limit) { (void)LineWriter::Process().Flush(limit); }

}  // namespace vorn::utils::logging
