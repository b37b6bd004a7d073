/*
 * Runs the servers that the device tests talk to and hands out clients connected to them. Start
 * brings up the Kubernetes side first, then quarn pointed at it, and has to succeed before Seed or
 * Stored, which use the servers it creates. Seed writes straight into the member cluster, while
 * Stored reads back through quarn's cluster registry. A separate fake client covers answers that
 * cannot be parsed.
 */
#include "pkg/portune/biz/device/testing/device_sandbox.h"

#include "pkg/domainobj/keys/testing/resolved_call.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "pkg/utils/grpc/http2_transport.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client_unimplemented.h"
#include "sandbox/kube/seed.h"

namespace vorn::portune::biz::device::testing {
namespace {

using kubeclient::Json;

// Kubernetes requires a definition's name to be the plural, a dot and the group, so "devices"
// gives "devices.devices.kubeedge.io". It also wants exactly one storage version, which is v1beta1
// here although both are served.
Json Definition(const std::string& plural, const std::string& kind) {
  return Json{{"apiVersion", "apiextensions.k8s.io/v1"},
              {"kind", "CustomResourceDefinition"},
              {"metadata", {{"name", plural + ".devices.kubeedge.io"}}},
              {"spec",
               {{"group", "devices.kubeedge.io"},
                {"scope", "Namespaced"},
                {"names", {{"kind", kind}, {"plural", plural}, {"listKind", kind + "List"}}},
                {"versions",
                 {{{"name", "v1beta1"}, {"served", true}, {"storage", true}},
                  {{"name", "v1beta2"}, {"served", true}, {"storage", false}}}}}}};
}

}  // namespace

absl::Status DeviceSandbox::Start() {
  auto kube = sandbox::kube::ApiServer::Start({.member_clusters = {kCluster}});
  if (!kube.ok()) return kube.status();
  kube_ = std::move(*kube);
  for (const auto& crd : {Definition("devices", "Device"), Definition("devicemodels", "DeviceModel")}) {
    // The definitions go in before quarn starts, so both resources are known by the time a test
    // can call.
    if (auto st = sandbox::kube::SeedObject(kube_->MemberCluster(kCluster), crd); !st.ok()) return st;
  }
  auto quarn = sandbox::quarn::Server::Start({.kube_url = kube_->URL()});
  if (!quarn.ok()) return quarn.status();
  quarn_ = std::move(*quarn);
  ::quarn::io::api::clusters::v1alpha1::Cluster c;
  // Registered under the name the member cluster was started with, as Stored looks it up by that
  // name.
  c.mutable_metadata()->set_name(kCluster);
  quarn_->Clusters().Put(c);
  auto transport =
      utils::grpc::NewHttp2Transport(quarn_->Address()).value();
  // Both clients share one transport and so reach the same server.
  ext_ = ::quarn::io::api::v1alpha1::NewApiextensionsClient(transport);
  image_ = ::quarn::io::api::v1alpha1::NewImageClient(transport);
  return absl::OkStatus();
}

absl::Status DeviceSandbox::Seed(const Json& object) {
  return sandbox::kube::SeedObject(kube_->MemberCluster(kCluster), object);
}

Json DeviceSandbox::Stored(const std::string& resource, const std::string& version, const std::string& ns,
                           const std::string& name) {
  // A failed read of whatever cause gives null, not only a missing object.
  auto got = quarn_->Clusters().Get(kCluster, {"devices.kubeedge.io", version, resource, true, ""}, ns, name);
  return got.ok() ? *got : Json();
}

namespace {

namespace apiext = ::quarn::io::api::apiextensions::v1alpha1;

// Each call succeeds but carries an unclosed brace, so the failure arises in the caller's decoding
// and not in the call itself.
class UnreadableCustomResources final : public ::quarn::io::api::v1alpha1::ApiextensionsClientUnimplemented {
 public:
  absl::Status CreateCustomResource(utils::grpc::ClientCall*, const apiext::CreateCustomResourceRequest&,
                                    apiext::CreateCustomResourceResponse* resp) override {
    resp->set_data("{");
    return absl::OkStatus();
  }
  absl::Status UpdateCustomResource(utils::grpc::ClientCall*, const apiext::UpdateCustomResourceRequest&,
                                    apiext::UpdateCustomResourceResponse* resp) override {
    resp->set_data("{");
    return absl::OkStatus();
  }
  absl::Status GetCustomResourceJSON(utils::grpc::ClientCall*, const apiext::GetCustomResourceJSONRequest&,
                                     apiext::GetCustomResourceJSONResponse* resp) override {
    resp->set_data("{");
    return absl::OkStatus();
  }
};

}  // namespace

UnreadableAnswers::UnreadableAnswers() : ext_(std::make_shared<UnreadableCustomResources>()) {}

domainobj::keys::CallContext CallerIn(const std::string& workspace_ids, bool platform_role) {
  return domainobj::keys::testing::ResolvedCall("Bearer caller-token", workspace_ids, platform_role);
}

}  // namespace vorn::portune::biz::device::testing
