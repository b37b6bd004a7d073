// The sandbox's container-management service: a gRPC server on the service
// file's methods. The methods the product calls are answered from the member
// clusters in the sandbox Kubernetes API server and from stored records; every
// other method answers Unimplemented. Every call is journaled, and tests can
// make calls fail.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/server.h>

#include "absl/status/statusor.h"
#include "sandbox/quarn/call_journal.h"
#include "sandbox/quarn/canned_answers.h"
#include "sandbox/quarn/helm_store.h"
#include "sandbox/quarn/member_clusters.h"
#include "sandbox/quarn/method_table.h"

namespace vorn::sandbox::quarn {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  // The sandbox Kubernetes API server, "http://127.0.0.1:<port>".
  std::string kube_url;
  // Installed releases of known charts create their ready workloads.
  bool auto_ready = false;
};

class Server {
 public:
  static absl::StatusOr<std::unique_ptr<Server>> Start(ServerOptions options);
  // Use Start; the constructor only sets the stores up.
  explicit Server(ServerOptions options);
  ~Server();

  int Port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:<port>"

  MemberClusters& Clusters() { return clusters_; }
  HelmStore& Helm() { return helm_; }
  CannedAnswers& Canned() { return canned_; }
  CallJournal& Journal() { return journal_; }
  const MethodTable& Methods() const { return methods_; }

  void Stop();

  class Service;

 private:
  ServerOptions options_;
  MemberClusters clusters_;
  HelmStore helm_;
  CannedAnswers canned_;
  CloudShells shells_;
  CallJournal journal_;
  MethodTable methods_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> grpc_;
  int port_ = 0;
};

}  // namespace vorn::sandbox::quarn
