// The reach question of each method, compiled from its request's
// descriptor and its class (what its .proto declares over the defaults of
// its field names and its name; authorization/methodclass).
#pragma once

#include "absl/status/statusor.h"
#include "google/protobuf/descriptor.h"
#include "pkg/domainobj/access/compiled_question.h"

namespace vorn::portune::authorization {

// What the method's class says its request names.
domainobj::access::MethodReach ReachOf(const google::protobuf::MethodDescriptor& method);

// The method's question; InvalidArgument when its class names a field its
// request lacks. The call pipeline compiles it once, at registration.
absl::StatusOr<domainobj::access::CompiledQuestion> CompileQuestion(const google::protobuf::MethodDescriptor& method);

}  // namespace vorn::portune::authorization
