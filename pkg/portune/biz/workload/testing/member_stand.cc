/*
 * Builds a two-server sandbox for tests: a Kubernetes API server holding the member cluster, and a
 * container-management server pointed at its URL. Start() must succeed before objects are seeded
 * or read, as those methods dereference the servers it creates.
 */
#include "pkg/portune/biz/workload/testing/member_stand.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "sandbox/kube/seed.h"

namespace vorn::portune::biz::workload::testing {

absl::Status MemberStand::Start() {
  auto kube = sandbox::kube::ApiServer::Start({.member_clusters = {kCluster}});
  if (!kube.ok()) return kube.status();
  kube_ = std::move(*kube);
  auto quarn = sandbox::quarn::Server::Start({.kube_url = kube_->URL()});
  if (!quarn.ok()) return quarn.status();
  quarn_ = std::move(*quarn);
  ::quarn::io::api::clusters::v1alpha1::Cluster c;
  // The name must match the one given to the API server, because Seed() and Stored() both find the
  // cluster by it.
  c.mutable_metadata()->set_name(kCluster);
  quarn_->Clusters().Put(c);
  client_ = integration::quarn::NewClient(grpc::CreateChannel(quarn_->Address(), grpc::InsecureChannelCredentials()));
  return absl::OkStatus();
}

std::vector<sandbox::quarn::CallRecord> MemberStand::Calls(const std::string& method) const {
  return quarn_->Journal().CallsOf(method);
}

absl::Status MemberStand::Seed(const kubeclient::Json& object) {
  return sandbox::kube::SeedObject(kube_->MemberCluster(kCluster), object);
}

kubeclient::Json MemberStand::Stored(const sandbox::quarn::KubeResource& resource, const std::string& ns,
                                     const std::string& name) {
  auto got = quarn_->Clusters().Get(kCluster, resource, ns, name);
  // A failed read of whatever cause gives a null Json, so a test can't tell a missing object from
  // an error here.
  return got.ok() ? *got : kubeclient::Json();
}

}  // namespace vorn::portune::biz::workload::testing
