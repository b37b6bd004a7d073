/*
 * Turns error lists into one bracketed text and writes JSON answers through a ResponseWriter. Both
 * ErrorCode overloads meet in the string one, which logs the text and answers through JSON.
 */
#include "pkg/utils/errors/errors.h"

#include "glog/logging.h"
#include "pkg/utils/httpserver/server.h"
#include "pkg/utils/strings/json_text.h"

namespace vorn::utils::errors {

std::string SpliceErrors(const std::vector<std::string>& errs) {
  if (errs.empty()) return "";
  std::string text = "[\n";
  for (const auto& e : errs) text += "  " + e + "\n";
  text += "]\n";
  return text;
}

// Only the messages are listed; status codes are dropped.
std::string SpliceErrors(const std::vector<absl::Status>& errs) {
  std::vector<std::string> texts;
  texts.reserve(errs.size());
  for (const auto& e : errs) texts.emplace_back(e.message());
  return SpliceErrors(texts);
}

void JSON(httpserver::ResponseWriter& w, const nlohmann::json& value, int status) {
  // Header and status are set before the body, since a writer may send them with the first write.
  w.SetHeader("Content-Type", "application/json");
  w.SetStatus(status);
  w.Write(strings::MarshalJSON(value) + "\n");
}

void ErrorCode(httpserver::ResponseWriter& w, const std::string& err, int status) {
  LOG(WARNING) << err;
  JSON(w, nlohmann::json{{"message", err}}, status);
}

void ErrorCode(httpserver::ResponseWriter& w, const absl::Status& err, int status) {
  // An OK status has no message to report, so nothing is logged and no body is written.
  if (err.ok()) {
    w.SetStatus(status);
    return;
  }
  ErrorCode(w, std::string(err.message()), status);
}

}  // namespace vorn::utils::errors
