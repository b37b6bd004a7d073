// For the cluster-resource services' tests: the sandbox container-management
// service over a member cluster "edge-1" on loopback, and a workspace SDK
// stand-in where workspace 1 holds the cluster whole and workspace 2 only
// its namespace "apps".
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/integration/quarn/testing/sandbox_member.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/clusterresource/cluster_calls.h"
#include "pkg/portune/biz/clusterresource/testing/caller.h"
#include "pkg/portune/biz/clusterresource/testing/stepped_call.h"

namespace vorn::portune::biz::clusterresource::testing {

class MemberClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(member_.Start().ok());
    workspaces_->Put(1, {{"cluster", "", "edge-1"}});
    workspaces_->Put(2, {{"cluster-namespace", "edge-1", "apps"}});
  }

  // A call of a caller in these workspaces; it lives as long as the test,
  // since the services take contexts by reference.
  CallContext& As(const std::string& workspaces, bool platform_role = false) {
    contexts_.push_back(CallerIn(workspaces, platform_role));
    return contexts_.back();
  }

  // The call as both doors make it: the authorization step's reach for
  // `method`, then the handler.
  template <class Service, class Request, class Response>
  absl::Status Call(CallContext& ctx, std::string_view method, Service& svc,
                    absl::Status (Service::*handler)(CallContext&, const Request&, Response&), const Request& req,
                    Response& resp) {
    return Stepped(ctx, *workspaces_, method, svc, handler, req, resp);
  }

  std::deque<CallContext> contexts_;
  integration::quarn::testing::SandboxMember member_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> workspaces_ =
      std::make_shared<integration::userresources::testing::FakeVisibleResources>();
};

}  // namespace vorn::portune::biz::clusterresource::testing
