#include "pkg/portune/grpcgateway/mux/serve_mux.h"

#include <memory>

#include "google/api/httpbody.pb.h"
#include "absl/strings/ascii.h"
#include "google/protobuf/arena.h"
#include "glog/logging.h"
#include "pkg/portune/grpcgateway/mux/errors.h"
#include "pkg/portune/grpcgateway/mux/field_value.h"
#include "pkg/portune/grpcgateway/mux/incoming_metadata.h"
#include "pkg/portune/grpcgateway/mux/peer_watch.h"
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

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// The media type of Content-Type, without its parameters, lower-cased.
std::string MediaType(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  return absl::AsciiStrToLower(absl::StripAsciiWhitespace(absl::string_view(content_type.data(), content_type.size())));
}

// A request whose body the binding reads as form fields beside the query.
bool HasFormBody(const utils::httpserver::Request& request) {
  return (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") &&
         MediaType(request.HeaderValue("Content-Type")) == kFormType;
}

MatchOutcome BadForm(const absl::Status& parsed, RouteMatch* match) {
  match->route = nullptr;
  match->form_error = std::string(parsed.message());
  return MatchOutcome::kBadForm;
}

absl::Status CheckForm(const utils::httpserver::Request& request) {
  QueryValues ignored;
  return ParseForm(request.body, request.query, &ignored);
}

}  // namespace

MatchOutcome ServeMux::Match(const utils::httpserver::Request& request, RouteMatch* match) const {
  match->form_read = false;
  match->form_error.clear();
  const bool form_post = request.method == "POST" && request.HeaderValue("Content-Type") == kFormType;
  if (!form_post) return router_.Match(request.method, request.path, match);
  if (const std::string_view method = request.HeaderValue("X-HTTP-Method-Override"); !method.empty()) {
    if (absl::Status parsed = CheckForm(request); !parsed.ok()) return BadForm(parsed, match);
    match->form_read = true;
    return router_.Match(absl::AsciiStrToUpper(absl::string_view(method.data(), method.size())), request.path, match);
  }
  const MatchOutcome outcome = router_.Match(request.method, request.path, match);
  if (outcome != MatchOutcome::kMethodNotAllowed) return outcome;
  // GET first among the other methods: a form post never reaches a route
  // that changes anything unasked.
  if (router_.Match("GET", request.path, match) != MatchOutcome::kMatched) return outcome;
  if (absl::Status parsed = CheckForm(request); !parsed.ok()) return BadForm(parsed, match);
  match->form_read = true;
  return MatchOutcome::kMatched;
}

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
  // The form the mux read is no request message: that body reads as empty.
  const std::string_view body = match.form_read ? std::string_view() : std::string_view(request.body);
  // The body comes first, so its errors win; path values then overwrite it.
  if (route.body == BodyKind::kWhole) {
    if (absl::Status st = utils::protojson::DecodeRestBody(body, message); !st.ok()) {
      return absl::InvalidArgumentError(std::string(st.message()));
    }
  } else if (route.body == BodyKind::kField) {
    if (absl::Status st = DecodeBodyField(body, route.body_field, message); !st.ok()) {
      return absl::InvalidArgumentError(std::string(st.message()));
    }
  }
  if (absl::Status st = SetPathParams(match, message); !st.ok()) return st;
  if (route.reads_query) {
    // A form body's fields come before the query's.
    const std::string_view form = HasFormBody(request) ? std::string_view(request.body) : std::string_view();
    if (!form.empty() || !request.query.empty()) {
      QueryValues values;
      if (absl::Status st = ParseForm(form, request.query, &values); !st.ok()) return st;
      if (absl::Status st = PopulateQueryParameters(message, values, route.query_filter); !st.ok()) return st;
    }
  }
  if (std::string missing = utils::protojson::FirstMissingRequired(*message); !missing.empty()) {
    return absl::InvalidArgumentError("proto: required field " + missing + " not set");
  }
  return absl::OkStatus();
}

