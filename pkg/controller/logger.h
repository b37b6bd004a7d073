// A levelled logger with a name and key/value pairs, written through glog:
// "<name>: <message> key=value ...". Cheap to copy; handed down by value.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"

namespace vorn::controller {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

class Logger {
 public:
  Logger() = default;

  // Names join with ".".
  Logger WithName(std::string_view name) const;
  Logger WithValues(const KeyValues& kv) const;

  void Info(std::string_view msg, const KeyValues& kv = {}) const;
  // Written only when the process verbosity is at least level.
  void V(int level, std::string_view msg, const KeyValues& kv = {}) const;
  void Warning(std::string_view msg, const KeyValues& kv = {}) const;
  // The error follows the pairs as error="<text>"; an OK status adds nothing.
  void Error(const absl::Status& err, std::string_view msg, const KeyValues& kv = {}) const;

  // The line as it is written.
  std::string Line(std::string_view msg, const KeyValues& kv, const absl::Status& err = absl::OkStatus()) const;

  const std::string& name() const { return name_; }
  const KeyValues& values() const { return values_; }

 private:
  std::string name_;
  KeyValues values_;
};

}  // namespace vorn::controller
