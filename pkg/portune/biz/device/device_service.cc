/*
 * Serves the device RPCs by translating between API messages and the JSON text of custom resources
 * in a cluster, which it reaches through calls_. Reads convert the returned text to a view, and
 * the two lists also narrow the result to what the caller may see. Create and update share
 * ObjectOf, which builds the outgoing text, and single and batch deletion share DeleteOneDevice.
 * PatchDevices may first call GetDevice to learn the stored protocol name. Failures of the cluster
 * calls pass through CallError, which is given a text naming the action.
 */
#include "pkg/portune/biz/device/device_service.h"

#include <limits>

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/quarn/shown_objects.h"
#include "pkg/portune/biz/batchtask/batch_delete.h"
#include "pkg/portune/biz/device/device_object.h"
#include "pkg/portune/biz/device/device_conversion.h"
#include "pkg/portune/biz/device/path_value_handlers.h"
#include "pkg/portune/biz/device/quarn_answers.h"
#include "pkg/utils/strings/strings.h"

namespace vorn::portune::biz::device {
namespace {

namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

// A template because the two list answers are different message types. One item that cannot be
// converted fails the whole list, and the items before it have by then been added to resp.
template <class Items>
absl::Status ConvertItems(const Items& items, apiv1beta1::ListDeviceResponse& resp) {
  for (const auto& item : items) {
    auto device = ConvDeviceCoreToView(item.data());
    if (!device.ok()) return device.status();
    *resp.add_items() = std::move(*device);
  }
  return absl::OkStatus();
}

// The enum's value names go out unchanged as the "op" words of the patch, so their spelling
// matters. A number with no declared name is written as its digits.
std::string OperationName(apiv1beta1::Operation op) {
  const auto* v = apiv1beta1::Operation_descriptor()->FindValueByNumber(op);
  return v ? v->name() : std::to_string(static_cast<int>(op));
}

}  // namespace

namespace access = ::vorn::domainobj::access;

// version is read for calls_ and then moved into version_. Members are initialised in the order
// the class declares them, so calls_ has to be declared before version_, or it would be given a
// moved-from string.
DeviceService::DeviceService(std::shared_ptr<ApiextensionsClient> apiextensions_client, std::string version,
                             std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
    : calls_(std::move(apiextensions_client), {kDeviceGroup, version, kDeviceResource}),
      version_(std::move(version)),
      wscli_(std::move(wscli)) {}

absl::Status DeviceService::ListClusterDevices(CallContext& ctx, const apiv1beta1::ListClusterDeviceRequest& req,
                                               apiv1beta1::ListDeviceResponse& resp) {
  // The filter is worked out first, so if it fails nothing is asked of the cluster.
  auto shown = access::CallListFilter(ctx, *wscli_, req.cluster());
  if (!shown.ok()) return shown.status();
  ext::ListClusterCustomResourcesResponse answer;
  absl::Status st = calls_.ListCluster(ctx, req.cluster(), {req.page(), req.page_size(), req.name()}, answer);
  if (!st.ok()) return integration::quarn::CallError(st, "list cluster device failed");
  // Filtering happens twice: on the raw items before conversion, so that dropped ones are never
  // decoded, and again on the decoded devices.
  integration::quarn::KeepObjectsShown(*answer.mutable_items(), *shown);
  if (absl::Status conv = ConvertItems(answer.items(), resp); !conv.ok()) return conv;
  integration::quarn::KeepDecodedShown(*resp.mutable_items(), *shown);
  CopyPagination(answer.pagination(), *resp.mutable_pagination());
  return absl::OkStatus();
}

absl::Status DeviceService::ListDevices(CallContext& ctx, const apiv1beta1::ListDeviceRequest& req,
                                        apiv1beta1::ListDeviceResponse& resp) {
  auto shown = access::CallListFilter(ctx, *wscli_, req.cluster(), req.namespace_());
  if (!shown.ok()) return shown.status();
  // The model is matched only after the answer arrives, so the request's own paging cannot be used
  // with it: page 2 of size 10 would search just those ten devices. One page of 2147483647 items
  // is asked for instead, and the name filter still goes along.
  const bool by_model = !req.modelname().empty();
  // A model filter is applied here, over every device of the namespace.
  const ListPage page = by_model ? ListPage{1, std::numeric_limits<int32_t>::max(), req.name()}
                                 : ListPage{req.page(), req.page_size(), req.name()};
  ext::ListCustomResourcesResponse answer;
  absl::Status st = calls_.List(ctx, calls_.ListRequest(req.cluster(), req.namespace_(), page), answer);
  if (!st.ok()) return integration::quarn::CallError(st, "list device failed");
  integration::quarn::KeepObjectsShown(*answer.mutable_items(), *shown);
  // Collected apart from resp, so a failed conversion leaves resp untouched.
  apiv1beta1::ListDeviceResponse all;
  if (absl::Status conv = ConvertItems(answer.items(), all); !conv.ok()) return conv;
  integration::quarn::KeepDecodedShown(*all.mutable_items(), *shown);
  if (!by_model) {
    resp = std::move(all);
    CopyPagination(answer.pagination(), *resp.mutable_pagination());
    return absl::OkStatus();
  }
  // The match is exact. A device without a model reference has an empty name here and cannot
  // match, as modelname is not empty on this path. All matches go out in one answer, and no
  // pagination is set.
  for (auto& d : *all.mutable_items()) {
    if (d.spec().devicemodelref().name() == req.modelname()) *resp.add_items() = std::move(d);
  }
  return absl::OkStatus();
}

// Also called by PatchDevices, not just as an RPC. resp is assigned only once the conversion has
// succeeded.
absl::Status DeviceService::GetDevice(CallContext& ctx, const apiv1beta1::GetDeviceRequest& req,
                                      apiv1beta1::Device& resp) {
  ext::GetCustomResourceJSONResponse answer;
  absl::Status st = calls_.Get(ctx, req.cluster(), req.namespace_(), req.name(), answer);
  if (!st.ok()) return integration::quarn::CallError(st, "get device detail failed");
  auto device = ConvDeviceCoreToView(answer.data());
  if (!device.ok()) return device.status();
  resp = std::move(*device);
  return absl::OkStatus();
}

namespace {

// The object text of a create or update request.
template <class Request>
absl::StatusOr<std::string> ObjectOf(const Request& req, std::string_view version) {
  // An unset name is passed as a null pointer, because name() on an unset field would return the
  // default string and hide the difference.
  if (!req.has_metadata() || utils::strings::IsEmptyP(req.metadata().has_name() ? &req.metadata().name() : nullptr)) {
    return absl::InvalidArgumentError("device name invalid");
  }
  if (!req.has_spec()) return absl::InvalidArgumentError("device spec is nil");
  // Only metadata and spec are taken from the request, so the device handed to the conversion has
  // no status set.
  apiv1beta1::Device device;
  *device.mutable_metadata() = req.metadata();
  *device.mutable_spec() = req.spec();
  return ConvDeviceCoreToCRJSON(&device, version);
}

}  // namespace

// The answer holds the device as the cluster returned it, converted back, not an echo of the
// request.
absl::Status DeviceService::CreateDevice(CallContext& ctx, const apiv1beta1::CreateDeviceRequest& req,
                                         apiv1beta1::Device& resp) {
  auto object = ObjectOf(req, version_);
  if (!object.ok()) return object.status();
  ext::CreateCustomResourceResponse answer;
  absl::Status st = calls_.Create(ctx, req.cluster(), req.namespace_(), *object, answer);
  if (!st.ok()) return integration::quarn::CallError(st, "create device failed");
  auto device = ConvDeviceCoreToView(answer.data());
  if (!device.ok()) return device.status();
  resp = std::move(*device);
  return absl::OkStatus();
}

// req.name() picks the object to update, while the name that ObjectOf checks is the one in the
// metadata, which becomes part of the text.
absl::Status DeviceService::UpdateDevice(CallContext& ctx, const apiv1beta1::UpdateDeviceRequest& req,
                                         apiv1beta1::Device& resp) {
  auto object = ObjectOf(req, version_);
  if (!object.ok()) return object.status();
  ext::UpdateCustomResourceResponse answer;
  absl::Status st = calls_.Update(ctx, req.cluster(), req.namespace_(), req.name(), *object, answer);
  if (!st.ok()) return integration::quarn::CallError(st, "update device failed");
  auto device = ConvDeviceCoreToView(answer.data());
  if (!device.ok()) return device.status();
  resp = std::move(*device);
  return absl::OkStatus();
}

absl::Status DeviceService::DeleteDevice(CallContext& ctx, const apiv1beta1::DeleteDeviceRequest& req,
                                         google::protobuf::Empty&) {
  return DeleteOneDevice(ctx, req);
}

// Takes a const context because the batch hands its items one, which the RPC signature of
// DeleteDevice would not accept. An empty name is refused before any call is made.
absl::Status DeviceService::DeleteOneDevice(const CallContext& ctx, const apiv1beta1::DeleteDeviceRequest& req) {
  if (req.name().empty()) return absl::InvalidArgumentError("device name invalid");
  absl::Status st = calls_.Delete(ctx, req.cluster(), req.namespace_(), req.name());
  if (!st.ok()) return integration::quarn::CallError(st, "delete device failed");
  return absl::OkStatus();
}

absl::Status DeviceService::BindNode(CallContext& ctx, const apiv1beta1::BindNodeRequest& req,
                                     google::protobuf::Empty&) {
  // A merge patch changes just the members it contains, so the device need not be read first.
  absl::Status st = calls_.Patch(ctx, req.cluster(), req.namespace_(), req.name(),
                                 ext::PatchCustomResourceRequest::PATCH_TYPE_MERGE,
                                 ConvPatchNodeToJSON(req.nodename(), version_));
  if (!st.ok()) return integration::quarn::CallError(st, "patch device failed");
  return absl::OkStatus();
}

absl::Status DeviceService::BatchDeleteDevices(CallContext& ctx, const common::BatchResourceRequest& req,
                                               common::BatchResourceResponse& resp) {
  // The step has asked the batch's cluster; each item's namespace is asked
  // here, an item outside the caller's reach failing with the refusal.
  auto item_delete = [&](const CallContext& item_ctx, const common::DataSpec& item) {
    if (absl::Status st = domainobj::access::CheckCallReach(item_ctx, *wscli_, req.cluster(), item.namespace_());
        !st.ok()) {
      return st;
    }
    // Cluster and workspace come from the batch, the namespace from the item, and the item's id
    // serves as the device name.
    apiv1beta1::DeleteDeviceRequest del;
    del.set_workspaceid(req.workspaceid());
    del.set_cluster(req.cluster());
    del.set_namespace_(item.namespace_());
    del.set_name(item.id());
    return DeleteOneDevice(item_ctx, del);
  };
  return batchtask::BatchDelete(
      ctx, req, {.resource = "devices", .api_group = kDeviceGroup, .api_version = version_}, item_delete, resp);
}

// Builds one JSON Patch array from the request's items, in their order, since such a patch is
// applied in sequence. Nothing is sent until every item has been prepared, so an error in the
// third item also keeps the first two from reaching the cluster.
absl::Status DeviceService::PatchDevices(CallContext& ctx, const apiv1beta1::PatchDevicesRequest& req,
                                         google::protobuf::Empty&) {
  ObjectJson operations = ObjectJson::array();
  for (const auto& item : req.data()) {
    std::string value = item.value();
    // Paths without a handler keep their value as sent; a handler may rewrite the value before it
    // is decoded below.
    if (const JSONPathValueHandler* handler = FindHandler(item.path())) {
      std::string protocol_name;
      // Handlers that do not need the protocol name are given an empty one, which saves a call to
      // the cluster.
      if (handler->RequiredProtocolName()) {
        // Read anew for every such operation: the name stored before this patch.
        apiv1beta1::GetDeviceRequest get;
        get.set_cluster(req.cluster());
        get.set_namespace_(req.namespace_());
        get.set_name(req.name());
        get.set_workspaceid(req.workspaceid());
        apiv1beta1::Device device;
        if (absl::Status st = GetDevice(ctx, get, device); !st.ok()) {
          // Reported as an internal error whatever the code of the failed read, with its text kept
          // in the message.
          return absl::InternalError(absl::StrCat("get device failed: ", integration::quarn::CallText(st)));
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
    // Text that decodes as JSON goes in as the decoded value, and other text as a JSON string: 5
    // becomes a number and node-a stays a string. To send the string 5, the caller has to include
    // the quotes in the value.
    auto decoded = ReadDataJSON(value);
    op["value"] = decoded.ok() ? ObjectJson(*decoded) : ObjectJson(value);
    operations.push_back(std::move(op));
  }
  absl::Status st = calls_.Patch(ctx, req.cluster(), req.namespace_(), req.name(),
                                 ext::PatchCustomResourceRequest::PATCH_TYPE_JSON, WriteJSON(operations));
  if (!st.ok()) return integration::quarn::CallError(st, "patch device failed");
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::device
