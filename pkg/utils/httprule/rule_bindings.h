// The HTTP bindings a method's google.api.http rule declares: the rule
// itself, then its additional bindings, each with its verb and template as
// written. The gateway's routes and the authorization's bindings both read
// them here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "google/protobuf/descriptor.h"

namespace vorn::utils::httprule {

using FieldPath = std::vector<const google::protobuf::FieldDescriptor*>;

struct RuleBinding {
  std::string http_method;  // "GET", "POST", ... or a custom kind
  std::string path;         // the template as written
  std::string body;         // "", "*" or a field path
  std::string response_body;
  size_t index = 0;  // 0: the rule itself; 1, 2, ...: its additional bindings
};

// None for a method without a rule; InvalidArgument (naming the method) for
// a binding without a pattern.
absl::StatusOr<std::vector<RuleBinding>> RuleBindingsOf(const google::protobuf::MethodDescriptor& method);

// Resolves a dotted path of proto field names against `message`; only the
// last field may be repeated or a scalar.
absl::StatusOr<FieldPath> ResolveFieldPath(const google::protobuf::Descriptor& message,
                                           const std::vector<std::string>& names);

}  // namespace vorn::utils::httprule
