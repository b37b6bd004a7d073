#include "pkg/portune/authorization/method_questions.h"

#include "pkg/portune/grpcgateway/routeclass/route_class.h"

namespace vorn::portune::authorization {

namespace access = domainobj::access;

access::MethodReach ReachOf(const google::protobuf::MethodDescriptor& method) {
  return grpcgateway::routeclass::ClassOf(method);
}

absl::StatusOr<access::CompiledQuestion> CompileQuestion(const google::protobuf::MethodDescriptor& method) {
  return access::Compile(method, ReachOf(method));
}

}  // namespace vorn::portune::authorization
