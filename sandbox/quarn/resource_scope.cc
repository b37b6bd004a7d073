/*
 * Fetches the discovery document of the resource's group and version through the member cluster's
 * URL and looks the resource up by name. Each failure on the way gives false, so false can mean
 * namespaced or unknown.
 */
#include "sandbox/quarn/resource_scope.h"

#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/client/http_client.h"

namespace vorn::sandbox::quarn {

bool IsClusterScoped(const MemberClusters& clusters, const std::string& cluster, const KubeResource& r) {
  if (!clusters.Get(cluster)) return false;
  kubeclient::Config config;
  config.host = absl::StrCat(clusters.KubeURL(), "/clusters/", cluster);
  auto client = kubeclient::HttpClient::Create(config);
  if (!client.ok()) return false;
  kubeclient::HttpRequest req;
  req.method = "GET";
  // The core group has an empty name and lives under /api/, as in /api/v1; others are under
  // /apis/, as in /apis/apps/v1.
  req.url = absl::StrCat(config.host, r.group.empty() ? "/api/" : "/apis/", r.ApiVersion());
  auto resp = (*client)->Do(kubeclient::Context::Background(), req);
  if (!resp.ok() || resp->status != 200) return false;
  auto doc = kubeclient::ParseJson(resp->body);
  if (!doc.ok() || !doc->is_object()) return false;
  for (const auto& res : doc->value("resources", Json::array())) {
    if (res.value("name", "") == r.resource) return !res.value("namespaced", true);
  }
  return false;
}

}  // namespace vorn::sandbox::quarn
