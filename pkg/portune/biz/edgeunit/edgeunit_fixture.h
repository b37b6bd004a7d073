// The world of the EdgeUnits tests: the sandbox Kubernetes API holding the
// product's resources, a started informer over it, quarn stubs and a
// workspace SDK stand-in that grants what a test says.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/edgeunit/edgeunit_service.h"
#include "pkg/portune/grpcserver/service_registry.h"
#include "quarn.io/api/v1alpha1/quarn_addon.client_unimplemented.h"
#include "quarn.io/api/v1alpha1/quarn_core.client_unimplemented.h"
#include "sandbox/kube/api_server.h"
#include "staging/src/vorn.io/api/crds/informers/factory.h"

namespace vorn::portune::biz::edgeunit::testing {

// Who calls, as the front doors write it into the call's metadata.
struct Caller {
  bool platform_role = false;
  bool admin = false;
  std::string workspace_ids;  // "workspaces-ids", e.g. "1,2"; empty: not sent
};

// A call of `caller` with an audit override record to fill.
domainobj::keys::CallContext CallOf(const Caller& caller);

// The registry holds that one service with a handler for each of its nine RPCs.
void ExpectEveryRPCHandled(const grpcserver::ServiceRegistry& registry, const std::string& service);

// The two container-management calls the services make; every other call
// answers UNIMPLEMENTED.
class MockCore : public ::quarn::io::api::v1alpha1::CoreClientUnimplemented {
 public:
  MOCK_METHOD(absl::Status, ListNodes,
              (utils::grpc::ClientCall*, const ::quarn::io::api::core::v1alpha1::ListNodesRequest&,
               ::quarn::io::api::core::v1alpha1::ListNodesResponse*),
              (override));
};
class MockAddon : public ::quarn::io::api::v1alpha1::AddonClientUnimplemented {
 public:
  MOCK_METHOD(absl::Status, ListHelmReleases,
              (utils::grpc::ClientCall*, const ::quarn::io::api::addon::v1alpha1::ListHelmReleasesRequest&,
               ::quarn::io::api::addon::v1alpha1::ListHelmReleasesResponse*),
              (override));
};

class EdgeUnitFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  EdgeUnitServiceDeps Deps(domainobj::config::EdgeUnit cfg = {}) const;
  // Writes the unit through the API and waits until the informer holds it.
  EdgeUnit AddUnit(const std::string& name, const std::string& cluster,
                   const std::function<void(EdgeUnit&)>& edit = nullptr);
  // Waits until the informer holds the unit (or no longer does) and answers
  // the cached object.
  std::shared_ptr<const EdgeUnit> WaitCached(const std::string& name, bool present = true);
  // The stored object, read from the API.
  absl::StatusOr<EdgeUnit> Stored(const std::string& name) const;

  // Registers the service whose RPCs Call serves.
  grpcserver::ServiceBuilder Serve(std::string_view service);
  // The call as both doors make it: the authorization step's reach for the
  // method (with the grants of workspaces_), then its registered handler.
  absl::Status Call(domainobj::keys::CallContext& ctx, std::string_view method,
                    const google::protobuf::Message& req, google::protobuf::Message& resp) const;

  std::unique_ptr<sandbox::kube::ApiServer> server_;
  std::shared_ptr<::vorn::api::crds::clientset::Clientset> crdcli_;
  std::shared_ptr<::vorn::api::crds::informers::SharedInformerFactory> factory_;
  std::shared_ptr<integration::kube::EdgeUnitInformer> informer_;
  std::shared_ptr<MockCore> core_;
  std::shared_ptr<MockAddon> addon_;
  std::shared_ptr<integration::userresources::testing::FakeVisibleResources> workspaces_;

 private:
  grpcserver::ServiceRegistry registry_;
  std::string served_;
  std::stop_source stop_;
};

}  // namespace vorn::portune::biz::edgeunit::testing
