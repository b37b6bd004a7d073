#include "pkg/portune/grpcgateway/mux/serve_mux.h"

#include "google/api/httpbody.pb.h"
#include "google/protobuf/arena.h"
#include "pkg/portune/grpcgateway/mux/errors.h"
#include "pkg/portune/grpcgateway/mux/field_value.h"
#include "pkg/portune/grpcgateway/mux/incoming_metadata.h"
#include "pkg/portune/grpcgateway/mux/query.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::grpcgateway::mux {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

bool Blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// The message holding the last field of `path`, made on the way.
Message* Parent(Message* m, const FieldPath& path) {
  for (size_t i = 0; i + 1 < path.size(); ++i) m = m->GetReflection()->MutableMessage(m, path[i]);
  return m;
}

absl::Status DecodeBodyField(std::string_view body, const FieldPath& path, Message* request) {
  if (Blank(body)) return absl::OkStatus();
  Message* parent = Parent(request, path);
  const FieldDescriptor* f = path.back();
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !f->is_repeated()) {
    return utils::protojson::DecodeRestBody(body, parent->GetReflection()->MutableMessage(parent, f));
  }
  // A list, map or scalar body: read it as the one member of its parent.
  std::string wrapped = "{\"" + f->json_name() + "\":";
  wrapped.append(body.data(), body.size());
  wrapped.push_back('}');
  parent->GetReflection()->ClearField(parent, f);
  return utils::protojson::DecodeRestBody(wrapped, parent);
}

}  // namespace

ServeMux::ServeMux(std::shared_ptr<Upstream> upstream) : upstream_(std::move(upstream)) {}

absl::Status ServeMux::RegisterService(const google::protobuf::ServiceDescriptor& service) {
  auto routes = RoutesOfService(service);
  if (!routes.ok()) return routes.status();
  for (Route& r : *routes) router_.Add(std::move(r));
  return absl::OkStatus();
}

absl::Status ServeMux::SetPathParams(const RouteMatch& match, Message* message) {
  std::string joined;
  absl::Status first;
  for (const PathParam& p : match.route->params) {
    std::string_view value;
    if (!p.deep && p.end == p.begin + 1) {
      value = match.segments[p.begin];
    } else {
      joined.clear();
      const size_t end = p.deep ? match.segments.size() : p.end;
      for (size_t i = p.begin; i < end; ++i) {
        if (i > p.begin) joined.push_back('/');
        joined.append(match.segments[i]);
      }
      value = joined;
    }
    if (absl::Status st = SetPathParam(message, p, value); !st.ok() && first.ok()) first = st;
  }
  return first;
}

absl::Status ServeMux::BuildRequest(const utils::httpserver::Request& request, const RouteMatch& match,
                                    Message* message) const {
  const Route& route = *match.route;
  // The body comes first, so its errors win; path values then overwrite it.
  if (route.body == BodyKind::kWhole) {
    if (absl::Status st = utils::protojson::DecodeRestBody(request.body, message); !st.ok()) {
      return absl::InvalidArgumentError(std::string(st.message()));
    }
  } else if (route.body == BodyKind::kField) {
    if (absl::Status st = DecodeBodyField(request.body, route.body_field, message); !st.ok()) {
      return absl::InvalidArgumentError(std::string(st.message()));
    }
  }
  if (absl::Status st = SetPathParams(match, message); !st.ok()) return st;
  if (route.reads_query && !request.query.empty()) {
    QueryValues values;
    if (absl::Status st = ParseQuery(request.query, &values); !st.ok()) return st;
    if (absl::Status st = PopulateQueryParameters(message, values, route.query_filter); !st.ok()) return st;
  }
  if (std::string missing = utils::protojson::FirstMissingRequired(*message); !missing.empty()) {
    return absl::InvalidArgumentError("proto: required field " + missing + " not set");
  }
  return absl::OkStatus();
}

