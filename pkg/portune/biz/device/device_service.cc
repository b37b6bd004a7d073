#include "pkg/portune/biz/device/device_service.h"

#include <limits>

#include "absl/strings/str_cat.h"
#include "pkg/portune/biz/device/batch_delete.h"
#include "pkg/portune/biz/device/device_conversion.h"
#include "pkg/portune/biz/device/path_value_handlers.h"
#include "pkg/portune/biz/device/quarn_answers.h"
#include "pkg/utils/grpc/status_text.h"
#include "pkg/utils/strings/strings.h"

namespace vorn::portune::biz::device {
namespace {

namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

template <class Items>
absl::Status ConvertItems(const Items& items, apiv1beta1::ListDeviceResponse& resp) {
  for (const auto& item : items) {
    auto device = ConvDeviceCoreToView(item.data());
    if (!device.ok()) return device.status();
    *resp.add_items() = std::move(*device);
  }
  return absl::OkStatus();
}

std::string OperationName(apiv1beta1::Operation op) {
  const auto* v = apiv1beta1::Operation_descriptor()->FindValueByNumber(op);
  return v ? v->name() : std::to_string(static_cast<int>(op));
}

}  // namespace

DeviceService::DeviceService(std::shared_ptr<ApiextensionsClient> qrnApiextensionCli, std::string version,
                             DeviceAccess access)
    : qrnApiextensionCli_(std::move(qrnApiextensionCli)), version_(std::move(version)), access_(std::move(access)) {}

template <class Request>
void DeviceService::fillTarget(Request& r) const {
  r.set_group(kDeviceGroup);
  r.set_version(version_);
  r.set_resource(kDeviceResource);
}

absl::Status DeviceService::ListClusterDevices(CallContext& ctx, const apiv1beta1::ListClusterDeviceRequest& req,
                                               apiv1beta1::ListDeviceResponse& resp) {
  auto model = access_.CheckCluster(ctx, req.workspaceid(), req.cluster());
  if (!model.ok()) return model.status();
  ext::ListClusterCustomResourcesRequest q;
  q.set_cluster(req.cluster());
  fillTarget(q);
  q.set_page(req.page());
  q.set_page_size(req.page_size());
  q.set_name(req.name());
  q.set_show_detail(true);
  ext::ListClusterCustomResourcesResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  grpc::Status st = qrnApiextensionCli_->ListClusterCustomResources(call.get(), q, &answer);
  if (!st.ok()) return QuarnFailure("list cluster device failed", st);
  DeviceAccess::KeepShown(*answer.mutable_items(), model->get(), req.workspaceid(), req.cluster());
  if (absl::Status conv = ConvertItems(answer.items(), resp); !conv.ok()) return conv;
  CopyPagination(answer.pagination(), *resp.mutable_pagination());
  return absl::OkStatus();
}

absl::Status DeviceService::ListDevices(CallContext& ctx, const apiv1beta1::ListDeviceRequest& req,
                                        apiv1beta1::ListDeviceResponse& resp) {
  if (absl::Status st = access_.Check(ctx, req.workspaceid(), req.cluster(), req.namespace_()); !st.ok()) return st;
  const bool by_model = !req.modelname().empty();
  ext::ListCustomResourcesRequest q;
  q.set_cluster(req.cluster());
  q.set_namespace_(req.namespace_());
  fillTarget(q);
  // A model filter is applied here, over every device of the namespace.
  q.set_page(by_model ? 1 : req.page());
  q.set_page_size(by_model ? std::numeric_limits<int32_t>::max() : req.page_size());
  q.set_name(req.name());
  q.set_show_detail(true);
  ext::ListCustomResourcesResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  grpc::Status st = qrnApiextensionCli_->ListCustomResources(call.get(), q, &answer);
  if (!st.ok()) return QuarnFailure("list device failed", st);
  apiv1beta1::ListDeviceResponse all;
  if (absl::Status conv = ConvertItems(answer.items(), all); !conv.ok()) return conv;
  if (!by_model) {
    resp = std::move(all);
    CopyPagination(answer.pagination(), *resp.mutable_pagination());
    return absl::OkStatus();
  }
  for (auto& d : *all.mutable_items()) {
    if (d.spec().devicemodelref().name() == req.modelname()) *resp.add_items() = std::move(d);
  }
  return absl::OkStatus();
}

absl::Status DeviceService::GetDevice(CallContext& ctx, const apiv1beta1::GetDeviceRequest& req,
                                      apiv1beta1::Device& resp) {
  if (absl::Status st = access_.Check(ctx, req.workspaceid(), req.cluster(), req.namespace_()); !st.ok()) return st;
  ext::GetCustomResourceJSONRequest q;
  q.set_cluster(req.cluster());
  q.set_namespace_(req.namespace_());
  q.set_name(req.name());
  fillTarget(q);
  ext::GetCustomResourceJSONResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  grpc::Status st = qrnApiextensionCli_->GetCustomResourceJSON(call.get(), q, &answer);
  if (!st.ok()) return QuarnFailure("get device detail failed", st);
  auto device = ConvDeviceCoreToView(answer.data());
  if (!device.ok()) return device.status();
  resp = std::move(*device);
  return absl::OkStatus();
}

namespace {

// The object text of a create or update request.
template <class Request>
absl::StatusOr<std::string> ObjectOf(const Request& req, std::string_view version) {
  if (!req.has_metadata() || utils::strings::IsEmptyP(req.metadata().has_name() ? &req.metadata().name() : nullptr)) {
    return absl::InvalidArgumentError("device name invalid");
  }
  if (!req.has_spec()) return absl::InvalidArgumentError("device spec is nil");
  apiv1beta1::Device device;
  *device.mutable_metadata() = req.metadata();
  *device.mutable_spec() = req.spec();
  return ConvDeviceCoreToCRJSON(&device, version);
}

}  // namespace

absl::Status DeviceService::CreateDevice(CallContext& ctx, const apiv1beta1::CreateDeviceRequest& req,
                                         apiv1beta1::Device& resp) {
  if (absl::Status st = access_.Check(ctx, req.workspaceid(), req.cluster(), req.namespace_()); !st.ok()) return st;
  auto object = ObjectOf(req, version_);
  if (!object.ok()) return object.status();
  ext::CreateCustomResourceRequest q;
  q.set_cluster(req.cluster());
  q.set_namespace_(req.namespace_());
  fillTarget(q);
  q.set_data(*object);
  ext::CreateCustomResourceResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  grpc::Status st = qrnApiextensionCli_->CreateCustomResource(call.get(), q, &answer);
  if (!st.ok()) return QuarnFailure("create device failed", st);
  auto device = ConvDeviceCoreToView(answer.data());
  if (!device.ok()) return device.status();
  resp = std::move(*device);
  return absl::OkStatus();
}

absl::Status DeviceService::UpdateDevice(CallContext& ctx, const apiv1beta1::UpdateDeviceRequest& req,
                                         apiv1beta1::Device& resp) {
  if (absl::Status st = access_.Check(ctx, req.workspaceid(), req.cluster(), req.namespace_()); !st.ok()) return st;
  auto object = ObjectOf(req, version_);
  if (!object.ok()) return object.status();
  ext::UpdateCustomResourceRequest q;
  q.set_cluster(req.cluster());
  q.set_namespace_(req.namespace_());
  q.set_name(req.name());
  fillTarget(q);
  q.set_data(*object);
  ext::UpdateCustomResourceResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  grpc::Status st = qrnApiextensionCli_->UpdateCustomResource(call.get(), q, &answer);
  if (!st.ok()) return QuarnFailure("update device failed", st);
  auto device = ConvDeviceCoreToView(answer.data());
  if (!device.ok()) return device.status();
  resp = std::move(*device);
  return absl::OkStatus();
}

absl::Status DeviceService::DeleteDevice(CallContext& ctx, const apiv1beta1::DeleteDeviceRequest& req,
                                         google::protobuf::Empty&) {
  return deleteDevice(ctx, req, nullptr);
}

absl::Status DeviceService::deleteDevice(const CallContext& ctx, const apiv1beta1::DeleteDeviceRequest& req,
                                         const UserResources* batch_model) {
  if (absl::Status st = access_.CheckDelete(ctx, req.workspaceid(), req.cluster(), req.namespace_(), batch_model);
      !st.ok()) {
    return st;
  }
  if (req.name().empty()) return absl::InvalidArgumentError("device name invalid");
  ext::DeleteCustomResourceRequest q;
  q.set_cluster(req.cluster());
  q.set_namespace_(req.namespace_());
  q.set_name(req.name());
  fillTarget(q);
  google::protobuf::Empty answer;
  integration::quarn::OutgoingCall call(ctx);
  grpc::Status st = qrnApiextensionCli_->DeleteCustomResource(call.get(), q, &answer);
  if (!st.ok()) return QuarnFailure("delete device failed", st);
  return absl::OkStatus();
}

absl::Status DeviceService::BindNode(CallContext& ctx, const apiv1beta1::BindNodeRequest& req,
                                     google::protobuf::Empty&) {
  if (absl::Status st = access_.Check(ctx, req.workspaceid(), req.cluster(), req.namespace_()); !st.ok()) return st;
  ext::PatchCustomResourceRequest q;
  q.set_cluster(req.cluster());
  q.set_namespace_(req.namespace_());
  q.set_name(req.name());
  fillTarget(q);
  q.set_patch_type(ext::PatchCustomResourceRequest::PATCH_TYPE_MERGE);
  q.set_data(ConvPatchNodeToJSON(req.nodename(), version_));
  ext::PatchCustomResourceResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  grpc::Status st = qrnApiextensionCli_->PatchCustomResource(call.get(), q, &answer);
  if (!st.ok()) return QuarnFailure("patch device failed", st);
  return absl::OkStatus();
}

absl::Status DeviceService::BatchDeleteDevices(CallContext& ctx, const common::BatchResourceRequest& req,
                                               common::BatchResourceResponse& resp) {
  auto item_delete = [&](const CallContext& item_ctx, const std::string& namespace_name, const std::string& name,
                         const UserResources* batch_model) {
    apiv1beta1::DeleteDeviceRequest del;
    del.set_cluster(req.cluster());
    del.set_namespace_(namespace_name);
    del.set_name(name);
    return deleteDevice(item_ctx, del, batch_model);
  };
  return BatchDelete(ctx, req, access_, {"devices", version_}, item_delete, resp);
}

absl::Status DeviceService::PatchDevices(CallContext& ctx, const apiv1beta1::PatchDevicesRequest& req,
                                         google::protobuf::Empty&) {
  if (absl::Status st = access_.Check(ctx, req.workspaceid(), req.cluster(), req.namespace_()); !st.ok()) return st;
  ObjectJson operations = ObjectJson::array();
  for (const auto& item : req.data()) {
    std::string value = item.value();
    if (const JSONPathValueHandler* handler = FindHandler(item.path())) {
      std::string protocol_name;
      if (handler->RequiredProtocolName()) {
        // Read anew for every such operation: the name stored before this patch.
        apiv1beta1::GetDeviceRequest get;
        get.set_cluster(req.cluster());
        get.set_namespace_(req.namespace_());
        get.set_name(req.name());
        get.set_workspaceid(req.workspaceid());
        apiv1beta1::Device device;
        if (absl::Status st = GetDevice(ctx, get, device); !st.ok()) {
          return absl::InternalError(absl::StrCat("get device failed: ", utils::grpc::StatusText(st)));
        }
        protocol_name = device.spec().protocolname();
      }
      auto rewritten = handler->Handle(value, protocol_name);
      if (!rewritten.ok()) return rewritten.status();
      value = std::move(*rewritten);
    }
    ObjectJson op = ObjectJson::object();
    op["op"] = OperationName(item.op());
    op["path"] = item.path();
    auto decoded = ReadDataJSON(value);
    op["value"] = decoded.ok() ? ObjectJson(*decoded) : ObjectJson(value);
    operations.push_back(std::move(op));
  }
  ext::PatchCustomResourceRequest q;
  q.set_cluster(req.cluster());
  q.set_namespace_(req.namespace_());
  q.set_name(req.name());
  fillTarget(q);
  q.set_patch_type(ext::PatchCustomResourceRequest::PATCH_TYPE_JSON);
  q.set_data(WriteJSON(operations));
  ext::PatchCustomResourceResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  grpc::Status st = qrnApiextensionCli_->PatchCustomResource(call.get(), q, &answer);
  if (!st.ok()) return QuarnFailure("patch device failed", st);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::device
