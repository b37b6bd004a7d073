// What a full method name says about the call, for its audit record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {

struct FullMethodInfo {
  std::string group;
  std::string version;
  std::string resource;
  std::string verb;
};

// "/vorn.io.api.core.v1alpha1.NodeGroups/CreateNodeGroup" gives core,
// v1alpha1, NodeGroups, CreateNodeGroup.
absl::StatusOr<FullMethodInfo> ParseFullMethod(std::string_view full_method);

// The verb ParseFullMethod would give, read in place; nullopt where it
// would fail.
std::optional<std::string_view> ParsedVerb(std::string_view full_method);

// Whether a method of this name changes state: it begins, in any letter
// case, with "create", "update", "delete" or "set".
bool MatchVerbPrefix(std::string_view verb);

}  // namespace vorn::portune::grpcserver::interceptor::auditlog
