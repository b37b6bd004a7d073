// The dynamic client: any resource by group, version and resource name, with
// objects as JSON.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/client/resource_client.h"
#include "pkg/kubeclient/machinery/group_version.h"

namespace vorn::kubeclient::inline client {

class DynamicClient {
 public:
  static absl::StatusOr<std::shared_ptr<DynamicClient>> NewForConfig(const Config& config);
  static absl::StatusOr<std::shared_ptr<DynamicClient>> NewForConfigAndClient(const Config& config,
                                                                              std::shared_ptr<HttpClient> http);

  // A namespaced view of the resource; empty namespace means all namespaces.
  // Objects are sent with their own apiVersion and kind.
  absl::StatusOr<ResourceClient> Resource(const GroupVersionResource& gvr, const std::string& ns = "") const;

 private:
  Config config_;
  std::shared_ptr<HttpClient> http_;
};

}  // namespace vorn::kubeclient::client
