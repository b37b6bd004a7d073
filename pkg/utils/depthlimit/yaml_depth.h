// Nesting depth of YAML text, estimated without building anything.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/utils/depthlimit/json_depth.h"
#include "pkg/utils/depthlimit/limit.h"

namespace vorn::utils::depthlimit {

// Where a text first nests deeper than `max_depth`: flow collections, one
// level per indentation step of block collections, and compact entries
// ("- - x"). Quoted scalars, comments and block scalars are skipped. The
// estimate errs high only on texts no configuration holds.
std::optional<TooDeep> FindTooDeepYaml(std::string_view text, int max_depth = kMaxDepth);

}  // namespace vorn::utils::depthlimit
