// The devices service over the container-management service's custom-resource
// calls: KubeEdge Device objects of one version in the namespaces of member
// clusters. The authorization step has asked the caller's reach of what a
// request names; the service narrows a list across a cluster to the
// caller's grants and answers each batch item by its own reach. It keeps no
// state; one instance serves all calls.
#pragma once

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "core/v1beta1/device.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/domainobj/keys/call_context.h"
#include "pkg/integration/userresources/workspace_resources.h"
#include "pkg/integration/quarn/custom_resource_calls.h"
#include "quarn.io/api/v1alpha1/quarn_apiextensions.client.h"

namespace vorn::portune::biz::device {

namespace apiv1beta1 = ::vorn::io::api::core::v1beta1;
namespace common = ::vorn::io::api::common::v1alpha1;
using ApiextensionsClient = ::quarn::io::api::v1alpha1::ApiextensionsClient;
using domainobj::keys::CallContext;
using integration::quarn::CustomResourceCalls;
using integration::quarn::ListPage;

class DeviceService {
 public:
  // version: "v1beta1" or "v1beta2", the objects' version in the cluster.
  DeviceService(std::shared_ptr<ApiextensionsClient> apiextensions_client, std::string version,
                std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli);

  absl::Status ListClusterDevices(CallContext& ctx, const apiv1beta1::ListClusterDeviceRequest& req,
                                  apiv1beta1::ListDeviceResponse& resp);
  absl::Status ListDevices(CallContext& ctx, const apiv1beta1::ListDeviceRequest& req,
                           apiv1beta1::ListDeviceResponse& resp);
  absl::Status GetDevice(CallContext& ctx, const apiv1beta1::GetDeviceRequest& req, apiv1beta1::Device& resp);
  absl::Status CreateDevice(CallContext& ctx, const apiv1beta1::CreateDeviceRequest& req, apiv1beta1::Device& resp);
  absl::Status UpdateDevice(CallContext& ctx, const apiv1beta1::UpdateDeviceRequest& req, apiv1beta1::Device& resp);
  absl::Status DeleteDevice(CallContext& ctx, const apiv1beta1::DeleteDeviceRequest& req,
                            google::protobuf::Empty& resp);
  absl::Status BindNode(CallContext& ctx, const apiv1beta1::BindNodeRequest& req, google::protobuf::Empty& resp);
  absl::Status BatchDeleteDevices(CallContext& ctx, const common::BatchResourceRequest& req,
                                  common::BatchResourceResponse& resp);
  absl::Status PatchDevices(CallContext& ctx, const apiv1beta1::PatchDevicesRequest& req,
                            google::protobuf::Empty& resp);

  const std::string& Version() const { return version_; }

 private:
  absl::Status DeleteOneDevice(const CallContext& ctx, const apiv1beta1::DeleteDeviceRequest& req);

  CustomResourceCalls calls_;
  std::string version_;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};

}  // namespace vorn::portune::biz::device
