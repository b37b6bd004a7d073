#include "pkg/utils/logging/protobuf_log_route.h"

#include <string_view>

#include "glog/logging.h"

namespace vorn::utils::logging {
namespace {

using google::protobuf::LogLevel;

// The library's words for a fault of the bytes it parses that the parse's
// failure tells whoever sent them: a string field that is not UTF-8, a
// required field missing.
bool IsSendersParseFault(std::string_view message) {
  if (message.starts_with("String field")) {
    return message.find(" contains invalid UTF-8 data when parsing a protocol buffer.") != std::string_view::npos;
  }
  return message.starts_with("Can't parse message of type \"") &&
         message.find("\" because it is missing required fields: ") != std::string_view::npos;
}

google::LogSeverity SeverityOf(LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      return google::GLOG_INFO;
    case google::protobuf::LOGLEVEL_WARNING:
      return google::GLOG_WARNING;
    case google::protobuf::LOGLEVEL_ERROR:
      return google::GLOG_ERROR;
    case google::protobuf::LOGLEVEL_FATAL:
      return google::GLOG_FATAL;
  }
  return google::GLOG_ERROR;
}

void ProtobufToProcessLog(LogLevel level, const char* file, int line, const std::string& message) {
  static LineRateLimit limit;
  LogProtobufLine(limit, level, file, line, message);
}

}  // namespace

void LogProtobufLine(LineRateLimit& limit, LogLevel level, const char* file, int line, const std::string& message) {
  const google::LogSeverity severity = SeverityOf(level);
  // The library gives up after a fatal line: it is never held back.
  if (severity == google::GLOG_FATAL) {
    google::LogMessage(file, line, severity).stream() << message;
    return;
  }
  if (IsSendersParseFault(message)) return;
  const std::optional<int64_t> left_out = limit.Admit();
  if (!left_out) return;
  google::LogMessage entry(file, line, severity);
  entry.stream() << message;
  if (*left_out > 0) entry.stream() << " (" << *left_out << " protobuf lines left out before this one)";
}

void RouteProtobufLogToProcessLog() { google::protobuf::SetLogHandler(&ProtobufToProcessLog); }

}  // namespace vorn::utils::logging
