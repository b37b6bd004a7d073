/*
 * Drives the gateway's route table straight into a call pipeline, with no port and no
 * authorization. Start registers the services with the pipeline first and then their routes with
 * the mux. Do matches and serves one request, and the recorder behind the pipeline shows which
 * method it reached and with what message. Run checks a test's own cases this way, while
 * ExpectEveryRouteReachesItsMethod derives a request from each route. QueryRoutes reads
 * descriptors alone and sends nothing.
 */
#include "pkg/portune/testing/route_stand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"

namespace vorn::portune::testing {

namespace mux = grpcgateway::mux;
using google::protobuf::FieldDescriptor;

absl::Status RouteStand::Start() {
  pipeline_ = std::make_shared<grpcserver::CallPipeline>(grpcserver::PipelineOptions{
      .enable_audit = false, .audit_sink = nullptr, .validator = {}, .authorizer = nullptr});
  // value_or returns a temporary, which the const reference keeps alive to the end of Start.
  // Setting server_services lets the server offer other services than the gateway has routes for.
  const std::vector<std::string>& served = options_.server_services.value_or(options_.services);
  if (options_.implement) {
    recorder_.Register(pipeline_->Registry(), served, options_.unimplemented);
  } else {
    // Registered without handlers, so the methods exist but answer 501.
    for (const std::string& name : served) pipeline_->Registry().RegisterService(name);
  }
  if (!pipeline_->Registry().Errors().empty()) return pipeline_->Registry().Errors().front();
  if (options_.serve) pipeline_->StartServing();
  mux_ = std::make_unique<mux::ServeMux>(std::make_shared<grpcgateway::PipelineUpstream>(pipeline_));
  for (const std::string& name : options_.services) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    if (service == nullptr) return absl::NotFoundError("service " + name + " is not in the descriptor pool");
    if (absl::Status st = mux_->RegisterService(*service); !st.ok()) return st;
  }
  return absl::OkStatus();
}

RecordingWriter RouteStand::Do(const std::string& method, const std::string& target, const std::string& body,
                               std::vector<utils::httpserver::Header> headers) {
  auto req = grpcgateway::testing::MakeRequest(method, target, body, std::move(headers));
  mux::RouteMatch match;
  // Match fills `match`, and Serve needs it together with the outcome of the same call.
  const mux::MatchOutcome outcome = mux_->Match(req.method, req.path, &match);
  RecordingWriter w;
  mux_->Serve(req, w, outcome, match, domainobj::keys::CallMetadata{});
  return w;
}

std::string RouteStand::FullMethod(const std::string& rpc) const {
  // Adds no dot of its own, so the package must end in one: "a." and "S/M" give "/a.S/M". A name
  // that starts with a slash is taken as complete.
  return rpc.starts_with("/") ? rpc : "/" + options_.package + rpc;
}

void RouteStand::Run(const std::vector<RouteCase>& cases) {
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder counts across all cases, so each case compares with the count just before it.
    const int before = recorder_.calls();
    RecordingWriter w = Do(c.method, options_.base + c.target, c.body);
    EXPECT_EQ(w.Status(), c.status) << w.body();
    if (c.status == 200) {
      // Fatal, unlike the checks around it: without a new call, last() would hold an earlier
      // case's request or none. It ends Run, so later cases do not run.
      ASSERT_EQ(recorder_.calls(), before + 1);
      EXPECT_EQ(recorder_.last().request->ShortDebugString(), c.want);
      if (!c.rpc.empty()) {
        EXPECT_EQ(recorder_.last().full_method, FullMethod(c.rpc));
      }
      continue;
    }
    EXPECT_EQ(w.body(), c.want);
    EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
    // With no rpc named, the error must come from the gateway itself and no service method may
    // have run.
    if (c.rpc.empty()) {
      EXPECT_EQ(recorder_.calls(), before);
    } else {  // the service's own answer
      ASSERT_EQ(recorder_.calls(), before + 1);
      EXPECT_EQ(recorder_.last().full_method, FullMethod(c.rpc));
    }
  }
}

