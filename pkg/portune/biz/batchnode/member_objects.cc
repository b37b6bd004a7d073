#include "pkg/portune/biz/batchnode/member_objects.h"

#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/portune/biz/batchnode/batchnode_resource.h"

namespace vorn::portune::biz::batchnode {
namespace {

namespace ext = ::quarn::io::api::apiextensions::v1alpha1;
namespace types = ::quarn::io::api::types;
using integration::quarn::CallError;
using integration::quarn::OutgoingCall;

}  // namespace

template <class Request>
void MemberObjects::Address(Request& r) const {
  r.set_cluster(cluster_);
  r.set_group(kBatchGroup);
  r.set_version(kBatchVersion);
  r.set_resource(resource_);
}

absl::StatusOr<ListedObjects> MemberObjects::List(const domainobj::keys::CallContext& ctx, int32_t page,
                                                  int32_t page_size, const std::string& name) const {
  ext::ListCustomResourcesRequest req;
  Address(req);
  req.set_page(page);
  req.set_page_size(page_size);
  req.set_name(name);
  req.set_sort_by(types::created_at);
  req.set_sort_dir(types::desc);
  req.set_show_detail(true);
  ext::ListCustomResourcesResponse resp;
  OutgoingCall call(ctx);
  if (absl::Status st = ext_.ListCustomResources(call.get(), req, &resp); !st.ok()) return CallError(st, texts_.list);
  ListedObjects out;
  for (const auto& item : resp.items()) out.data.push_back(item.data());
  const auto& p = resp.pagination();
  out.pagination.set_total(p.total());
  out.pagination.set_page(p.page());
  out.pagination.set_page_size(p.page_size());
  out.pagination.set_pages(p.pages());
  return out;
}

absl::StatusOr<std::string> MemberObjects::Get(const domainobj::keys::CallContext& ctx, const std::string& name) const {
  ext::GetCustomResourceJSONRequest req;
  Address(req);
  req.set_name(name);
  ext::GetCustomResourceJSONResponse resp;
  OutgoingCall call(ctx);
  if (absl::Status st = ext_.GetCustomResourceJSON(call.get(), req, &resp); !st.ok()) return CallError(st, texts_.get);
  return std::move(*resp.mutable_data());
}

absl::StatusOr<std::string> MemberObjects::Create(const domainobj::keys::CallContext& ctx,
                                                  const std::string& data) const {
  ext::CreateCustomResourceRequest req;
  Address(req);
  req.set_data(data);
  ext::CreateCustomResourceResponse resp;
  OutgoingCall call(ctx);
  if (absl::Status st = ext_.CreateCustomResource(call.get(), req, &resp); !st.ok()) {
    return CallError(st, texts_.create);
  }
  return std::move(*resp.mutable_data());
}

absl::StatusOr<std::string> MemberObjects::Update(const domainobj::keys::CallContext& ctx, const std::string& name,
                                                  const std::string& data) const {
  ext::UpdateCustomResourceRequest req;
  Address(req);
  req.set_name(name);
  req.set_data(data);
  ext::UpdateCustomResourceResponse resp;
  OutgoingCall call(ctx);
  if (absl::Status st = ext_.UpdateCustomResource(call.get(), req, &resp); !st.ok()) {
    return CallError(st, texts_.update);
  }
  return std::move(*resp.mutable_data());
}

absl::Status MemberObjects::Delete(const domainobj::keys::CallContext& ctx, const std::string& name) const {
  ext::DeleteCustomResourceRequest req;
  Address(req);
  req.set_name(name);
  google::protobuf::Empty resp;
  OutgoingCall call(ctx);
  if (absl::Status st = ext_.DeleteCustomResource(call.get(), req, &resp); !st.ok()) {
    return CallError(st, texts_.remove);
  }
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::batchnode
