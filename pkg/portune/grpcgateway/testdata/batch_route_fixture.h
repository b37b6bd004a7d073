// The batch routes on the shared route stand: the gateway's batch table of
// services whose package starts with `PackagePrefix()`. A request whose name
// is "missing" answers NotFound; "incomplete" makes a method answer a
// response that lacks a required field; DownloadCert answers an archive.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "google/api/httpbody.pb.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/portune/testing/route_stand.h"

namespace vorn::portune::grpcgateway::testing {

using portune::testing::RouteCase;

inline absl::Status BatchAnswer(const google::protobuf::Message& request, google::protobuf::Message& response) {
  const std::string name = portune::testing::NameOf(request);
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

class BatchRouteTest : public ::testing::Test {
 protected:
  virtual std::string PackagePrefix() const = 0;

  void SetUp() override {
    std::vector<std::string> services;
    for (const GRPCServiceInfo& info : BatchServices()) {
      if (info.service.rfind(PackagePrefix(), 0) == 0) services.push_back(info.service);
    }
    stand_ = std::make_unique<portune::testing::RouteStand>(
        portune::testing::RouteStandOptions{.services = services, .answer = BatchAnswer});
    ASSERT_TRUE(stand_->Start().ok());
  }

  RecordingWriter Do(const std::string& method, const std::string& target, const std::string& body = "") {
    return stand_->Do(method, target, body);
  }
  std::vector<std::string> ExpectEveryRouteReachesItsMethod() { return stand_->ExpectEveryRouteReachesItsMethod(); }
  void Run(const std::vector<RouteCase>& cases) { stand_->Run(cases); }
  const portune::testing::RouteRecorder& services() const { return stand_->recorder(); }

 public:
  static std::set<std::string> QueryRoutes(const std::vector<std::string>& services) {
    return portune::testing::RouteStand::QueryRoutes(services);
  }

 protected:
  std::unique_ptr<portune::testing::RouteStand> stand_;
};

}  // namespace vorn::portune::grpcgateway::testing
