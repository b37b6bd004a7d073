// For the device, device-model and image services' tests: a member cluster
// serving KubeEdge's devices and device models (v1beta1 and v1beta2) behind
// the sandbox container-management service, all on loopback.
#pragma once

#include <grpcpp/server.h>

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/kubeclient/machinery/json.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"
#include "quarn.io/api/v1alpha1/quarn_image.client.h"
#include "sandbox/kube/api_server.h"
#include "sandbox/quarn/server.h"

namespace vorn::portune::biz::device::testing {

inline constexpr char kCluster[] = "edge-1";

class DeviceSandbox {
 public:
  // Starts both servers; KubeEdge's two resources are known in kCluster.
  absl::Status Start();

  std::shared_ptr<::quarn::io::api::v1alpha1::ApiextensionsClient> Apiextensions() const { return ext_; }
  std::shared_ptr<::quarn::io::api::v1alpha1::ImageClient> Image() const { return image_; }
  sandbox::quarn::Server& Quarn() { return *quarn_; }

  // Writes an object into kCluster as it is.
  absl::Status Seed(const kubeclient::Json& object);
  // The stored object, or null.
  kubeclient::Json Stored(const std::string& resource, const std::string& version, const std::string& ns,
                                 const std::string& name);

 private:
  std::unique_ptr<sandbox::kube::ApiServer> kube_;
  std::unique_ptr<sandbox::quarn::Server> quarn_;
  std::shared_ptr<::quarn::io::api::v1alpha1::ApiextensionsClient> ext_;
  std::shared_ptr<::quarn::io::api::v1alpha1::ImageClient> image_;
};

// Answers the create, update and get calls of custom resources with data
// that is no JSON, as if the cluster stored something unreadable.
class UnreadableAnswers {
 public:
  UnreadableAnswers();
  std::shared_ptr<::quarn::io::api::v1alpha1::ApiextensionsClient> Apiextensions() const { return ext_; }

 private:
  std::shared_ptr<::quarn::io::api::v1alpha1::ApiextensionsClient> ext_;
};

// A call of a caller in the given workspaces ("workspaces-ids"), optionally
// with a platform role.
domainobj::keys::CallContext CallerIn(const std::string& workspace_ids, bool platform_role = false);

}  // namespace vorn::portune::biz::device::testing
