/*
 * Finds the method's descriptor by name, compiles its question, records the resulting reach in the
 * context and then returns the verdict of the access check on the same request.
 */
#include "pkg/portune/testing/reach_step.h"

#include "pkg/domainobj/keys/testing/resolved_call.h"

#include <string>

#include "google/protobuf/descriptor.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/portune/authorization/method_questions.h"

namespace vorn::portune::testing {

absl::Status AskReach(domainobj::keys::CallContext& ctx, domainobj::access::ResourceSource& source,
                      const google::protobuf::Message& request, std::string_view full_method) {
  std::string name(full_method.empty() ? std::string_view(ctx.full_method) : full_method);
  // Fills only an empty name, before the leading slash is cut; a name already in ctx stays even if
  // `full_method` differs.
  if (ctx.full_method.empty()) ctx.full_method = name;
  // "/pkg.Service/Method" -> "pkg.Service.Method"
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (auto slash = name.find('/'); slash != std::string::npos) name[slash] = '.';
  const google::protobuf::MethodDescriptor* method =
      google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(name);
  if (method == nullptr) return absl::InvalidArgumentError("no method " + name);
  const absl::StatusOr<domainobj::access::CompiledQuestion> compiled = authorization::CompileQuestion(*method);
  if (!compiled.ok()) return compiled.status();
  // The reach is set before the check, so ctx carries it even when the check refuses the call.
  domainobj::keys::testing::SetReach(ctx, domainobj::access::CallReachOf(*compiled, request));
  return domainobj::access::CheckAsked(ctx, source, domainobj::access::QuestionOf(*compiled, request));
}

}  // namespace vorn::portune::testing
