/*
 * Holds the process-wide management clients and a cache of member-cluster clients. InitGlobal must
 * succeed before Global returns anything but null. Member clients are built on demand from a
 * kubeconfig text and then served from the cache.
 */
#include "pkg/integration/kube/global.h"

#include "absl/strings/str_cat.h"

namespace vorn::integration::kube {
namespace {

std::unique_ptr<ManagementClients>& GlobalClients() {
  static std::unique_ptr<ManagementClients> clients;
  return clients;
}

// The informers run until the process ends.
std::stop_source& InformerStop() {
  static std::stop_source stop;
  return stop;
}

}  // namespace

// The stored clients are replaced only on success, so a failed call leaves the earlier value in
// place. A successful repeat destroys the old object, and with it the target of pointers obtained
// from Global before.
absl::Status InitGlobal(const KubeSettings& settings) {
  auto clients = NewManagementClients(settings, InformerStop().get_token());
  if (!clients.ok()) return clients.status();
  GlobalClients() = std::make_unique<ManagementClients>(std::move(*clients));
  return absl::OkStatus();
}

const ManagementClients* Global() { return GlobalClients().get(); }

absl::StatusOr<std::shared_ptr<Clientset>> MemberClusterClients::Get(KubeConfigSource& source,
                                                                     const std::string& cluster) {
  auto client = cache_.GetWithRT(
      cluster,
      [&]() -> absl::StatusOr<std::shared_ptr<Clientset>> {
        auto text = source.GetClusterKubeConfig(cluster);
        if (!text.ok()) {
          return absl::Status(text.status().code(),
                              absl::StrCat("get cluster kube config failed: ", std::string(text.status().message())));
        }
        return NewClientsetFromKubeconfig(*text);
      },
      kDefaultLocalCacheEffectiveTime);
  // Only a usable client stays cached; the next call loads again.
  if (!client.ok()) cache_.Delete(cluster);
  return client;
}

absl::StatusOr<std::shared_ptr<Clientset>> GetClusterKubeClient(KubeConfigSource& source, const std::string& cluster) {
  // One cache serves all callers and is keyed by cluster name alone, so `source` is consulted only
  // when no usable entry exists.
  static MemberClusterClients clients;
  return clients.Get(source, cluster);
}

}  // namespace vorn::integration::kube
