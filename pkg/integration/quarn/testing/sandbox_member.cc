/*
 * Brings up the test stack from the bottom: the API server first, because quarn is started with
 * its URL, then quarn with its cluster and Helm repositories, and last the client set on quarn's
 * address. If either server fails to start, its status is returned and the later steps are not
 * run.
 */
#include "pkg/integration/quarn/testing/sandbox_member.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "pkg/utils/grpc/http2_transport.h"

namespace vorn::integration::quarn::testing {

absl::Status SandboxMember::Start(const std::vector<std::string>& helm_repos) {
  auto kube = sandbox::kube::ApiServer::Start({.member_clusters = {kCluster}});
  if (!kube.ok()) return kube.status();
  kube_ = std::move(*kube);
  auto server = sandbox::quarn::Server::Start({.kube_url = kube_->URL()});
  if (!server.ok()) return server.status();
  quarn_ = std::move(*server);
  ::quarn::io::api::clusters::v1alpha1::Cluster c;
  c.mutable_metadata()->set_name(kCluster);
  c.mutable_status()->set_phase(::quarn::io::api::clusters::v1alpha1::Running);
  quarn_->Clusters().Put(c);
  for (const std::string& name : helm_repos) {
    sandbox::quarn::HelmRepo repo;
    repo.mutable_metadata()->set_name(name);
    quarn_->Helm().PutRepo(repo);
  }
  client_ =
      NewClient(utils::grpc::NewHttp2Transport(quarn_->Address()).value());
  return absl::OkStatus();
}

}  // namespace vorn::integration::quarn::testing
