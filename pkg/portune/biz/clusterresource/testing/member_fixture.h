// For the cluster-resource services' tests: the sandbox container-management
// service over a member cluster "edge-1" on loopback, and a workspace SDK
// stand-in where workspace 1 holds the cluster whole and workspace 2 only
// its namespace "apps".
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "pkg/integration/quarn/testing/sandbox_member.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/clusterresource/request_reach.h"
#include "pkg/portune/biz/clusterresource/testing/caller.h"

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

  std::deque<CallContext> contexts_;
  integration::quarn::testing::SandboxMember member_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> workspaces_ =
      std::make_shared<integration::userresources::testing::FakeVisibleResources>();
};

}  // namespace vorn::portune::biz::clusterresource::testing