std::vector<std::string> RouteStand::ExpectEveryRouteReachesItsMethod() {
  std::vector<std::string> seen;
  for (const mux::Route& route : mux_->router().Routes()) {
    SCOPED_TRACE(route.http_method + " " + route.path.text);
    // Noted before the checks, so the returned list includes routes that fail them.
    seen.push_back(route.http_method + " " + route.path.text);
    std::string path;
    for (size_t i = 0; i < route.path.segments.size(); ++i) {
      path += "/";
      const auto& seg = route.path.segments[i];
      if (seg.kind == mux::TemplateSegment::Kind::kLiteral) {
        path += seg.literal;
        continue;
      }
      for (const mux::PathParam& p : route.params) {
        // A variable's text goes in at the segment where it begins. The type of its last field
        // picks the value: an int32 `id` in "/v1/{id}" gives "/v1/7", a string one "/v1/v-id".
        if (p.begin != i) continue;
        const FieldDescriptor* field = p.fields.empty() ? nullptr : p.fields.back();
        if (field != nullptr && field->cpp_type() == FieldDescriptor::CPPTYPE_INT32) {
          path += "7";
        } else if (field != nullptr && field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
          path += options_.enum_text;
        } else {
          path += "v-" + p.name;
        }
      }
    }
    if (!route.path.verb.empty()) path += ":" + route.path.verb;
    const int before = recorder_.calls();
    // A route that takes the whole body gets an empty JSON object, so that the body decodes
    // without setting any field.
    RecordingWriter w = Do(route.http_method, path, route.body == mux::BodyKind::kWhole ? "{}" : "");
    if (!options_.implement || options_.unimplemented.contains(route.full_method)) {
      EXPECT_EQ(w.Status(), 501) << w.body();
      EXPECT_EQ(w.body(),
                "{\"code\":12,\"message\":\"method " + route.method->name() + " not implemented\",\"details\":[]}");
      EXPECT_EQ(recorder_.calls(), before);
      continue;
    }
    EXPECT_EQ(w.Status(), 200) << w.body();
    // A fatal assertion needs a function that returns void, so this one adds a failure and moves
    // on before last() can give a stale request.
    if (recorder_.calls() != before + 1) {
      ADD_FAILURE() << "not called";
      continue;
    }
    const auto& call = recorder_.last();
    EXPECT_EQ(call.full_method, route.full_method);
    const auto& request = *call.request;
    for (const mux::PathParam& p : route.params) {
      SCOPED_TRACE(p.name);
      if (p.fields.size() != 1u) {
        ADD_FAILURE() << "a path variable binds " << p.fields.size() << " fields";
        continue;
      }
      const FieldDescriptor* field = p.fields[0];
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_INT32) {
        EXPECT_EQ(request.GetReflection()->GetInt32(request, field), 7);
      } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
        // enum_text went into the path and enum_number must come out, so the options have to name
        // the same enum value.
        EXPECT_EQ(request.GetReflection()->GetEnumValue(request, field), options_.enum_number);
      } else {
        EXPECT_EQ(request.GetReflection()->GetString(request, field), "v-" + p.name);
      }
    }
  }
  return seen;
}

std::set<std::string> RouteStand::QueryRoutes(const std::vector<std::string>& services) {
  std::set<std::string> got;
  for (const std::string& name : services) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(name);
    EXPECT_NE(service, nullptr) << name;
    if (service == nullptr) continue;
    auto routes = mux::RoutesOfService(*service);
    EXPECT_TRUE(routes.ok()) << routes.status();
    if (!routes.ok()) continue;
    for (const mux::Route& r : *routes) {
      if (!r.reads_query) continue;
      // The binding's number keeps several routes of one method apart, as in "S_M_0" and "S_M_1".
      got.insert(service->name() + "_" + r.method->name() + "_" + std::to_string(r.binding));
      std::vector<std::vector<std::string>> want;
      // Each path variable is expected in the filter as a one-element list, in path order, so the
      // query cannot set a field the path already binds.
      for (const auto& v : r.path.variables) want.push_back({v.name});
      EXPECT_EQ(r.query_filter, want) << r.path.text;
      EXPECT_EQ(r.body, mux::BodyKind::kNone) << r.path.text;
    }
  }
  return got;
}

}  // namespace vorn::portune::testing
