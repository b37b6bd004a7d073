#include "pkg/portune/authorization/call_authorizer.h"

#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/portune/authorization/access_decision.h"
#include "pkg/portune/authorization/method_questions.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "vorn.io/api/validate/access.pb.h"

namespace vorn::portune::authorization {
namespace {

namespace keys = domainobj::keys;
namespace mux = grpcgateway::mux;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

std::string FieldText(const Message& request, const mux::FieldPath& path) {
  const Message* m = &request;
  for (size_t i = 0; i + 1 < path.size(); ++i) m = &m->GetReflection()->GetMessage(*m, path[i]);
  const FieldDescriptor* f = path.back();
  const auto* r = m->GetReflection();
  if (f->is_repeated()) return "";
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: return r->GetString(*m, f);
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(r->GetInt32(*m, f));
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(r->GetInt64(*m, f));
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(*m, f));
    case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(*m, f));
    case FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(*m, f) ? "true" : "false";
    case FieldDescriptor::CPPTYPE_ENUM: return r->GetEnum(*m, f)->name();
    default: return "";
  }
}

// What the method asks beside its route's permission.
void AskMethod(const domainobj::access::CompiledQuestion& method, const Message& request, AccessRequest& ar) {
  ar.join_credentials = method.method->options().GetExtension(::vorn::io::api::validate::access).join_credentials();
  ar.reach = domainobj::access::QuestionOf(method, request);
}

}  // namespace

absl::StatusOr<domainobj::access::CompiledQuestion> CallAuthorizer::Compile(
    const google::protobuf::MethodDescriptor& method) {
  return CompileQuestion(method);
}

AccessRequest CallAuthorizer::AccessRequestFor(const domainobj::access::CompiledQuestion& method, const mux::Route& route,
                                               const Message& request, const std::vector<std::string>* matched_path) {
  AccessRequest ar;
  ar.method = route.http_method;
  if (matched_path != nullptr) {
    ar.path_segments = *matched_path;
  } else {
    ar.path_segments.push_back("");
    for (const auto& seg : route.path.segments) ar.path_segments.push_back(seg.literal);
  }
  for (const mux::PathParam& p : matched_path == nullptr ? route.params : std::vector<mux::PathParam>{}) {
    const std::string value = FieldText(request, p.fields);
    std::vector<std::string> parts;
    if (p.end == p.begin + 1 && !p.deep) {
      parts.push_back(value);
    } else {
      for (absl::string_view s : absl::StrSplit(value, '/')) parts.emplace_back(s.data(), s.size());
    }
    const size_t want = p.deep ? parts.size() : p.end - p.begin;
    for (size_t i = 0; i < want && i < parts.size(); ++i) {
      if (p.begin + 1 + i < ar.path_segments.size()) ar.path_segments[p.begin + 1 + i] = parts[i];
    }
  }
  if (matched_path == nullptr && !route.path.verb.empty()) ar.path_segments.back() += ":" + route.path.verb;
  AskMethod(method, request, ar);
  return ar;
}

std::shared_ptr<const mux::Route> CallAuthorizer::Binding(const google::protobuf::MethodDescriptor& method,
                                                          size_t binding) {
  {
    std::shared_lock lock(mu_);
    if (auto it = routes_.find(&method); it != routes_.end()) {
      return binding < it->second.size() ? it->second[binding] : nullptr;
    }
  }
  std::vector<std::shared_ptr<const mux::Route>> bindings;
  if (auto routes = mux::RoutesOfService(*method.service()); routes.ok()) {
    for (mux::Route& r : *routes) {
      if (r.method != &method) continue;
      if (bindings.size() <= r.binding) bindings.resize(r.binding + 1);
      bindings[r.binding] = std::make_shared<const mux::Route>(std::move(r));
    }
  }
  std::unique_lock lock(mu_);
  auto& kept = routes_.try_emplace(&method, std::move(bindings)).first->second;
  return binding < kept.size() ? kept[binding] : nullptr;
}

namespace {

std::string TokenOf(const keys::CallContext& ctx) {
  const std::string* token = ctx.metadata.First(keys::kAuthorization);
  return token == nullptr ? "" : std::string(absl::StripAsciiWhitespace(*token));
}

}  // namespace

absl::Status CallAuthorizer::Authorize(const domainobj::access::CompiledQuestion& method, const Message& request,
                                       keys::CallContext& ctx, const grpcserver::interceptor::HttpMatch* match) {
  AccessRequest ar;
  if (std::shared_ptr<const mux::Route> route = Binding(*method.method, match ? match->binding : 0)) {
    ar = AccessRequestFor(method, *route, request, match ? match->path_segments : nullptr);
  } else {
    if (match != nullptr && match->path_segments != nullptr) {
      ar.method = std::string(match->http_method);
      ar.path_segments = *match->path_segments;
    }
    // A method without an HTTP binding still asks its question.
    AskMethod(method, request, ar);
  }
  // What the request names only by reference its service asks once read.
  ctx.reach = domainobj::access::CallReachOf(method, request);
  ar.authorization = TokenOf(ctx);
  ar.grants = ctx.access_models;
  return AuthorizeAccess(*validator_, ar, &ctx.metadata, &ctx.caller);
}

absl::Status CallAuthorizer::AuthorizePath(const grpcserver::interceptor::HttpMatch& path, keys::CallContext& ctx) {
  AccessRequest ar;
  ar.method = std::string(path.http_method);
  if (path.path_segments != nullptr) ar.path_segments = *path.path_segments;
  ar.authorization = TokenOf(ctx);
  ar.grants = ctx.access_models;
  return AuthorizeAccess(*validator_, ar, &ctx.metadata, &ctx.caller);
}

}  // namespace vorn::portune::authorization
