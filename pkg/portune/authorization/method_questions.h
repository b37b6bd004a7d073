// The reach question of each method, compiled from its descriptors
// and, where the service table classes the method, its row; a method
// without a row is read by the field names every API uses ("workspaceId"
// in the workspace-scoped versions, "cluster", "namespace") and classed by
// its name.
#pragma once

#include "absl/status/statusor.h"
#include "google/protobuf/descriptor.h"
#include "pkg/domainobj/access/compiled_question.h"

namespace vorn::portune::authorization {

// What the method's class says, or the default of its name and fields.
domainobj::access::MethodReach ReachOf(const google::protobuf::MethodDescriptor& method);

// The method's question; InvalidArgument when its class names a field its
// request lacks. The call pipeline compiles it once, at registration.
absl::StatusOr<domainobj::access::CompiledQuestion> CompileQuestion(const google::protobuf::MethodDescriptor& method);

}  // namespace vorn::portune::authorization
