/*
 * Keeps the records of the member clusters and forwards object calls to the sandbox Kubernetes API
 * server. Each object call first gets a resource handle from Client, which checks that the cluster
 * has a record and reuses one cached connection object per cluster, and then makes a single
 * request. One mutex guards both the record map and the client map; it is not held during
 * requests. Errors travel back as absl statuses, and ToGrpcStatus turns them into the service's
 * answers.
 */
#include "sandbox/quarn/member_clusters.h"

#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/machinery/status.h"

namespace vorn::sandbox::quarn {

namespace k = kubeclient;

MemberClusters::MemberClusters(std::string kube_url) : kube_url_(std::move(kube_url)) {}

// Replacing a record leaves the cached client in place, which stays right because its URL depends
// on the cluster name alone.
void MemberClusters::Put(ClusterRecord record) {
  std::lock_guard lock(mu_);
  std::string name = record.metadata().name();
  records_[name] = std::move(record);
}

std::optional<ClusterRecord> MemberClusters::Get(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(name);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

// Returns copies, ordered by name because the map is, so callers can use them without the lock.
std::vector<ClusterRecord> MemberClusters::List() const {
  std::lock_guard lock(mu_);
  std::vector<ClusterRecord> out;
  for (const auto& [name, r] : records_) out.push_back(r);
  return out;
}

// Does not look the name up, so it also answers for a cluster without a record. The server URL is
// built the same way as in Client, so both lead to the same objects.
std::string MemberClusters::Kubeconfig(const std::string& name) const {
  // The sandbox API server takes any token; the file has the shape of a real
  // member cluster's.
  return absl::StrCat("apiVersion: v1\nkind: Config\nclusters:\n- name: ", name, "\n  cluster:\n    server: ", kube_url_,
                      "/clusters/", name, "\ncontexts:\n- name: ", name, "\n  context:\n    cluster: ", name,
                      "\n    user: ", name, "-admin\ncurrent-context: ", name, "\npreferences: {}\nusers:\n- name: ", name,
                      "-admin\n  user:\n    token: sandbox\n");
}

// Finds or makes the cluster's client and narrows it to one resource and namespace. The client is
// built outside the lock, so a slow construction does not hold up other callers.
absl::StatusOr<k::ResourceClient> MemberClusters::Client(const std::string& cluster, const KubeResource& r,
                                                         const std::string& ns) {
  std::shared_ptr<k::DynamicClient> client;
  {
    std::lock_guard lock(mu_);
    // Checked on each call, before the cache, so an unknown name fails here without a request to
    // the API server.
    if (!records_.count(cluster)) return absl::NotFoundError(absl::StrCat("cluster ", cluster, " not found"));
    if (auto it = clients_.find(cluster); it != clients_.end()) client = it->second;
  }
  if (!client) {
    k::Config config;
    config.host = absl::StrCat(kube_url_, "/clusters/", cluster);
    config.qps = -1;  // no client-side throttling between two sandbox programs
    auto made = k::DynamicClient::NewForConfig(config);
    if (!made.ok()) return made.status();
    std::lock_guard lock(mu_);
    // Another thread may have added a client since the first lookup. emplace then keeps the
    // existing entry and returns it, so all callers share one client and the one made here is
    // dropped.
    client = clients_.emplace(cluster, *made).first->second;
  }
  // An empty namespace addresses cluster-scoped objects, or all namespaces.
  return client->Resource({r.group, r.version, r.resource}, r.namespaced ? ns : "");
}

absl::StatusOr<Json> MemberClusters::List(const std::string& cluster, const KubeResource& r, const std::string& ns,
                                          const std::string& label_selector, const std::string& field_selector) {
  auto c = Client(cluster, r, ns);
  if (!c.ok()) return c.status();
  k::ListOptions o;
  o.label_selector = label_selector;
  o.field_selector = field_selector;
  return c->List(k::Context::Background(), o);
}

absl::StatusOr<Json> MemberClusters::Get(const std::string& cluster, const KubeResource& r, const std::string& ns,
                                         const std::string& name) {
  auto c = Client(cluster, r, ns);
  if (!c.ok()) return c.status();
  return c->Get(k::Context::Background(), name, {});
}

absl::StatusOr<Json> MemberClusters::Create(const std::string& cluster, const KubeResource& r, const std::string& ns,
                                            Json body) {
  auto c = Client(cluster, r, ns);
  if (!c.ok()) return c.status();
  return c->Create(k::Context::Background(), body, {});
}

// With status set, the body goes to the status subresource, which Kubernetes updates separately
// from the rest of the object.
absl::StatusOr<Json> MemberClusters::Update(const std::string& cluster, const KubeResource& r, const std::string& ns,
                                            Json body, bool status) {
  auto c = Client(cluster, r, ns);
  if (!c.ok()) return c.status();
  return status ? c->UpdateStatus(k::Context::Background(), body, {}) : c->Update(k::Context::Background(), body, {});
}

absl::StatusOr<Json> MemberClusters::Patch(const std::string& cluster, const KubeResource& r, const std::string& ns,
                                           const std::string& name, std::string_view patch_type,
                                           const std::string& patch, const std::vector<std::string>& subresources) {
  auto c = Client(cluster, r, ns);
  if (!c.ok()) return c.status();
  return c->Patch(k::Context::Background(), name, patch_type, patch, {}, subresources);
}

absl::Status MemberClusters::Delete(const std::string& cluster, const KubeResource& r, const std::string& ns,
                                    const std::string& name, const std::string& propagation) {
  auto c = Client(cluster, r, ns);
  if (!c.ok()) return c.status();
  k::DeleteOptions o;
  // Left unset when empty, so the server applies its own default instead of receiving an empty
  // policy.
  if (!propagation.empty()) o.propagation_policy = propagation;
  return c->Delete(k::Context::Background(), name, o);
}

// Maps by the HTTP code of the Kubernetes answer. Codes not listed, such as 500, become INTERNAL.
grpc::Status ToGrpcStatus(const absl::Status& status) {
  if (status.ok()) return grpc::Status::OK;
  std::string message(status.message());
  // Prefers the message of the API server's own status object, when the error carries one, over
  // the text of the absl status.
  if (auto s = k::ApiStatusOf(status)) message = s->message;
  switch (k::ApiCode(status)) {
    case 0:
      // No HTTP code, as with the NotFound that Client makes itself. The cast works because absl
      // and gRPC number their codes alike: NotFound is 5 in both.
      return grpc::Status(static_cast<grpc::StatusCode>(status.code()), message);
    case 400:
    case 422:
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, message);
    case 401:
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, message);
    case 403:
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, message);
    case 404:
      return grpc::Status(grpc::StatusCode::NOT_FOUND, message);
    case 409:
      // Kubernetes uses 409 both for creating a name that is taken and for an update based on a
      // stale version. Only the second is worth retrying after a fresh read, so the two get
      // different codes.
      return grpc::Status(k::IsApiAlreadyExists(status) ? grpc::StatusCode::ALREADY_EXISTS : grpc::StatusCode::ABORTED,
                          message);
    case 410:
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, message);
    case 429:
      return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, message);
    case 503:
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, message);
    default:
      return grpc::Status(grpc::StatusCode::INTERNAL, message);
  }
}

}  // namespace vorn::sandbox::quarn
