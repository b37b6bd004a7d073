/*
 * Builds the chain that service tests talk through: a sandbox Kubernetes API server, the
 * container-management server in front of it, and two clients sharing one transport. Start must
 * succeed before the other KubeEdgeSandbox methods are used, because they dereference the servers
 * it creates. Seed writes straight to the member cluster, while Stored reads through the
 * container-management server's cluster store.
 */
#include "pkg/portune/biz/nodegroup/testing/kubeedge_sandbox.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "pkg/utils/grpc/http2_transport.h"
#include "sandbox/kube/seed.h"

namespace vorn::portune::biz::nodegroup::testing {
namespace {

using kubeclient::Json;

Json Definition(const std::string& group, const std::string& version, const std::string& plural,
                const std::string& kind, const std::string& scope) {
  return Json{{"apiVersion", "apiextensions.k8s.io/v1"},
              {"kind", "CustomResourceDefinition"},
              {"metadata", {{"name", plural + "." + group}}},
              {"spec",
               {{"group", group},
                {"scope", scope},
                {"names", {{"kind", kind}, {"plural", plural}, {"listKind", kind + "List"}}},
                {"versions", {{{"name", version}, {"served", true}, {"storage", true}}}}}}};
}

}  // namespace

// The order matters: the second server needs the first one's URL, and the transport needs the
// second one's address. The first failing server start or seeding ends it with that status.
absl::Status KubeEdgeSandbox::Start() {
  auto kube = sandbox::kube::ApiServer::Start({.member_clusters = {kCluster}});
  if (!kube.ok()) return kube.status();
  kube_ = std::move(*kube);
  for (const auto& crd : {Definition("apps.kubeedge.io", "v1alpha1", "nodegroups", "NodeGroup", "Cluster"),
                          Definition("rules.kubeedge.io", "v1", "rules", "Rule", "Namespaced"),
                          Definition("rules.kubeedge.io", "v1", "ruleendpoints", "RuleEndpoint", "Namespaced")}) {
    // The definitions go in first, so that the kinds are known before a test seeds objects of
    // them.
    if (auto st = sandbox::kube::SeedObject(kube_->MemberCluster(kCluster), crd); !st.ok()) return st;
  }
  auto quarn = sandbox::quarn::Server::Start({.kube_url = kube_->URL()});
  if (!quarn.ok()) return quarn.status();
  quarn_ = std::move(*quarn);
  ::quarn::io::api::clusters::v1alpha1::Cluster c;
  c.mutable_metadata()->set_name(kCluster);
  // Registers the member cluster under the same name the API server was started with.
  quarn_->Clusters().Put(c);
  auto transport =
      utils::grpc::NewHttp2Transport(quarn_->Address()).value();
  ext_ = ::quarn::io::api::v1alpha1::NewApiextensionsClient(transport);
  core_ = ::quarn::io::api::v1alpha1::NewCoreClient(transport);
  return absl::OkStatus();
}

size_t KubeEdgeSandbox::CallCount(const std::string& method) {
  // The journal is queried by service and method, as in "Apiextensions/ListCustomResources".
  return quarn_->Journal().CallsOf("Apiextensions/" + method).size();
}

absl::Status KubeEdgeSandbox::Seed(const Json& object) {
  return sandbox::kube::SeedObject(kube_->MemberCluster(kCluster), object);
}

Json KubeEdgeSandbox::Stored(const integration::crds::GroupVersionResource& gvr, const std::string& ns,
                             const std::string& name) {
  // An empty ns marks the resource as cluster-scoped, as node groups are. Every failure, not just
  // a missing object, comes back as null.
  auto got = quarn_->Clusters().Get(kCluster, {gvr.group, gvr.version, gvr.resource, !ns.empty(), ""}, ns, name);
  return got.ok() ? *got : Json();
}

absl::StatusOr<std::shared_ptr<const integration::kube::EdgeUnit>> FakeEdgeUnits::GetByCluster(
    const std::string& cluster) const {
  auto it = versions_.find(cluster);
  // An unlisted cluster is an OK status holding a null pointer, so callers must check both.
  if (it == versions_.end()) return std::shared_ptr<const integration::kube::EdgeUnit>();
  auto unit = std::make_shared<integration::kube::EdgeUnit>();
  unit->metadata.name = "unit-" + cluster;
  unit->spec.cluster_ref = cluster;
  unit->spec.kubeedge_version = it->second;
  return unit;
}

Json NodeObject(const std::string& name, bool edge, const std::map<std::string, std::string>& labels) {
  Json l = Json::object();
  for (const auto& [k, v] : labels) l[k] = v;
  // Set after the caller's labels, so it replaces an entry of the same key.
  if (edge) l["node-role.kubernetes.io/edge"] = "";
  return Json{{"apiVersion", "v1"},
              {"kind", "Node"},
              {"metadata", {{"name", name}, {"labels", l}}},
              {"status", {{"nodeInfo", {{"kubeletVersion", "v1.27.6-kubeedge-v1.17.0"}}}}}};
}

}  // namespace vorn::portune::biz::nodegroup::testing
