/*
 * Wraps the custom-resource RPCs of the apiextensions client for the one resource given at
 * construction. Apart from List, which sends a request its caller already holds, the calls build
 * their request here, and Address stamps cluster, namespace and resource type on it. Each RPC then
 * goes out on its own OutgoingCall made from the caller's context, and its status is returned as
 * it came.
 */
#include "pkg/portune/biz/nodegroup/custom_resource_calls.h"

#include "google/protobuf/empty.pb.h"
#include "pkg/integration/quarn/call.h"

namespace vorn::portune::biz::nodegroup {

// The template is defined in this source file, so it can only be instantiated implicitly here; a
// use from another source file would not link. The five request types share no base that is used
// here, only setters of the same names.
template <class Request>
void CustomResourceCalls::Address(Request& r, const std::string& cluster, const std::string& ns) const {
  r.set_cluster(cluster);
  r.set_group(gvr_.group);
  r.set_version(gvr_.version);
  r.set_namespace_(ns);
  r.set_resource(gvr_.resource);
}

// Only builds the request and sends nothing, so a caller can still adjust it before handing it to
// List. Page and page size go in as given, with no bounds applied here.
apiext::ListCustomResourcesRequest CustomResourceCalls::PageRequest(const std::string& cluster, const std::string& ns,
                                                                    int32_t page, int32_t page_size,
                                                                    const std::string& name) const {
  apiext::ListCustomResourcesRequest q;
  Address(q, cluster, ns);
  q.set_page(page);
  q.set_page_size(page_size);
  q.set_name(name);
  q.set_sort_by(::quarn::io::api::types::created_at);
  q.set_sort_dir(::quarn::io::api::types::desc);
  q.set_show_detail(true);
  return q;
}

// Address is not applied here: a request that did not come from PageRequest must already name its
// cluster, group, version, namespace and resource.
absl::Status CustomResourceCalls::List(const CallContext& ctx, const apiext::ListCustomResourcesRequest& req,
                                       apiext::ListCustomResourcesResponse& answer) const {
  integration::quarn::OutgoingCall call(ctx);
  return cli_->ListCustomResources(call.get(), req, &answer);
}

absl::Status CustomResourceCalls::Get(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                      const std::string& name, apiext::GetCustomResourceJSONResponse& answer) const {
  apiext::GetCustomResourceJSONRequest q;
  Address(q, cluster, ns);
  q.set_name(name);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->GetCustomResourceJSON(call.get(), q, &answer);
}

// Takes no name, unlike Update: the request has only the object's data to carry one.
absl::Status CustomResourceCalls::Create(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& data, apiext::CreateCustomResourceResponse& answer) const {
  apiext::CreateCustomResourceRequest q;
  Address(q, cluster, ns);
  q.set_data(data);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->CreateCustomResource(call.get(), q, &answer);
}

// The name and the data are sent side by side and not compared here, so agreement between them is
// up to the caller.
absl::Status CustomResourceCalls::Update(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& name, const std::string& data,
                                         apiext::UpdateCustomResourceResponse& answer) const {
  apiext::UpdateCustomResourceRequest q;
  Address(q, cluster, ns);
  q.set_name(name);
  q.set_data(data);
  integration::quarn::OutgoingCall call(ctx);
  return cli_->UpdateCustomResource(call.get(), q, &answer);
}

absl::Status CustomResourceCalls::Delete(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& name) const {
  apiext::DeleteCustomResourceRequest q;
  Address(q, cluster, ns);
  q.set_name(name);
  q.set_deletion_propagation(apiext::DELETION_PROPAGATION_UNSPECIFIED);
  // The RPC needs somewhere to write its reply; it is empty, so callers get the status alone.
  google::protobuf::Empty answer;
  integration::quarn::OutgoingCall call(ctx);
  return cli_->DeleteCustomResource(call.get(), q, &answer);
}

}  // namespace vorn::portune::biz::nodegroup
