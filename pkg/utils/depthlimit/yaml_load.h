// yaml-cpp loading of YAML from outside, refused past kMaxDepth before the
// library's recursive parser runs.
#pragma once

#include <optional>
#include <string_view>

#include "yaml-cpp/yaml.h"

namespace vorn::utils::depthlimit {

// Loads the first document into *out. A failure comes back as the library's
// exception value (mark, msg, what()), so callers word it as they word any
// parse error; a too-deep text says "nested too deeply" at its mark.
std::optional<YAML::ParserException> LoadYaml(std::string_view text, YAML::Node* out);

}  // namespace vorn::utils::depthlimit
