// nlohmann parsing of JSON from outside, refused past kMaxDepth before a
// tree is built (the library's copies and destructors recurse).
#pragma once

#include <string_view>

#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"
#include "pkg/utils/depthlimit/json_depth.h"

namespace vorn::utils::depthlimit {

// The whole text is one value. Errors are InvalidArgument with the library's
// text, or TooDeepJsonMessage.
template <class BasicJson = nlohmann::json>
absl::StatusOr<BasicJson> ParseJson(std::string_view text) {
  if (auto deep = FindTooDeepJson(text)) return absl::InvalidArgumentError(TooDeepJsonMessage(*deep));
  try {
    return BasicJson::parse(text.begin(), text.end());
  } catch (const typename BasicJson::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
}

}  // namespace vorn::utils::depthlimit
