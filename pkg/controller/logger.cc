/*
 * Builds each log line as text and hands it to glog. The With methods copy the logger and extend
 * the copy, so the receiver stays unchanged and a derived logger carries its own prefix and pairs.
 * Every write goes through Line, which puts the logger's own pairs before those of the call.
 */
#include "pkg/controller/logger.h"

#include "glog/logging.h"

namespace vorn::controller {
namespace {

// Values with blanks, quotes or "=" are quoted so a line stays parseable.
void AppendValue(std::string& out, std::string_view v) {
  // An empty value does not count as plain, so it is written as key="" and not as a bare key=.
  bool plain = !v.empty();
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (char c : v) {
    // Inside quotes a backslash is escaped as well as a quote, so a"b= comes out as "a\"b=".
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void AppendPairs(std::string& out, const KeyValues& kv) {
  for (const auto& [k, v] : kv) {
    out.push_back(' ');
    out.append(k);
    out.push_back('=');
    AppendValue(out, v);
  }
}

}  // namespace

Logger Logger::WithName(std::string_view name) const {
  Logger l = *this;
  l.name_ = name_.empty() ? std::string(name) : name_ + "." + std::string(name);
  return l;
}

Logger Logger::WithValues(const KeyValues& kv) const {
  Logger l = *this;
  // Appended without a search for duplicates: a key given twice is printed twice, the older value
  // first.
  l.values_.insert(l.values_.end(), kv.begin(), kv.end());
  return l;
}

std::string Logger::Line(std::string_view msg, const KeyValues& kv, const absl::Status& err) const {
  std::string out;
  if (!name_.empty()) out.append(name_).append(": ");
  out.append(msg);
  AppendPairs(out, values_);
  AppendPairs(out, kv);
  if (!err.ok()) {
    out.append(" error=");
    AppendValue(out, std::string(err.message()));
  }
  return out;
}

void Logger::Info(std::string_view msg, const KeyValues& kv) const { LOG(INFO) << Line(msg, kv); }

void Logger::V(int level, std::string_view msg, const KeyValues& kv) const {
  // The test comes first so that no line is built when the level is off.
  if (VLOG_IS_ON(level)) LOG(INFO) << Line(msg, kv);
}

void Logger::Warning(std::string_view msg, const KeyValues& kv) const { LOG(WARNING) << Line(msg, kv); }

void Logger::Error(const absl::Status& err, std::string_view msg, const KeyValues& kv) const {
  LOG(ERROR) << Line(msg, kv, err);
}

}  // namespace vorn::controller
