// Stand-ins for the batch services' tests: edge units by name, a member
// cluster's custom-resource and core calls that count what they are asked,
// and a workspace SDK granting what a test says.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/integration/kube/edge_unit_informer.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/batchnode/service_deps.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "pkg/portune/testing/reach_step.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client_unimplemented.h"
#include "quarn.io/api/v1alpha1/quarn_core.client_unimplemented.h"

namespace vorn::portune::biz::batchnode::testing {

namespace ext = ::quarn::io::api::apiextensions::v1alpha1;
namespace core = ::quarn::io::api::core::v1alpha1;
using edgeunit::testing::CallOf;
using edgeunit::testing::Caller;
using integration::userresources::testing::FakeVisibleResources;

class StubUnits final : public integration::kube::EdgeUnitInformer {
 public:
  StubUnits() : EdgeUnitInformer(nullptr) {}
  void Put(EdgeUnit unit) {
    const std::string name = unit.metadata.name;
    units_[name] = std::make_shared<const EdgeUnit>(std::move(unit));
  }
  absl::StatusOr<std::shared_ptr<const EdgeUnit>> Get(const std::string& name) const override;

 private:
  std::map<std::string, std::shared_ptr<const EdgeUnit>> units_;
};

// Every call answers `failure` when it is set, else `data` (a list: one item
// of it).
class StubObjects final : public ::quarn::io::api::v1alpha1::ApiextensionsClientUnimplemented {
 public:
  absl::Status ListCustomResources(utils::grpc::ClientCall*, const ext::ListCustomResourcesRequest& req,
                                   ext::ListCustomResourcesResponse* resp) override;
  absl::Status GetCustomResourceJSON(utils::grpc::ClientCall*, const ext::GetCustomResourceJSONRequest&,
                                     ext::GetCustomResourceJSONResponse* resp) override;
  absl::Status CreateCustomResource(utils::grpc::ClientCall*, const ext::CreateCustomResourceRequest& req,
                                    ext::CreateCustomResourceResponse* resp) override;
  absl::Status UpdateCustomResource(utils::grpc::ClientCall*, const ext::UpdateCustomResourceRequest& req,
                                    ext::UpdateCustomResourceResponse* resp) override;
  absl::Status DeleteCustomResource(utils::grpc::ClientCall*, const ext::DeleteCustomResourceRequest&,
                                    google::protobuf::Empty*) override;

  std::string data;
  absl::Status failure = absl::OkStatus();
  std::atomic<int> calls{0};
  ext::ListCustomResourcesRequest last_list;
  std::string last_written;  // the data of the last create or update

 private:
  absl::Status Answer(std::string* out);
};

// Secrets by "<namespace>/<name>"; GetNode answers `node_status`.
class StubCore final : public ::quarn::io::api::v1alpha1::CoreClientUnimplemented {
 public:
  absl::Status GetSecret(utils::grpc::ClientCall*, const core::GetSecretRequest& req, core::Secret* resp) override;
  absl::Status GetNode(utils::grpc::ClientCall*, const core::GetNodeRequest& req, core::Node* resp) override;

  std::map<std::string, core::Secret> secrets;
  absl::Status node_status = absl::Status(absl::StatusCode::kNotFound, "nodes \"n\" not found");
  std::atomic<int> calls{0};
};

// A join token whose payload's "exp" is 1740787200.
std::string TestToken();

// Unit "unit-a" of KubeEdge v1.17.0 in cluster "edge-9": hosts
// "10.0.0.1,10.0.0.2", websocket 10000, quic 10001, HTTP server 10002,
// stream 10003, tunnel 10004.
EdgeUnit TestUnit();

// TestUnit, the token Secret of its cluster, and nobody granted anything.
struct BatchStand {
  BatchStand();
  BatchServiceDeps Deps() const;
  int Calls() const { return objects->calls + core->calls; }
  // The call as both doors make it: the authorization step's reach for
  // `full_method` with the grants of `workspaces`, then the handler.
  template <class Handler>
  absl::Status Through(domainobj::keys::CallContext& ctx, std::string_view full_method,
                       const google::protobuf::Message& req, Handler handler) const {
    return portune::testing::ThroughReach(ctx, *workspaces, full_method, req, handler);
  }

  std::shared_ptr<StubUnits> units = std::make_shared<StubUnits>();
  std::shared_ptr<StubObjects> objects = std::make_shared<StubObjects>();
  std::shared_ptr<StubCore> core = std::make_shared<StubCore>();
  std::shared_ptr<FakeVisibleResources> workspaces = std::make_shared<FakeVisibleResources>();
  Properties properties;
};

}  // namespace vorn::portune::biz::batchnode::testing