void ServeMux::BuildReadablePart(const utils::httpserver::Request& request, const RouteMatch& match,
                                 Message* message) const {
  const Route& route = *match.route;
  const std::string_view body = match.form_read ? std::string_view() : std::string_view(request.body);
  if (route.body != BodyKind::kNone && !Blank(body)) {
    // Read apart: a body that fails may have set some fields on the way.
    const std::unique_ptr<Message> decoded(message->New());
    const absl::Status st = route.body == BodyKind::kWhole ? utils::protojson::DecodeRestBody(body, decoded.get())
                                                            : DecodeBodyField(body, route.body_field, decoded.get());
    if (st.ok()) message->CopyFrom(*decoded);
  }
  SetPathParams(match, message).IgnoreError();
  if (!route.reads_query) return;
  const std::string_view form = HasFormBody(request) ? std::string_view(request.body) : std::string_view();
  QueryValues values;
  ParseForm(form, request.query, &values).IgnoreError();
  PopulateReadableQueryParameters(message, values, route.query_filter);
}

void ServeMux::WriteResponse(const Route& route, const Message& response, const ServerMetadata& sm,
                             utils::httpserver::ResponseWriter& writer) const {
  if (route.response_is_http_body) {
    const auto& body = static_cast<const google::api::HttpBody&>(response);
    WriteMetadataHeaders(sm, writer);
    writer.SetHeader("Content-Type", body.content_type());
    WriteAnswer(sm, 200, body.data(), writer);
    return;
  }
  const Message* out = &response;
  if (!route.response_field.empty()) {
    for (const FieldDescriptor* f : route.response_field) {
      if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_repeated()) {
        LOG(INFO) << "Marshal error: response body field is not a message";
        WriteStatus(writer, absl::InternalError("response body field is not a message"), sm);
        return;
      }
      out = &out->GetReflection()->GetMessage(*out, f);
    }
  }
  std::string json;
  json.reserve(256);
  if (absl::Status st = utils::protojson::EncodeTo(*out, utils::protojson::Profile::kRest, &json); !st.ok()) {
    LOG(INFO) << "Marshal error: " << st.message();
    // The answer a loopback hop would give: the server could not encode it.
    WriteStatus(writer, absl::InternalError("grpc: error while marshaling: " + std::string(st.message())), sm);
    return;
  }
  WriteMetadataHeaders(sm, writer);
  writer.SetHeader("Content-Type", "application/json");
  WriteAnswer(sm, 200, json, writer);
}

