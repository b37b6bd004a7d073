/*
 * Turns the HTTP rules of a protobuf service into Route values whose path, body and response
 * fields are already resolved to descriptors, ready for Router::Add. RoutesOfService walks the
 * methods and their bindings and has MakeRoute build one route per binding. MakeRoute compiles the
 * path first, then checks path variables, body and response body against the message types. The
 * first failure ends the whole service with an error, so the caller gets all of its routes or
 * none.
 */
#include "pkg/portune/grpcgateway/mux/route_table.h"

#include <set>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "google/protobuf/message.h"

namespace vorn::portune::grpcgateway::mux {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::MessageFactory;
using google::protobuf::MethodDescriptor;

// Callers pass only non-empty strings: an empty one would give one empty name, not an empty path.
std::vector<std::string> SplitDotted(const std::string& s) {
  std::vector<std::string> out;
  for (absl::string_view part : absl::StrSplit(s, '.')) out.emplace_back(part.data(), part.size());
  return out;
}

absl::StatusOr<Route> MakeRoute(const MethodDescriptor& method, const utils::httprule::RuleBinding& rule) {
  Route route;
  route.method = &method;
  route.full_method = "/" + method.service()->full_name() + "/" + method.name();
  route.binding = rule.index;
  route.http_method = rule.http_method;
  const std::string& path = rule.path;
  auto tmpl = ParsePathTemplate(path);
  if (!tmpl.ok()) return absl::InvalidArgumentError(route.full_method + ": " + std::string(tmpl.status().message()));
  route.path = std::move(*tmpl);

  const Descriptor& input = *method.input_type();
  // Names that the path or body already fills, kept only to decide `reads_query` below.
  std::set<std::string> bound;
  for (const TemplateVariable& var : route.path.variables) {
    auto fields = ResolveFieldPath(input, var.field_path);
    if (!fields.ok()) {
      return absl::InvalidArgumentError(route.full_method + ": path variable " + var.name + ": " +
                                        std::string(fields.status().message()));
    }
    // `begin` and `end` index the matched segments, without the empty one before the leading "/":
    // in "/a/{x}", x spans 1 to 2.
    route.params.push_back({var.name, std::move(*fields), var.begin, var.end, var.deep});
    route.query_filter.push_back(var.field_path);
    bound.insert(var.name);
  }
  if (rule.body == "*") {
    route.body = BodyKind::kWhole;
  } else if (!rule.body.empty()) {
    auto fields = ResolveFieldPath(input, SplitDotted(rule.body));
    if (!fields.ok()) {
      return absl::InvalidArgumentError(route.full_method + ": body " + rule.body + ": " +
                                        std::string(fields.status().message()));
    }
    route.body = BodyKind::kField;
    route.body_field = std::move(*fields);
    route.query_filter.push_back(SplitDotted(rule.body));
    bound.insert(rule.body);
  }
  if (route.body != BodyKind::kWhole) {
    // One unbound field is enough. Names are compared at the top level, so a variable "a.b" leaves
    // field "a" unbound and the query is still read.
    for (int i = 0; i < input.field_count(); ++i) {
      if (!bound.contains(input.field(i)->name())) {
        route.reads_query = true;
        break;
      }
    }
  }
  MessageFactory* factory = MessageFactory::generated_factory();
  route.request_prototype = factory->GetPrototype(&input);
  route.response_prototype = factory->GetPrototype(method.output_type());
  // The generated factory has no prototype for a type that is not linked in; failing here keeps
  // Serve from calling New on null.
  if (route.request_prototype == nullptr || route.response_prototype == nullptr) {
    return absl::InternalError(route.full_method + ": message types are not linked");
  }
  if (!rule.response_body.empty()) {
    auto fields = ResolveFieldPath(*method.output_type(), SplitDotted(rule.response_body));
    if (!fields.ok()) {
      return absl::InvalidArgumentError(route.full_method + ": response body " + rule.response_body + ": " +
                                        std::string(fields.status().message()));
    }
    route.response_field = std::move(*fields);
  }
  // WriteResponse casts the response to HttpBody on this flag alone, so it must be false for other
  // types and when a response field is picked out.
  route.response_is_http_body =
      route.response_field.empty() && method.output_type()->full_name() == "google.api.HttpBody";
  return route;
}

}  // namespace

// The proto name is looked up across the whole message first, so it beats an equal JSON name of a
// field declared earlier. Returns null when neither fits.
const FieldDescriptor* FindFieldByNameOrJsonName(const Descriptor& message, const std::string& name) {
  if (const FieldDescriptor* f = message.FindFieldByName(name)) return f;
  for (int i = 0; i < message.field_count(); ++i) {
    if (message.field(i)->json_name() == name) return message.field(i);
  }
  return nullptr;
}

absl::StatusOr<std::vector<Route>> RoutesOfService(const google::protobuf::ServiceDescriptor& service) {
  std::vector<Route> routes;
  for (int i = 0; i < service.method_count(); ++i) {
    const MethodDescriptor& method = *service.method(i);
    auto bindings = utils::httprule::RuleBindingsOf(method);
    if (!bindings.ok()) return bindings.status();
    for (const utils::httprule::RuleBinding& b : *bindings) {
      auto route = MakeRoute(method, b);
      if (!route.ok()) return route.status();
      // The order matters: of two routes with the same shape, Router prefers the one added later.
      routes.push_back(std::move(*route));
    }
  }
  return routes;
}

}  // namespace vorn::portune::grpcgateway::mux
