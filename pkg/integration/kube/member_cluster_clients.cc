/*
 * Looks up a member cluster's client by cluster name; when the cache has none, the loader fetches
 * the kubeconfig text and builds a client with the configured request timeout. The cached value is
 * the whole result, errors included, which is why a failed one has to be deleted.
 */
#include "pkg/integration/kube/member_cluster_clients.h"

#include "absl/strings/str_cat.h"

namespace vorn::integration::kube {

using kubeclient::Clientset;

absl::StatusOr<std::shared_ptr<Clientset>> MemberClusterClients::Get(KubeConfigSource& source,
                                                                     const std::string& cluster) {
  auto client = cache_.GetWithRT(
      cluster,
      [&]() -> absl::StatusOr<std::shared_ptr<Clientset>> {
        auto text = source.GetClusterKubeConfig(cluster);
        if (!text.ok()) {
          // The source's status code is kept; only the message gains a prefix.
          return absl::Status(text.status().code(),
                              absl::StrCat("get cluster kube config failed: ", std::string(text.status().message())));
        }
        return NewClientsetFromKubeconfig(*text, request_timeout_);
      },
      kDefaultLocalCacheEffectiveTime);
  // Only a usable client stays cached; the next call loads again.
  if (!client.ok()) cache_.Delete(cluster);
  return client;
}

}  // namespace vorn::integration::kube
