/*
 * Implements JSON parsing with a depth limit, dumping, and the error that names the field that did
 * not fit.
 */
#include "pkg/kubeclient/machinery/json.h"

#include "pkg/utils/depthlimit/json_parse.h"

namespace vorn::kubeclient::inline machinery {

absl::StatusOr<Json> ParseJson(std::string_view text) { return utils::depthlimit::ParseJson<Json>(text); }

WrongJsonType::WrongJsonType(std::string got, std::string want)
    : got_(std::move(got)), want_(std::move(want)),
      text_("json: cannot unmarshal " + got_ + " into a value of type " + want_) {}

// Puts key in front of the path: Within("name"), then Within("metadata") gives "metadata.name".
// The text is rebuilt, so pointers from earlier what() calls become invalid.
void WrongJsonType::Within(std::string_view key) {
  path_ = path_.empty() ? std::string(key) : std::string(key) + "." + path_;
  text_ = "json: cannot unmarshal " + got_ + " into field " + path_ + " of type " + want_;
}

void ThrowWrongJsonType(const Json& j, std::string_view want) { throw WrongJsonType(j.type_name(), std::string(want)); }

std::string DumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace vorn::kubeclient::machinery
