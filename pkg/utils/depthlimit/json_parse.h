// nlohmann parsing of JSON from outside, refused past kMaxDepth before a
// tree is built (the library's copies and destructors recurse).
#pragma once

#include <string_view>

#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"
#include "pkg/utils/depthlimit/json_depth.h"
#include "pkg/utils/depthlimit/json_syntax.h"

namespace vorn::utils::depthlimit {

// The whole text is one value. Errors are InvalidArgument with
// JsonSyntaxErrorMessage or TooDeepJsonMessage: they reach callers, so they
// never carry the library's own wording.
template <class BasicJson = nlohmann::json>
absl::StatusOr<BasicJson> ParseJson(std::string_view text) {
  if (auto deep = FindTooDeepJson(text)) return absl::InvalidArgumentError(TooDeepJsonMessage(*deep));
  try {
    return BasicJson::parse(text.begin(), text.end());
  } catch (const typename BasicJson::parse_error& e) {
    return absl::InvalidArgumentError(JsonSyntaxErrorMessage(text, e.byte));
  } catch (const typename BasicJson::out_of_range& e) {
    // The one range the parser checks: a number beyond a double's.
    return absl::InvalidArgumentError(JsonNumberRangeMessage(text, e.what()));
  } catch (const typename BasicJson::exception&) {
    return absl::InvalidArgumentError(JsonSyntaxErrorMessage(text, text.size() + 1));
  }
}

}  // namespace vorn::utils::depthlimit
