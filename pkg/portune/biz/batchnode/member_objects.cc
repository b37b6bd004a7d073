/*
 * Forwards list, get, create, update and delete calls for one batch kind to the custom-resource
 * calls of the container-management service. The constructor fixes the cluster and resource, so
 * methods take just the call context and what varies per request. Objects travel as JSON text that
 * is neither parsed nor changed here. A failed call goes through CallError with the text set for
 * that operation.
 */
#include "pkg/portune/biz/batchnode/member_objects.h"

#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/portune/biz/batchnode/batchnode_resource.h"

namespace vorn::portune::biz::batchnode {
namespace {

namespace ext = ::quarn::io::api::apiextensions::v1alpha1;
using integration::quarn::CallError;

}  // namespace

// The texts are held by reference and must outlive this object; a temporary passed here would
// leave later failures reading a destroyed struct.
MemberObjects::MemberObjects(std::shared_ptr<ApiextensionsClient> ext, std::string cluster, const std::string& resource,
                             const MemberObjectTexts& texts)
    : calls_(std::move(ext), {kBatchGroup, kBatchVersion, resource}), cluster_(std::move(cluster)), texts_(texts) {}

absl::StatusOr<ListedObjects> MemberObjects::List(const domainobj::keys::CallContext& ctx, int32_t page,
                                                  int32_t page_size, const std::string& name) const {
  ext::ListCustomResourcesResponse resp;
  if (absl::Status st = calls_.List(ctx, calls_.ListRequest(cluster_, "", {page, page_size, name, true}), resp);
      !st.ok()) {
    return CallError(st, texts_.list);
  }
  ListedObjects out;
  for (const auto& item : resp.items()) out.data.push_back(item.data());
  // Copied field by field because the service's pagination and the one returned here are different
  // message types.
  const auto& p = resp.pagination();
  out.pagination.set_total(p.total());
  out.pagination.set_page(p.page());
  out.pagination.set_page_size(p.page_size());
  out.pagination.set_pages(p.pages());
  return out;
}

absl::StatusOr<std::string> MemberObjects::Get(const domainobj::keys::CallContext& ctx, const std::string& name) const {
  ext::GetCustomResourceJSONResponse resp;
  if (absl::Status st = calls_.Get(ctx, cluster_, "", name, resp); !st.ok()) return CallError(st, texts_.get);
  // The response is local and about to be destroyed, so its text is moved out instead of copied.
  return std::move(*resp.mutable_data());
}

absl::StatusOr<std::string> MemberObjects::Create(const domainobj::keys::CallContext& ctx,
                                                  const std::string& data) const {
  ext::CreateCustomResourceResponse resp;
  if (absl::Status st = calls_.Create(ctx, cluster_, "", data, resp); !st.ok()) return CallError(st, texts_.create);
  return std::move(*resp.mutable_data());
}

absl::StatusOr<std::string> MemberObjects::Update(const domainobj::keys::CallContext& ctx, const std::string& name,
                                                  const std::string& data) const {
  ext::UpdateCustomResourceResponse resp;
  if (absl::Status st = calls_.Update(ctx, cluster_, "", name, data, resp); !st.ok()) {
    return CallError(st, texts_.update);
  }
  return std::move(*resp.mutable_data());
}

absl::Status MemberObjects::Delete(const domainobj::keys::CallContext& ctx, const std::string& name) const {
  if (absl::Status st = calls_.Delete(ctx, cluster_, "", name); !st.ok()) return CallError(st, texts_.remove);
  return absl::OkStatus();
}

}  // namespace vorn::portune::biz::batchnode
