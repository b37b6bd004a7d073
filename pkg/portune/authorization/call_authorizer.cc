#include "pkg/portune/authorization/call_authorizer.h"

#include "absl/strings/ascii.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/portune/authorization/access_decision.h"
#include "pkg/portune/authorization/method_questions.h"

namespace vorn::portune::authorization {
namespace {

namespace keys = domainobj::keys;
using google::protobuf::Message;

std::string TokenOf(const keys::CallContext& ctx) {
  const std::string* token = ctx.metadata.First(keys::kAuthorization);
  return token == nullptr ? "" : std::string(absl::StripAsciiWhitespace(*token));
}

}  // namespace

absl::StatusOr<domainobj::access::CompiledQuestion> CallAuthorizer::Compile(
    const google::protobuf::MethodDescriptor& method) {
  return CompileQuestion(method);
}

AccessRequest CallAuthorizer::AccessRequestFor(const domainobj::access::CompiledQuestion& method,
                                               const domainobj::access::AccessBinding* binding, const Message& request,
                                               const std::vector<std::string>* matched_path) {
  AccessRequest ar;
  if (binding != nullptr) {
    ar.method = binding->http_method;
    ar.path_segments = matched_path != nullptr ? *matched_path : domainobj::access::PathOf(*binding, request);
  } else if (matched_path != nullptr) {
    ar.path_segments = *matched_path;
  }
  ar.join_credentials = method.join_credentials;
  ar.workspace_id = domainobj::access::WorkspaceAsked(method, request);
  if (ar.workspace_id > 0) ar.named = domainobj::access::NamedBy(method, request);
  ar.reads = domainobj::access::Reads(method.op);
  // A batch's items stand in the request's cluster: a batch naming none
  // names nothing the step could ask of them.
  ar.names_by_reference = method.names_edge_unit || (method.batch && !ar.named.cluster.empty());
  // A workspace-scoped call is judged by its service's own first step.
  if (!method.workspace_scoped) ar.reach = domainobj::access::QuestionOf(method, request);
  return ar;
}

absl::Status CallAuthorizer::Decide(AccessRequest& ar, keys::CallContext& ctx, std::optional<keys::CallReach> reach) {
  // The call's identity is made here, once, and set on the call whatever
  // the decision; the grants the decision builds are its own from the start.
  auto identity = std::make_shared<keys::CallIdentity>(nullptr, reach);
  ar.authorization = TokenOf(ctx);
  ar.grants = keys::SharedGrants(identity);
  absl::Status decided = AuthorizeAccess(*validator_, ar, &ctx.metadata, &identity->caller);
  ctx.identity = std::move(identity);
  return decided;
}

absl::Status CallAuthorizer::Authorize(const domainobj::access::CompiledQuestion& method, const Message& request,
                                       keys::CallContext& ctx, const grpcserver::interceptor::HttpMatch* match) {
  const size_t index = match != nullptr ? match->binding : 0;
  const domainobj::access::AccessBinding* binding = index < method.bindings.size() ? &method.bindings[index] : nullptr;
  AccessRequest ar = AccessRequestFor(method, binding, request, match != nullptr ? match->path_segments : nullptr);
  if (binding == nullptr && match != nullptr) ar.method = std::string(match->http_method);
  // What the request names only by reference its service asks once read.
  return Decide(ar, ctx, domainobj::access::CallReachOf(method, request));
}

absl::Status CallAuthorizer::AuthorizePath(const grpcserver::interceptor::HttpMatch& path, keys::CallContext& ctx) {
  AccessRequest ar;
  ar.method = std::string(path.http_method);
  if (path.path_segments != nullptr) ar.path_segments = *path.path_segments;
  return Decide(ar, ctx, std::nullopt);
}

absl::Status CallAuthorizer::AuthorizeReach(const domainobj::access::CompiledQuestion& method, const Message& request,
                                            const keys::CallContext& ctx) {
  if (!method.workspace_scoped || !ctx.identity || !ctx.identity->caller) return absl::OkStatus();
  return validator_->VerifyReach(domainobj::access::QuestionOf(method, request), ctx);
}

}  // namespace vorn::portune::authorization
