/*
 * Runs the depth estimate first and hands the text to yaml-cpp only if it passes, turning both
 * refusals and library exceptions into a returned value.
 */
#include "pkg/utils/depthlimit/yaml_load.h"

#include <string>

#include "pkg/utils/depthlimit/yaml_depth.h"
#include "yaml-cpp/depthguard.h"

namespace vorn::utils::depthlimit {
namespace {

constexpr char kTooDeep[] = "nested too deeply";

}  // namespace

std::optional<YAML::ParserException> LoadYaml(std::string_view text, YAML::Node* out) {
  if (auto deep = FindTooDeepYaml(text)) {
    YAML::Mark mark;
    mark.pos = static_cast<int>(deep->offset);
    // yaml-cpp marks count from zero, while TooDeep counts lines and columns from one.
    mark.line = deep->line - 1;
    mark.column = deep->column - 1;
    return YAML::ParserException(mark, kTooDeep);
  }
  // If loading throws, the assignment never happens and *out keeps its earlier node.
  try {
    *out = YAML::Load(std::string(text));
  } catch (const YAML::DeepRecursion& e) {
    // The library's own guard: same reason as ours, at its mark.
    return YAML::ParserException(e.mark, kTooDeep);
  } catch (const YAML::Exception& e) {
    return YAML::ParserException(e.mark, e.msg);
  }
  return std::nullopt;
}

}  // namespace vorn::utils::depthlimit
