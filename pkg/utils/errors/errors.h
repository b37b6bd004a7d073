// Outward forms of failures: an error list as one text, and the JSON error
// answer of the gateway's own layers.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "absl/status/status.h"

namespace vorn::utils::httpserver {
class ResponseWriter;
}

namespace vorn::utils::errors {

// "" for no errors; otherwise "[", one line per error indented by two
// spaces, and "]", each line ended by a line break.
std::string SpliceErrors(const std::vector<absl::Status>& errs);
std::string SpliceErrors(const std::vector<std::string>& errs);

// With an error: logs it at warning severity and answers {"message": text}.
// Without: only the status line.
void ErrorCode(httpserver::ResponseWriter& writer, const absl::Status& err, int status);
void ErrorCode(httpserver::ResponseWriter& writer, const std::string& err, int status);

// Answers `value` as JSON with a trailing line break.
void JSON(httpserver::ResponseWriter& writer, const nlohmann::json& value, int status);

}  // namespace vorn::utils::errors
