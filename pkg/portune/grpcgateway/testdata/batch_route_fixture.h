// The batch routes served by the gateway into the call pipeline, with
// recording services behind the server's method table. A request whose name
// is "missing" answers NotFound; "incomplete" makes a method answer a
// response that lacks a required field; DownloadCert answers an archive.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "google/api/httpbody.pb.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/mux/serve_mux.h"
#include "pkg/portune/grpcgateway/pipeline_upstream.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"
#include "pkg/portune/grpcserver/call_pipeline.h"

namespace vorn::portune::grpcgateway::testing {

class RecordingServices {
 public:
  struct Call {
    std::string full_method;
    std::unique_ptr<google::protobuf::Message> request;
  };

  template <class Req, class Resp>
  void Add(grpcserver::ServiceBuilder& service, const char* method) {
    service.Handle(method, [this](grpcserver::CallContext& ctx, const Req& request, Resp& response) {
      return Record(ctx, request, response);
    });
  }

  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  const Call& last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  absl::Status Record(grpcserver::CallContext& ctx, const google::protobuf::Message& request,
                      google::protobuf::Message& response) {
    std::lock_guard lock(mu_);
    ++calls_;
    last_.full_method = ctx.full_method;
    last_.request.reset(request.New());
    last_.request->CopyFrom(request);
    std::string name;
    if (const auto* f = request.GetDescriptor()->FindFieldByName("name");
        f != nullptr && f->type() == google::protobuf::FieldDescriptor::TYPE_STRING && !f->is_repeated()) {
      name = request.GetReflection()->GetString(request, f);
    }
    if (name == "missing") return absl::NotFoundError("batchnode missing not found");
    if (response.GetDescriptor()->full_name() == "google.api.HttpBody") {
      auto& body = static_cast<google::api::HttpBody&>(response);
      body.set_content_type("application/x-tar");
      body.set_data(std::string("\x1f\x8b\x08\x00tar", 7));
    }
    if (name == "incomplete") {
      // A list row without its required fields.
      if (const auto* items = response.GetDescriptor()->FindFieldByName("items");
          items != nullptr && items->message_type()->name() == "TargetNodeGroupInstance") {
        response.GetReflection()->AddMessage(&response, items);
      }
    }
    return absl::OkStatus();
  }

  mutable std::mutex mu_;
  int calls_ = 0;
  Call last_;
};

struct RouteCase {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  int status;
  // On 200: the request the service got; otherwise the answer's body.
  std::string want;
  std::string rpc = "";  // the method reached; on an error, the service answered it
};

// `Register` adds the services' methods; the mux serves the gateway's batch
// table of services whose package starts with `package_prefix`.
class BatchRouteTest : public ::testing::Test {
 protected:
  virtual void Register(grpcserver::ServiceRegistry& registry) = 0;
  virtual std::string PackagePrefix() const = 0;

  void SetUp() override {
    pipeline_ = std::make_shared<grpcserver::CallPipeline>(grpcserver::PipelineOptions{
        .enable_audit = false, .audit_sink = nullptr, .validator = {}, .authorizer = nullptr});
    Register(pipeline_->Registry());
    ASSERT_THAT(pipeline_->Registry().Errors(), ::testing::IsEmpty());
    pipeline_->StartServing();
    mux_ = std::make_unique<mux::ServeMux>(std::make_shared<PipelineUpstream>(pipeline_));
    for (const GRPCServiceInfo& info : BatchServices()) {
      if (info.service.rfind(PackagePrefix(), 0) != 0) continue;
      const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(info.service);
      ASSERT_NE(service, nullptr) << info.service;
      ASSERT_TRUE(mux_->RegisterService(*service).ok()) << info.service;
    }
  }

  RecordingWriter Do(const std::string& method, const std::string& target, const std::string& body = "") {
    auto req = MakeRequest(method, target, body);
    mux::RouteMatch match;
    const mux::MatchOutcome outcome = mux_->Match(req.method, req.path, &match);
    RecordingWriter w;
    mux_->Serve(req, w, outcome, match, domainobj::keys::CallMetadata{});
    return w;
  }

  // Every route, with a value in each variable, reaches its own method with
  // the values bound, so no route shadows another. Returns the routes seen.
  std::vector<std::string> ExpectEveryRouteReachesItsMethod() {
    std::vector<std::string> seen;
    for (const mux::Route& route : mux_->router().Routes()) {
      SCOPED_TRACE(route.http_method + " " + route.path.text);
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
          if (p.begin == i) path += p.name == "workspaceId" ? "7" : "v-" + p.name;
        }
      }
      const int before = services_.calls();
      RecordingWriter w = Do(route.http_method, path, route.body == mux::BodyKind::kWhole ? "{}" : "");
      EXPECT_EQ(w.Status(), 200) << w.body();
      if (services_.calls() != before + 1) {
        ADD_FAILURE() << "not called";
        continue;
      }
      EXPECT_EQ(services_.last().full_method, route.full_method);
      const auto& request = *services_.last().request;
      for (const mux::PathParam& p : route.params) {
        if (p.name == "workspaceId") {
          EXPECT_EQ(request.GetReflection()->GetInt32(request, p.fields[0]), 7);
        } else {
          EXPECT_EQ(request.GetReflection()->GetString(request, p.fields[0]), "v-" + p.name);
        }
      }
    }
    return seen;
  }

  // A request the gateway refuses never reaches the service.
  void Run(const std::vector<RouteCase>& cases) {
    for (const RouteCase& c : cases) {
      SCOPED_TRACE(c.name);
      const int before = services_.calls();
      RecordingWriter w = Do(c.method, c.target, c.body);
      EXPECT_EQ(w.Status(), c.status) << w.body();
      if (c.status == 200) {
        ASSERT_EQ(services_.calls(), before + 1);
        EXPECT_EQ(services_.last().request->ShortDebugString(), c.want);
        if (!c.rpc.empty()) EXPECT_EQ(services_.last().full_method, c.rpc);
      } else {
        EXPECT_EQ(w.body(), c.want);
        EXPECT_EQ(w.GetHeader("Content-Type"), "application/json");
        if (c.rpc.empty()) {
          EXPECT_EQ(services_.calls(), before);
        } else {
          ASSERT_EQ(services_.calls(), before + 1);
          EXPECT_EQ(services_.last().full_method, c.rpc);
        }
      }
    }
  }

 public:
  // "<Service>_<Method>_<binding>" of every route of `services` that reads
  // the query, checking that each skips exactly its path variables.
  static std::set<std::string> QueryRoutes(const std::vector<std::string>& services) {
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
        got.insert(service->name() + "_" + r.method->name() + "_" + std::to_string(r.binding));
        std::vector<std::vector<std::string>> want;
        for (const auto& v : r.path.variables) want.push_back({v.name});
        EXPECT_EQ(r.query_filter, want) << r.path.text;
        EXPECT_EQ(r.body, mux::BodyKind::kNone) << r.path.text;
      }
    }
    return got;
  }

 protected:
  RecordingServices services_;
  std::shared_ptr<grpcserver::CallPipeline> pipeline_;
  std::unique_ptr<mux::ServeMux> mux_;
};

}  // namespace vorn::portune::grpcgateway::testing