void ServeMux::Serve(const utils::httpserver::Request& request, utils::httpserver::ResponseWriter& writer,
                     MatchOutcome outcome, const RouteMatch& match,
                     const domainobj::keys::CallMetadata& extra) const {
  // Every answer, an error too, carries the call's metadata as the request accepts it.
  ServerMetadata sm = ServerMetadataOf(request, nullptr);
  switch (outcome) {
    case MatchOutcome::kMatched:
      break;
    case MatchOutcome::kMethodNotAllowed:
      WriteStatus(writer, absl::UnimplementedError("Method Not Allowed"), sm);
      return;
    case MatchOutcome::kNotFound:
    case MatchOutcome::kBadPath:
      WriteStatus(writer, absl::NotFoundError("Not Found"), sm);
      return;
    case MatchOutcome::kBadForm:
      WriteStatus(writer, absl::InvalidArgumentError(match.form_error), sm);
      return;
  }
  const Route& route = *match.route;
  domainobj::keys::CallContext ctx;
  ctx.full_method = route.full_method;
  ctx.origin = domainobj::keys::CallOrigin::kInProcess;
  // A key for each header at most, the three the door adds, ours, and the
  // three the authorization writes of the caller.
  ctx.metadata.Reserve(request.headers.size() + 6 + extra.Entries().size());
  if (absl::Status st = AnnotateIncoming(request, ctx); !st.ok()) {
    WriteStatus(writer, st, sm);
    return;
  }
  for (const auto& e : extra.Entries()) ctx.metadata.Remove(e.key);
  for (const auto& e : extra.Entries()) ctx.metadata.Add(e.key, e.value);
  ctx.response_metadata = std::make_shared<domainobj::keys::ResponseMetadata>();
  sm.md = ctx.response_metadata.get();

  google::protobuf::Arena arena;
  // The route's own method, which a form post is served under, is what the
  // permissions are checked on.
  grpcserver::interceptor::RestHandOff hand_off{
      .match = {.http_method = route.http_method, .path_segments = &match.path_segments, .binding = route.binding}};
  Message* message = route.request_prototype->New(&arena);
  if (absl::Status st = BuildRequest(request, match, message); !st.ok()) {
    // A caller the call is refused to learns that, not what its request
    // lacks: what does read is authorized first, the workspace it names
    // among it. The request's own error is told below.
    Message* partial = route.request_prototype->New(&arena);
    BuildReadablePart(request, match, partial);
    if (absl::Status refused = upstream_->AuthorizeUndecoded(route, ctx, *partial, hand_off); !refused.ok()) {
      WriteRefusal(writer, refused);
      return;
    }
    WriteStatus(writer, st, sm);
    return;
  }
  Message* response = route.response_prototype->New(&arena);
  // The whole answer is written as JSON: its handler may give it as text.
  domainobj::keys::RestText text{.form = domainobj::keys::AnswerForm::kRestText};
  if (!route.response_is_http_body && route.response_field.empty()) {
    text.response = response;
    ctx.answer = &text;
  }
  absl::Status status;
  if (upstream_->AnswersFromCaches(route)) {
    status = upstream_->Invoke(route, ctx, *message, *response, hand_off);
  } else {
    // A client that leaves cancels the call, and the calls it makes.
    std::stop_source cancel;
    ctx.cancelled = cancel.get_token();
    PeerWatch watch(writer, std::move(cancel));
    status = upstream_->Invoke(route, ctx, *message, *response, hand_off);
  }
  if (!status.ok()) {
    if (hand_off.refused) {
      WriteRefusal(writer, status);
    } else {
      WriteStatus(writer, status, sm);
    }
    return;
  }
  if (!text.whole.empty()) {
    WriteMetadataHeaders(sm, writer);
    writer.SetHeader("Content-Type", "application/json");
    const std::string_view whole[] = {text.whole};
    WriteAnswer(sm, 200, whole, text.keep, writer);
    return;
  }
  if (text.items_field != nullptr) {
    WriteAroundItems(*response, text, sm, writer);
    return;
  }
  WriteResponse(route, *response, sm, writer);
}

void ServeMux::WriteAroundItems(const Message& response, const domainobj::keys::RestText& text,
                                const ServerMetadata& sm, utils::httpserver::ResponseWriter& writer) const {
  auto around = utils::protojson::EncodeRestAroundItems(response, text.items_field);
  if (!around.ok()) {
    LOG(INFO) << "Marshal error: " << around.status().message();
    WriteStatus(writer, absl::InternalError("grpc: error while marshaling: " + std::string(around.status().message())),
                sm);
    return;
  }
  // The items go out as the texts they are kept as, joined by commas.
  struct Kept {
    utils::protojson::TextAroundItems around;
    std::shared_ptr<const void> items;
  };
  auto kept = std::make_shared<const Kept>(Kept{std::move(*around), text.keep});
  const std::vector<std::string_view> pieces = kept->around.Pieces(text.items);
  WriteMetadataHeaders(sm, writer);
  writer.SetHeader("Content-Type", "application/json");
  WriteAnswer(sm, 200, pieces, std::move(kept), writer);
}

}  // namespace vorn::portune::grpcgateway::mux
