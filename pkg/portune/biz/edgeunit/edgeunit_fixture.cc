/*
 * Runs each test against its own sandbox API server, with a real client and informer on it and
 * mocks for the other clients. Units go in through the API and reach the services through the
 * informer, so AddUnit waits for the cache before it returns. A test registers its service with
 * Serve first; Call then looks the method up under that name and runs it behind the reach step.
 */
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"

#include <chrono>
#include <thread>

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/keys/testing/resolved_call.h"
#include "pkg/portune/testing/reach_step.h"
#include "sandbox/crds/register.h"

namespace vorn::portune::biz::edgeunit::testing {

namespace kube = ::vorn::kubeclient;
namespace keys = ::vorn::domainobj::keys;

keys::CallContext CallOf(const Caller& caller) {
  keys::CallContext ctx = keys::testing::ResolvedCall("", caller.workspace_ids, caller.platform_role, caller.admin);
  // A new record for each call, so what one call writes does not show up in another's.
  ctx.override_audit = std::make_shared<keys::OverrideAuditContext>();
  return ctx;
}

void ExpectEveryRPCHandled(const grpcserver::ServiceRegistry& registry, const std::string& service) {
  EXPECT_TRUE(registry.Errors().empty());
  ASSERT_EQ(registry.Services().size(), 1u);
  const auto* descriptor = registry.Services()[0];
  EXPECT_EQ(descriptor->full_name(), service);
  ASSERT_GT(descriptor->method_count(), 0);
  // The expected methods come from the proto descriptor, so an RPC added there without a handler
  // fails here. A failed ASSERT leaves only this helper, not the calling test.
  for (int i = 0; i < descriptor->method_count(); ++i) {
    const auto* entry = registry.FindMethod("/" + service + "/" + descriptor->method(i)->name());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->handler) << descriptor->method(i)->name();
  }
}

void EdgeUnitFixture::SetUp() {
  auto server = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(server.ok()) << server.status();
  server_ = std::move(*server);
  sandbox::crds::RegisterProductResources(*server_);
  kube::Config config;
  config.host = server_->URL();
  auto clients = ::vorn::api::crds::clientset::Clientset::NewForConfig(config);
  ASSERT_TRUE(clients.ok()) << clients.status();
  crdcli_ = *clients;
  factory_ = std::make_shared<::vorn::api::crds::informers::SharedInformerFactory>(crdcli_, std::chrono::minutes(30));
  // The result is dropped: asking for the informer makes the factory know it, which has to happen
  // before Start.
  factory_->Core().V1beta1().EdgeUnits().Informer();
  factory_->Start(stop_.get_token());
  factory_->WaitForCacheSync(stop_.get_token());
  informer_ = std::make_shared<integration::kube::EdgeUnitInformer>(factory_);
  core_ = std::make_shared<MockCore>();
  addon_ = std::make_shared<MockAddon>();
  workspaces_ = std::make_shared<integration::userresources::testing::FakeVisibleResources>();
}

grpcserver::ServiceBuilder EdgeUnitFixture::Serve(std::string_view service) {
  // Only the latest name is kept, so Call reaches the service registered last.
  served_ = std::string(service);
  return registry_.RegisterService(service);
}

absl::Status EdgeUnitFixture::Call(keys::CallContext& ctx, std::string_view method,
                                   const google::protobuf::Message& req, google::protobuf::Message& resp) const {
  const std::string full = absl::StrCat("/", served_, "/", absl::string_view(method.data(), method.size()));
  const grpcserver::MethodEntry* entry = registry_.FindMethod(full);
  if (entry == nullptr || !entry->handler) return absl::UnimplementedError(full + " is not served");
  return portune::testing::ThroughReach(ctx, *workspaces_, full, req, [&] { return entry->handler(ctx, req, resp); });
}

void EdgeUnitFixture::TearDown() {
  // TearDown also runs after a fatal failure in SetUp, hence the null checks. The informers are
  // stopped before the server they watch.
  stop_.request_stop();
  if (factory_) factory_->Shutdown();
  if (server_) server_->Stop();
}

EdgeUnitServiceDeps EdgeUnitFixture::Deps(domainobj::config::EdgeUnit cfg) const {
  // The pointers are shared with the fixture, so expectations and grants set after the service is
  // built still reach it.
  return EdgeUnitServiceDeps{.wscli = workspaces_,
                             .crdcli = crdcli_,
                             .edgeunit_informer = informer_,
                             .corecli = core_,
                             .addoncli = addon_,
                             .cfg = std::move(cfg)};
}

EdgeUnit EdgeUnitFixture::AddUnit(const std::string& name, const std::string& cluster,
                                  const std::function<void(EdgeUnit&)>& edit) {
  EdgeUnit unit;
  unit.metadata.name = name;
  unit.spec.cluster_ref = cluster;
  unit.spec.kubeedge_version = "v1.12.1";
  unit.spec.manage_type = "internal";
  unit.spec.replicas = 1;
  // Runs after the defaults so that it can replace them. It must leave metadata.name alone, since
  // the wait below looks for the name argument.
  if (edit) edit(unit);
  auto created = crdcli_->CoreV1beta1().EdgeUnits().Create({}, unit);
  EXPECT_TRUE(created.ok()) << created.status();
  WaitCached(name);
  return created.ok() ? *created : unit;
}

std::shared_ptr<const EdgeUnit> EdgeUnitFixture::WaitCached(const std::string& name, bool present) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    auto found = informer_->Get(name);
    // An informer error counts as not there yet and is retried until the deadline. With present
    // false, success also answers null; only the recorded failure tells it from a timeout.
    if (found.ok() && (*found != nullptr) == present) return *found;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the informer did not " << (present ? "see " : "drop ") << name;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

absl::StatusOr<EdgeUnit> EdgeUnitFixture::Stored(const std::string& name) const {
  // Goes past the cache, so a write shows here even before the informer has seen it.
  return crdcli_->CoreV1beta1().EdgeUnits().Get({}, name);
}

}  // namespace vorn::portune::biz::edgeunit::testing
