// The device models service over the container-management service's
// custom-resource calls: KubeEdge DeviceModel objects of one version in the
// namespaces of member clusters, reached as the devices are (see
// DeviceService). It keeps no state; one instance serves all calls.
#pragma once

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "common/v1alpha1/batchresource.pb.h"
#include "core/v1beta1/devicemodel.pb.h"
#include "google/protobuf/empty.pb.h"
#include "pkg/portune/biz/device/device_service.h"

namespace vorn::portune::biz::device {

class DeviceModelService {
 public:
  // As DeviceService's.
  DeviceModelService(std::shared_ptr<ApiextensionsClient> apiextensions_client, std::string version,
                     std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli);

  absl::Status ListClusterDeviceModels(CallContext& ctx, const apiv1beta1::ListClusterDeviceModelRequest& req,
                                       apiv1beta1::ListDeviceModelResponse& resp);
  absl::Status ListDeviceModels(CallContext& ctx, const apiv1beta1::ListDeviceModelRequest& req,
                                apiv1beta1::ListDeviceModelResponse& resp);
  absl::Status GetDeviceModel(CallContext& ctx, const apiv1beta1::GetDeviceModelRequest& req,
                              apiv1beta1::DeviceModel& resp);
  absl::Status CreateDeviceModel(CallContext& ctx, const apiv1beta1::CreateDeviceModelRequest& req,
                                 apiv1beta1::DeviceModel& resp);
  absl::Status UpdateDeviceModel(CallContext& ctx, const apiv1beta1::UpdateDeviceModelRequest& req,
                                 apiv1beta1::DeviceModel& resp);
  absl::Status DeleteDeviceModel(CallContext& ctx, const apiv1beta1::DeleteDeviceModelRequest& req,
                                 google::protobuf::Empty& resp);
  absl::Status BatchDeleteDeviceModels(CallContext& ctx, const common::BatchResourceRequest& req,
                                       common::BatchResourceResponse& resp);

 private:
  absl::Status DeleteOneDeviceModel(const CallContext& ctx, const apiv1beta1::DeleteDeviceModelRequest& req);

  CustomResourceCalls calls_;
  std::string version_;
  std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli_;
};

}  // namespace vorn::portune::biz::device
