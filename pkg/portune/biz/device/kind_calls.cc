/*
 * Sends custom-resource requests to the container-management service for the one version and
 * resource the object was built with. Each method copies its arguments into a fresh request, adds
 * the target through FillTarget, opens an OutgoingCall from the caller's context and returns the
 * client's status as it is. Replies go straight into the caller's message, except in Patch and
 * Delete, which give back the status alone. Nothing is checked, retried or remembered between
 * calls, so they may be made in any order.
 */
#include "pkg/portune/biz/device/kind_calls.h"

#include "google/protobuf/empty.pb.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/portune/biz/device/device_object.h"

namespace vorn::portune::biz::device {

// Works on any request type with set_group, set_version and set_resource, which lets all seven
// calls share it. The group is the same for every instance; version and resource come from the
// constructor.
template <class Request>
void KindCalls::FillTarget(Request& r) const {
  r.set_group(kDeviceGroup);
  r.set_version(version_);
  r.set_resource(resource_);
}

absl::Status KindCalls::ListCluster(const CallContext& ctx, const std::string& cluster, const ListPage& page,
                                    apiext::ListClusterCustomResourcesResponse& answer) const {
  apiext::ListClusterCustomResourcesRequest q;
  q.set_cluster(cluster);
  FillTarget(q);
  q.set_page(page.page);
  q.set_page_size(page.page_size);
  q.set_name(page.name);
  // Fixed rather than taken from the page, so callers cannot ask for a listing without details.
  q.set_show_detail(true);
  // A named local, so that it outlives the client call that uses what get() returns.
  integration::quarn::OutgoingCall call(ctx);
  return cli_->ListClusterCustomResources(call.get(), q, &answer);
}

absl::Status KindCalls::List(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                             const ListPage& page, apiext::ListCustomResourcesResponse& answer) const {
  apiext::ListCustomResourcesRequest q;
  q.set_cluster(cluster);
  // The namespace is what sets this request apart from ListCluster's, which carries none.
  q.set_namespace_(ns);
  FillTarget(q);
  q.set_page(page.page);
  q.set_page_size(page.page_size);
  q.set_name(page.name);
  q.set_show_detail(true);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->ListCustomResources(call.get(), q, &answer);
}

absl::Status KindCalls::Get(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                            const std::string& name, apiext::GetCustomResourceJSONResponse& answer) const {
  apiext::GetCustomResourceJSONRequest q;
  q.set_cluster(cluster);
  q.set_namespace_(ns);
  q.set_name(name);
  FillTarget(q);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->GetCustomResourceJSON(call.get(), q, &answer);
}

absl::Status KindCalls::Create(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                               const std::string& data, apiext::CreateCustomResourceResponse& answer) const {
  apiext::CreateCustomResourceRequest q;
  q.set_cluster(cluster);
  q.set_namespace_(ns);
  FillTarget(q);
  // The object's text is forwarded unparsed; this class never looks inside it.
  q.set_data(data);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->CreateCustomResource(call.get(), q, &answer);
}

absl::Status KindCalls::Update(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                               const std::string& name, const std::string& data,
                               apiext::UpdateCustomResourceResponse& answer) const {
  apiext::UpdateCustomResourceRequest q;
  q.set_cluster(cluster);
  q.set_namespace_(ns);
  // The name is sent beside the data and is not compared with anything in it.
  q.set_name(name);
  FillTarget(q);
  q.set_data(data);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->UpdateCustomResource(call.get(), q, &answer);
}

absl::Status KindCalls::Patch(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                              const std::string& name, apiext::PatchCustomResourceRequest::PatchType type,
                              const std::string& data) const {
  apiext::PatchCustomResourceRequest q;
  q.set_cluster(cluster);
  q.set_namespace_(ns);
  q.set_name(name);
  FillTarget(q);
  q.set_patch_type(type);
  q.set_data(data);
  // The client needs somewhere to put the reply. It is dropped on return, so a caller who wants
  // the patched object has to fetch it with Get.
  apiext::PatchCustomResourceResponse answer;
  integration::quarn::OutgoingCall call(ctx);
  return cli_->PatchCustomResource(call.get(), q, &answer);
}

absl::Status KindCalls::Delete(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                               const std::string& name) const {
  apiext::DeleteCustomResourceRequest q;
  q.set_cluster(cluster);
  q.set_namespace_(ns);
  q.set_name(name);
  FillTarget(q);
  google::protobuf::Empty answer;
  integration::quarn::OutgoingCall call(ctx);
  return cli_->DeleteCustomResource(call.get(), q, &answer);
}

}  // namespace vorn::portune::biz::device
