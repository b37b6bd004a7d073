// The sandbox Kubernetes API server: plain HTTP on loopback, the real REST
// protocol (paths, JSON, Status bodies, chunked watch streams), the
// management cluster at the root and each member cluster under
// "/clusters/<name>". Tests read its request log and inject faults.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "pkg/utils/httpserver/server.h"
#include "sandbox/kube/cluster.h"
#include "sandbox/kube/validating_admission.h"

namespace vorn::sandbox::kube {

struct RequestRecord {
  std::string cluster;  // "" for the management cluster
  std::string method;
  std::string path;   // below the cluster's prefix, still escaped
  std::string query;  // as sent
  std::vector<utils::httpserver::Header> headers;
  std::string body;
  std::string Header(std::string_view name) const;
};

// The next `count` requests that match answer `status` with a Status body
// (after `delay`); status 0 only delays. With `hold`, each waits unanswered
// first, until ReleaseHeld or Stop: a test holds a step of a client at a
// request it can see has arrived (HeldRequests).
struct Fault {
  std::string cluster;        // "" matches the management cluster only
  std::string method;         // empty matches any
  std::string path_contains;  // empty matches any
  int status = 500;
  std::string message = "injected fault";
  // When set, answered as text/plain instead of a Status record.
  std::string raw_body;
  int count = 1;
  std::chrono::milliseconds delay{0};
  bool hold = false;
};

struct ApiServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::vector<std::string> member_clusters;
};

class ApiServer {
 public:
  static absl::StatusOr<std::unique_ptr<ApiServer>> Start(ApiServerOptions options);
  ~ApiServer();

  Cluster& Management() { return *management_; }
  // Served under "/clusters/<name>"; made on first use, with the built-in kinds.
  Cluster& MemberCluster(const std::string& name);
  // "" names the management cluster; null when there is no such cluster.
  Cluster* FindCluster(const std::string& name);
  // Registers the resource with the management cluster and every member
  // cluster, present and future.
  void RegisterEverywhere(const ResourceType& type);

  int Port() const { return http_->Port(); }
  // "http://127.0.0.1:<port>", with "/clusters/<name>" for a member cluster.
  std::string URL(const std::string& cluster = "") const;
  // A kubeconfig document whose current context points at the cluster.
  std::string Kubeconfig(const std::string& cluster = "") const;

  // Webhooks that name the Service "<namespace>/<name>" are called at
  // `address` ("host:port"), as at the Service's one endpoint.
  void MapService(const std::string& namespace_name, const std::string& address);

  std::vector<RequestRecord> Requests() const;
  void ClearRequests();
  void InjectFault(Fault fault);
  // Requests waiting in a hold now.
  int HeldRequests() const;
  // Lets every request waiting in a hold go on.
  void ReleaseHeld();

  // Ends every watch and stops serving.
  void Stop();

 private:
  ApiServer() = default;
  AdmissionCheck WebhookCheck();
  void Handle(const utils::httpserver::Request& req, utils::httpserver::ResponseWriter& w);
  void Serve(Cluster& cluster, const std::string& path, const utils::httpserver::Request& req,
             utils::httpserver::ResponseWriter& w);

  ApiServerOptions options_;
  ValidatingAdmission admission_;
  std::unique_ptr<utils::httpserver::Server> http_;
  std::unique_ptr<Cluster> management_;
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Cluster>> members_;
  std::vector<ResourceType> everywhere_;
  std::vector<RequestRecord> log_;
  std::vector<Fault> faults_;
  std::condition_variable held_cv_;
  int held_ = 0;
  uint64_t releases_ = 0;
  bool stopped_ = false;
};

}  // namespace vorn::sandbox::kube
