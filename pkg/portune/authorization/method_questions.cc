/*
 * Joins the two halves of a method's question: ClassOf gives its class, and access::Compile
 * resolves that against the method's descriptor, handing back an error status if it fails.
 */
#include "pkg/portune/authorization/method_questions.h"

#include "pkg/portune/authorization/methodclass/method_class.h"

namespace vorn::portune::authorization {

namespace access = domainobj::access;

access::MethodReach ReachOf(const google::protobuf::MethodDescriptor& method) {
  return authorization::methodclass::ClassOf(method);
}

absl::StatusOr<access::CompiledQuestion> CompileQuestion(const google::protobuf::MethodDescriptor& method) {
  return access::Compile(method, ReachOf(method));
}

}  // namespace vorn::portune::authorization
