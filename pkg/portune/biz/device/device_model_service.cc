/*
 * Answers the device model calls by turning them into custom-resource calls on the
 * container-management service and converting the objects both ways. The lists first obtain a
 * filter of what the caller may see, then fetch a page and pass it through ConvertList. Create and
 * update check the name, build the object's JSON, send it and answer with the object that came
 * back. Single and batch deletes meet in DeleteOneDeviceModel. A failed call is handed to
 * CallError with a text that names the operation.
 */
#include "pkg/portune/biz/device/device_model_service.h"

#include "absl/strings/str_cat.h"
#include "pkg/domainobj/access/call_reach.h"
#include "pkg/integration/quarn/shown_objects.h"
#include "pkg/portune/biz/batchtask/batch_delete.h"
#include "pkg/portune/biz/device/device_object.h"
#include "pkg/portune/biz/device/device_model_object.h"
#include "pkg/portune/biz/device/device_object.h"
#include "pkg/portune/biz/device/quarn_answers.h"
#include "pkg/utils/strings/strings.h"

namespace vorn::portune::biz::device {
namespace {

namespace ext = ::quarn::io::api::apiextensions::v1alpha1;

// The models `shown` shows, each judged before it is decoded and again by
// its own namespace once decoded; the paging stays quarn's.
template <class Answer>
absl::Status ConvertList(Answer& answer, const ::vorn::domainobj::access::ListFilter& shown,
                         apiv1beta1::ListDeviceModelResponse& resp) {
  // Has to come before the loop: an object hidden from the caller must not be decoded, or its
  // parse error would fail a list in which it has no place.
  integration::quarn::KeepObjectsShown(*answer.mutable_items(), shown);
  for (const auto& item : answer.items()) {
    // One shown object that cannot be read fails the whole list, with the conversion's Internal
    // status unchanged. Items added before it are still in `resp`, so a caller should use `resp`
    // only on success.
    auto model = ConvDeviceModelCoreToView(item.data());
    if (!model.ok()) return model.status();
    *resp.add_items() = std::move(*model);
  }
  integration::quarn::KeepDecodedShown(*resp.mutable_items(), shown);
  // Copied as answered and not recounted after the filters. If a page of 10 loses 3 items, 7 are
  // returned next to the original total.
  CopyPagination(answer.pagination(), *resp.mutable_pagination());
  return absl::OkStatus();
}

template <class Request>
bool HasName(const Request& req) {
  // An unset name is passed as null and counts as empty, so metadata with just a generateName is
  // refused.
  return req.has_metadata() && !utils::strings::IsEmptyP(req.metadata().has_name() ? &req.metadata().name() : nullptr);
}

// The conversion failed on the stored object: the write has taken effect.
absl::Status AnswerUnreadable(std::string_view what, const absl::Status& conversion) {
  // The conversion's own code is replaced by Unknown and its message kept, which sets this case
  // apart from a failed read, where Internal goes through.
  return absl::UnknownError(absl::StrCat(std::string(what), ": ", std::string(conversion.message())));
}

}  // namespace

namespace access = ::vorn::domainobj::access;

// `version` is copied for calls_ and then moved into version_. That works because members are
// initialized in the order of their declaration, and calls_ is declared first; swapping the two in
// the class would hand calls_ a moved-from string.
DeviceModelService::DeviceModelService(std::shared_ptr<ApiextensionsClient> apiextensions_client, std::string version,
                                       std::shared_ptr<integration::userresources::VisibleWorkspaceResources> wscli)
    : calls_(std::move(apiextensions_client), {kDeviceGroup, version, kDeviceModelResource}),
      version_(std::move(version)),
      wscli_(std::move(wscli)) {}

absl::Status DeviceModelService::ListClusterDeviceModels(CallContext& ctx,
                                                         const apiv1beta1::ListClusterDeviceModelRequest& req,
                                                         apiv1beta1::ListDeviceModelResponse& resp) {
  auto shown = access::CallListFilter(ctx, *wscli_, req.cluster());
  // The filter is settled before anything is fetched, so a refusal ends the call without a request
  // to the service.
  if (!shown.ok()) return shown.status();
  ext::ListClusterCustomResourcesResponse answer;
  absl::Status st = calls_.ListCluster(ctx, req.cluster(), {req.page(), req.page_size(), req.name()}, answer);
  if (!st.ok()) return integration::quarn::CallError(st, "list cluster devicemodel failed");
  return ConvertList(answer, *shown, resp);
}

absl::Status DeviceModelService::ListDeviceModels(CallContext& ctx, const apiv1beta1::ListDeviceModelRequest& req,
                                                  apiv1beta1::ListDeviceModelResponse& resp) {
  // Unlike the cluster-wide list, the filter is asked for the one namespace of the request.
  auto shown = access::CallListFilter(ctx, *wscli_, req.cluster(), req.namespace_());
  if (!shown.ok()) return shown.status();
  ext::ListCustomResourcesResponse answer;
  absl::Status st =
      calls_.List(ctx, calls_.ListRequest(req.cluster(), req.namespace_(), {req.page(), req.page_size(), req.name()}),
                  answer);
  if (!st.ok()) return integration::quarn::CallError(st, "list devicemodel failed");
  return ConvertList(answer, *shown, resp);
}

absl::Status DeviceModelService::GetDeviceModel(CallContext& ctx, const apiv1beta1::GetDeviceModelRequest& req,
                                                apiv1beta1::DeviceModel& resp) {
  ext::GetCustomResourceJSONResponse answer;
  absl::Status st = calls_.Get(ctx, req.cluster(), req.namespace_(), req.name(), answer);
  if (!st.ok()) return integration::quarn::CallError(st, "get deviceModel detail failed");
  auto model = ConvDeviceModelCoreToView(answer.data());
  // Nothing was written here, so the Internal status goes back as it is, unlike in create and
  // update.
  if (!model.ok()) return model.status();
  resp = std::move(*model);
  return absl::OkStatus();
}

absl::Status DeviceModelService::CreateDeviceModel(CallContext& ctx, const apiv1beta1::CreateDeviceModelRequest& req,
                                                   apiv1beta1::DeviceModel& resp) {
  // Checked before the conversion and the call, so a bad request never reaches the cluster.
  if (!HasName(req)) return absl::InvalidArgumentError("devicemodel name invalid");
  apiv1beta1::DeviceModel model;
  *model.mutable_metadata() = req.metadata();
  model.mutable_spec()->set_protocol(req.spec().protocol());
  *model.mutable_spec()->mutable_properties() = req.spec().properties();
  // version_ and the version inside calls_ come from the same constructor argument, so the
  // object's apiVersion agrees with the version it is sent to.
  auto object = ConvDeviceModelCoreToCRJSON(model, version_);
  if (!object.ok()) return object.status();
  ext::CreateCustomResourceResponse answer;
  absl::Status st = calls_.Create(ctx, req.cluster(), req.namespace_(), *object, answer);
  if (!st.ok()) return integration::quarn::CallError(st, "create deviceModel failed");
  auto created = ConvDeviceModelCoreToView(answer.data());
  if (!created.ok()) return AnswerUnreadable("ConvDeviceModelCorev1beta1ToView failed", created.status());
  // `resp` is assigned only after every step has succeeded; on an error it is left untouched.
  resp = std::move(*created);
  return absl::OkStatus();
}

// The spec sent takes the place of the stored one: a request without properties leaves the model
// with none, so a caller has to send the full spec. The resource version in the metadata travels
// along, while the generation is removed.
absl::Status DeviceModelService::UpdateDeviceModel(CallContext& ctx, const apiv1beta1::UpdateDeviceModelRequest& req,
                                                   apiv1beta1::DeviceModel& resp) {
  if (!HasName(req)) return absl::InvalidArgumentError("devicemodel name invalid");
  apiv1beta1::DeviceModel model;
  *model.mutable_metadata() = req.metadata();
  // The member cluster owns the generation.
  model.mutable_metadata()->clear_generation();
  *model.mutable_spec() = req.spec();
  auto object = ConvDeviceModelCoreToCRJSON(model, version_);
  if (!object.ok()) return object.status();
  ext::UpdateCustomResourceResponse answer;
  absl::Status st = calls_.Update(ctx, req.cluster(), req.namespace_(), req.name(), *object, answer);
  if (!st.ok()) return integration::quarn::CallError(st, "update deviceModel failed");
  auto updated = ConvDeviceModelCoreToView(answer.data());
  if (!updated.ok()) return AnswerUnreadable("convert deviceModel failed", updated.status());
  resp = std::move(*updated);
  return absl::OkStatus();
}

// The work sits in DeleteOneDeviceModel because the batch has just a const context for each item,
// which this signature does not accept.
absl::Status DeviceModelService::DeleteDeviceModel(CallContext& ctx, const apiv1beta1::DeleteDeviceModelRequest& req,
                                                   google::protobuf::Empty&) {
  return DeleteOneDeviceModel(ctx, req);
}

absl::Status DeviceModelService::DeleteOneDeviceModel(const CallContext& ctx,
                                                      const apiv1beta1::DeleteDeviceModelRequest& req) {
  // An empty name would address the whole collection.
  if (req.name().empty()) return absl::InvalidArgumentError("devicemodel name invalid");
  absl::Status st = calls_.Delete(ctx, req.cluster(), req.namespace_(), req.name());
  if (!st.ok()) return integration::quarn::CallError(st, "delete deviceModel failed");
  return absl::OkStatus();
}

absl::Status DeviceModelService::BatchDeleteDeviceModels(CallContext& ctx, const common::BatchResourceRequest& req,
                                                         common::BatchResourceResponse& resp) {
  // The step has asked the batch's cluster; each item's namespace is asked
  // here, an item outside the caller's reach failing with the refusal.
  auto item_delete = [&](const CallContext& item_ctx, const common::DataSpec& item) {
    if (absl::Status st = domainobj::access::CheckCallReach(item_ctx, *wscli_, req.cluster(), item.namespace_());
        !st.ok()) {
      return st;
    }
    // Workspace and cluster come from the batch, namespace and name from the item, whose id is the
    // name. An item with an empty id is thus refused by the same check as a single delete.
    apiv1beta1::DeleteDeviceModelRequest del;
    del.set_workspaceid(req.workspaceid());
    del.set_cluster(req.cluster());
    del.set_namespace_(item.namespace_());
    del.set_name(item.id());
    return DeleteOneDeviceModel(item_ctx, del);
  };
  // The resource is given as the kind, "DeviceModel", which is what the audit record then shows,
  // and not as the plural kDeviceModelResource used to address the objects.
  return batchtask::BatchDelete(
      ctx, req, {.resource = "DeviceModel", .api_group = kDeviceGroup, .api_version = version_}, item_delete, resp);
}

}  // namespace vorn::portune::biz::device
