// Nesting depth of JSON text, measured without building anything.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/utils/depthlimit/limit.h"

namespace vorn::utils::depthlimit {

// Where a text first opens more than `max_depth` arrays and objects.
struct TooDeep {
  std::size_t offset = 0;  // of the opening bracket
  int line = 1;
  int column = 1;
};

// Strings are skipped with their escapes, so up to the first syntax error
// the count is the one a parser reaches; what follows that error is never
// built by a parser anyway.
std::optional<TooDeep> FindTooDeepJson(std::string_view text, int max_depth = kMaxDepth);

// "parse error at line 1, column 513: JSON nested too deeply"
std::string TooDeepJsonMessage(const TooDeep& where);

}  // namespace vorn::utils::depthlimit