void ServeMux::WriteResponse(const Route& route, const Message& response,
                             utils::httpserver::ResponseWriter& writer) const {
  if (route.response_is_http_body) {
    const auto& body = static_cast<const google::api::HttpBody&>(response);
    writer.SetHeader("Content-Type", body.content_type());
    writer.SetStatus(200);
    writer.Write(body.data());
    return;
  }
  const Message* out = &response;
  if (!route.response_field.empty()) {
    for (const FieldDescriptor* f : route.response_field) {
      if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_repeated()) {
        WriteStatus(writer, absl::InternalError("response body field is not a message"));
        return;
      }
      out = &out->GetReflection()->GetMessage(*out, f);
    }
  }
  std::string json;
  json.reserve(256);
  if (absl::Status st = utils::protojson::EncodeTo(*out, utils::protojson::Profile::kRest, &json); !st.ok()) {
    // The answer a loopback hop would give: the server could not encode it.
    WriteStatus(writer, absl::InternalError("grpc: error while marshaling: " + std::string(st.message())));
    return;
  }
  writer.SetHeader("Content-Type", "application/json");
  writer.SetStatus(200);
  writer.Write(json);
}

void ServeMux::Serve(const utils::httpserver::Request& request, utils::httpserver::ResponseWriter& writer,
                     MatchOutcome outcome, const RouteMatch& match,
                     const domainobj::keys::CallMetadata& extra,
                     std::shared_ptr<const domainobj::keys::Caller> caller,
                     std::shared_ptr<domainobj::keys::AccessModels> access_models) const {
  switch (outcome) {
    case MatchOutcome::kMatched:
      break;
    case MatchOutcome::kMethodNotAllowed:
      WriteStatus(writer, absl::UnimplementedError("Method Not Allowed"));
      return;
    case MatchOutcome::kNotFound:
    case MatchOutcome::kBadPath:
      WriteStatus(writer, absl::NotFoundError("Not Found"));
      return;
  }
  const Route& route = *match.route;
  domainobj::keys::CallContext ctx;
  ctx.full_method = route.full_method;
  ctx.origin = domainobj::keys::CallOrigin::kInProcess;
  if (absl::Status st = AnnotateIncoming(request, ctx); !st.ok()) {
    WriteStatus(writer, st);
    return;
  }
  for (const auto& e : extra.Entries()) ctx.metadata.Remove(e.key);
  for (const auto& e : extra.Entries()) ctx.metadata.Add(e.key, e.value);
  ctx.caller = std::move(caller);
  if (access_models) ctx.access_models = std::move(access_models);

  google::protobuf::Arena arena;
  grpcserver::interceptor::RestHandOff hand_off{
      .match = {.http_method = request.method, .path_segments = &match.path_segments, .binding = route.binding}};
  Message* message = route.request_prototype->New(&arena);
  if (absl::Status st = BuildRequest(request, match, message); !st.ok()) {
    // A caller the call is refused to learns that, not what its request
    // lacks: the path values that do read are authorized first.
    Message* path_only = route.request_prototype->New(&arena);
    SetPathParams(match, path_only);
    if (absl::Status refused = upstream_->AuthorizeUndecoded(route, ctx, *path_only, hand_off); !refused.ok()) {
      WriteRefusal(writer, refused);
      return;
    }
    WriteStatus(writer, st);
    return;
  }
  Message* response = route.response_prototype->New(&arena);
  // The whole answer is written as JSON: its handler may give it as text.
  domainobj::keys::RestText text;
  if (!route.response_is_http_body && route.response_field.empty()) {
    text.response = response;
    ctx.rest_text = &text;
  }
  if (absl::Status st = upstream_->Invoke(route, ctx, *message, *response, hand_off); !st.ok()) {
    if (hand_off.refused) {
      WriteRefusal(writer, st);
    } else {
      WriteStatus(writer, st);
    }
    return;
  }
  if (!text.whole.empty()) {
    writer.SetHeader("Content-Type", "application/json");
    writer.SetStatus(200);
    writer.Write(text.whole);
    return;
  }
  if (text.items_field != nullptr) {
    WriteAroundItems(*response, text, writer);
    return;
  }
  WriteResponse(route, *response, writer);
}

void ServeMux::WriteAroundItems(const Message& response, const domainobj::keys::RestText& text,
                                utils::httpserver::ResponseWriter& writer) const {
  auto json = utils::protojson::EncodeRestWithItems(response, text.items_field, text.items);
  if (!json.ok()) {
    WriteStatus(writer, absl::InternalError("grpc: error while marshaling: " + std::string(json.status().message())));
    return;
  }
  writer.SetHeader("Content-Type", "application/json");
  writer.SetStatus(200);
  writer.Write(*json);
}

}  // namespace vorn::portune::grpcgateway::mux
