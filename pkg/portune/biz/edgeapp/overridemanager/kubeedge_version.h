#pragma once

// A tolerant reading of a KubeEdge version text as a semantic version.

#include <cstdint>
#include <string_view>

#include "absl/status/statusor.h"

namespace vorn::portune::biz::edgeapp::overridemanager {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
};

// Ignores surrounding white space, one leading "v" and leading zeros, and
// fills a missing minor or patch number with 0 (such a short version may carry
// no "-" or "+" suffix). Fails with Internal "Invalid version format".
absl::StatusOr<SemanticVersion> ParseTolerantVersion(std::string_view text);

}  // namespace vorn::portune::biz::edgeapp::overridemanager
