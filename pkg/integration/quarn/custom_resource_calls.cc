/*
 * Turns calls on custom resources into requests to the apiextensions client. An instance is bound
 * to one kind: Address copies the cluster and the stored group, version and resource into a
 * request, and the method then adds the namespace, name or data it was given. An OutgoingCall made
 * from the caller's context carries the request, and the client's status is returned as it came.
 * Answers go into the caller's message, except for patch and delete, whose answers are dropped.
 * The methods are const and keep nothing between calls.
 */
#include "pkg/integration/quarn/custom_resource_calls.h"

#include "google/protobuf/empty.pb.h"
#include "pkg/integration/quarn/call.h"

namespace vorn::integration::quarn {
namespace {

using domainobj::keys::CallContext;

// A template because the namespaced and the cluster-wide list requests are separate generated
// types that share these setter names.
template <class Request>
void FillPage(Request& r, const ListPage& page) {
  // Page and size are passed on unchecked, so a default ListPage sends 0 for both.
  r.set_page(page.page);
  r.set_page_size(page.page_size);
  r.set_name(page.name);
  // Sort field and direction are set together or not at all. Left unset, they leave the order to
  // the peer.
  if (page.newest_first) {
    r.set_sort_by(::quarn::io::api::types::created_at);
    r.set_sort_dir(::quarn::io::api::types::desc);
  }
  // Set for every listing: ListPage has no field to turn it off.
  r.set_show_detail(true);
}

}  // namespace

// Fills the four fields that the request types here have in common. The template is defined in
// this source file, so a use from another file would not link unless that instantiation already
// exists here.
template <class Request>
void CustomResourceCalls::Address(Request& r, const std::string& cluster) const {
  r.set_cluster(cluster);
  r.set_group(gvr_.group);
  r.set_version(gvr_.version);
  r.set_resource(gvr_.resource);
}

// Builds the request without sending it. The caller may set more fields and then hands it to List.
apiext::ListCustomResourcesRequest CustomResourceCalls::ListRequest(const std::string& cluster, const std::string& ns,
                                                                    const ListPage& page) const {
  apiext::ListCustomResourcesRequest q;
  Address(q, cluster);
  // Protobuf adds the underscore because namespace is a C++ keyword.
  q.set_namespace_(ns);
  FillPage(q, page);
  return q;
}

// Sends the request exactly as given and adds nothing from this instance. A request that did not
// come from ListRequest must therefore carry its own cluster, group, version and resource.
absl::Status CustomResourceCalls::List(const CallContext& ctx, const apiext::ListCustomResourcesRequest& request,
                                       apiext::ListCustomResourcesResponse& answer) const {
  // A named local, because the client gets a plain pointer from get() and the object has to live
  // until the call returns.
  OutgoingCall call(ctx);
  return client_->ListCustomResources(call.get(), request, &answer);
}

absl::Status CustomResourceCalls::Get(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                      const std::string& name, apiext::GetCustomResourceJSONResponse& answer) const {
  apiext::GetCustomResourceJSONRequest q;
  Address(q, cluster);
  q.set_namespace_(ns);
  q.set_name(name);
  OutgoingCall call(ctx);
  return client_->GetCustomResourceJSON(call.get(), q, &answer);
}

// Takes no name: the object's name can reach the peer only inside data.
absl::Status CustomResourceCalls::Create(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& data, apiext::CreateCustomResourceResponse& answer) const {
  apiext::CreateCustomResourceRequest q;
  Address(q, cluster);
  q.set_namespace_(ns);
  q.set_data(data);
  OutgoingCall call(ctx);
  return client_->CreateCustomResource(call.get(), q, &answer);
}

// The name travels both in its own field and, if the caller put it there, inside data. The two are
// not compared here.
absl::Status CustomResourceCalls::Update(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& name, const std::string& data,
                                         apiext::UpdateCustomResourceResponse& answer) const {
  apiext::UpdateCustomResourceRequest q;
  Address(q, cluster);
  q.set_namespace_(ns);
  q.set_name(name);
  q.set_data(data);
  OutgoingCall call(ctx);
  return client_->UpdateCustomResource(call.get(), q, &answer);
}

absl::Status CustomResourceCalls::Patch(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                        const std::string& name, apiext::PatchCustomResourceRequest::PatchType type,
                                        const std::string& data) const {
  apiext::PatchCustomResourceRequest q;
  Address(q, cluster);
  q.set_namespace_(ns);
  q.set_name(name);
  // The type tells the peer how to read data, so the two must match; neither is checked here.
  q.set_patch_type(type);
  q.set_data(data);
  // The client needs somewhere to put the answer, but the caller gets just the status.
  apiext::PatchCustomResourceResponse answer;
  OutgoingCall call(ctx);
  return client_->PatchCustomResource(call.get(), q, &answer);
}

absl::Status CustomResourceCalls::Delete(const CallContext& ctx, const std::string& cluster, const std::string& ns,
                                         const std::string& name) const {
  apiext::DeleteCustomResourceRequest q;
  Address(q, cluster);
  q.set_namespace_(ns);
  q.set_name(name);
  google::protobuf::Empty answer;
  OutgoingCall call(ctx);
  return client_->DeleteCustomResource(call.get(), q, &answer);
}

// The request names no namespace, which is what separates it from List. Paging and sorting are
// filled in the same way.
absl::Status CustomResourceCalls::ListCluster(const CallContext& ctx, const std::string& cluster, const ListPage& page,
                                              apiext::ListClusterCustomResourcesResponse& answer) const {
  apiext::ListClusterCustomResourcesRequest q;
  Address(q, cluster);
  FillPage(q, page);
  OutgoingCall call(ctx);
  return client_->ListClusterCustomResources(call.get(), q, &answer);
}

// Like Create, but without a namespace, so the object's name again has to be in data.
absl::Status CustomResourceCalls::CreateClusterScoped(const CallContext& ctx, const std::string& cluster,
                                                      const std::string& data,
                                                      apiext::CreateClusterCustomResourceResponse& answer) const {
  apiext::CreateClusterCustomResourceRequest q;
  Address(q, cluster);
  q.set_data(data);
  OutgoingCall call(ctx);
  return client_->CreateClusterCustomResource(call.get(), q, &answer);
}

absl::Status CustomResourceCalls::GetClusterScoped(const CallContext& ctx, const std::string& cluster,
                                                   const std::string& name,
                                                   apiext::GetClusterCustomResourceJSONResponse& answer) const {
  apiext::GetClusterCustomResourceJSONRequest q;
  Address(q, cluster);
  q.set_name(name);
  OutgoingCall call(ctx);
  return client_->GetClusterCustomResourceJSON(call.get(), q, &answer);
}

// A missing object is not treated as success here: the peer's NotFound goes back to the caller, as
// it does from Delete.
absl::Status CustomResourceCalls::DeleteClusterScoped(const CallContext& ctx, const std::string& cluster,
                                                      const std::string& name) const {
  apiext::DeleteClusterCustomResourceRequest q;
  Address(q, cluster);
  q.set_name(name);
  google::protobuf::Empty answer;
  OutgoingCall call(ctx);
  return client_->DeleteClusterCustomResource(call.get(), q, &answer);
}

}  // namespace vorn::integration::quarn
